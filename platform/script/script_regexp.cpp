// VBScript's RegExp (New RegExp, "VBScript.RegExp") on PCRE2's 16-bit library: Pattern,
// IgnoreCase, Global, Multiline; Test, Replace ($1..$99, $&, $`, $', $$) and Execute giving a
// Matches collection of Match objects (Value, FirstIndex, Length, SubMatches). Patterns follow
// the JScript syntax VBScript shares; a pattern that does not compile is error 5017. Matching
// runs under PCRE2's match and heap limits, so a pattern that backtracks without end fails
// instead of holding the page, and asks the run's limits between matches, so that the run's time
// budget and the host's stop end a long text's many matches. What matching keeps (the matches
// of Execute) counts against the run's memory as the texts it makes do.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/dispatch/enum_variant.h"
#include "platform/script/runtime_objects.h"
#include "platform/script/script_engine.h"

// RegExp::each is the engine under all three script methods: it compiles the stored pattern
// afresh, walks the subject, and hands one reused MatchData to a callback. Test only notes that
// the callback ran, Replace appends to its output through expand, and Execute copies each match
// into a Matches collection. From there data moves by copying: a Match gets its own MatchData and
// a SubMatches its own groups, so each object outlives the one it came from. Scripts reach the
// members through per-class dispatch tables, while the host enters through createRegExp and names
// the objects with regExpTypeName.
inline constexpr IID IID_IQmRegExp = qm::com::MakeGuid("{8D4C1E27-5A93-4B6E-A2F0-3C7B9E1D5F62}");
inline constexpr IID IID_IQmMatches = qm::com::MakeGuid("{8D4C1E27-5A93-4B6E-A2F0-3C7B9E1D5F63}");
inline constexpr IID IID_IQmMatch = qm::com::MakeGuid("{8D4C1E27-5A93-4B6E-A2F0-3C7B9E1D5F64}");
inline constexpr IID IID_IQmSubMatches = qm::com::MakeGuid("{8D4C1E27-5A93-4B6E-A2F0-3C7B9E1D5F65}");
// The four interfaces add no methods to IDispatch; they give each class an IID of its own, which
// regExpTypeName queries to tell the objects apart. The protected destructor keeps callers from
// deleting through an interface pointer, so lifetime goes through Release.
struct IQmRegExp : IDispatch {
 protected:
  ~IQmRegExp() = default;
};
struct IQmMatches : IDispatch {
 protected:
  ~IQmMatches() = default;
};
struct IQmMatch : IDispatch {
 protected:
  ~IQmMatch() = default;
};
struct IQmSubMatches : IDispatch {
 protected:
  ~IQmSubMatches() = default;
};
QM_INTERFACE_IID(IQmRegExp, IID_IQmRegExp);
QM_INTERFACE_IID(IQmMatches, IID_IQmMatches);
QM_INTERFACE_IID(IQmMatch, IID_IQmMatch);
QM_INTERFACE_IID(IQmSubMatches, IID_IQmSubMatches);

namespace qm::script {
namespace {

constexpr char kSource[] = "Microsoft VBScript runtime error";
// The low 16 bits hold the script's error number under the 0x800A prefix: 0x1399 is 5017, 0x0005
// is 5 and 0x001C is 28.
constexpr HRESULT kRegexSyntax = static_cast<HRESULT>(0x800A1399);  // 5017
constexpr HRESULT kInvalidCall = static_cast<HRESULT>(0x800A0005);  // 5
constexpr HRESULT kOutOfStack = static_cast<HRESULT>(0x800A001C);   // 28
// Both limits apply to one pcre2_match call, not to the whole walk over a text; passing either
// comes out of each() as error 28.
constexpr uint32_t kMatchLimit = 10'000'000;
// PCRE2 takes this limit in kibibytes, so 64 * 1024 means 64 MiB.
constexpr PCRE2_SIZE kHeapLimitKiB = 64 * 1024;

HRESULT invalidIndex() {
  return com::SetComError(kSource, "Invalid procedure call or argument", kInvalidCall);
}

// One match as the script sees it: its text, where it starts, and each group (Empty when the
// group took no part).
struct MatchData {
  std::u16string value;
  // Zero-based and counted in UTF-16 units, as are all lengths here.
  LONG firstIndex = 0;
  // The whole match is not in the list, so groups[0] is $1 and SubMatches(0).
  std::vector<com::Variant> groups;
};

class SubMatches : public com::ComObject<SubMatches, com::DispatchImpl<SubMatches, IQmSubMatches>> {
 public:
  static const com::DispatchTable<SubMatches>& DispatchMembers();
  std::vector<com::Variant> groups;
};

class Match : public com::ComObject<Match, com::DispatchImpl<Match, IQmMatch>> {
 public:
  static const com::DispatchTable<Match>& DispatchMembers();
  MatchData data;
};

// Holds plain match data and makes a Match object only when one is asked for, so reading the same
// index twice gives two separate objects.
class Matches : public com::ComObject<Matches, com::DispatchImpl<Matches, IQmMatches>> {
 public:
  static const com::DispatchTable<Matches>& DispatchMembers();
  std::vector<MatchData> matches;
  // Gives back exactly the sum that charge() added, which also balances the count when Execute
  // fails halfway and drops a partly filled collection.
  ~Matches() { com::CountThreadAllocation(-charged_); }
  // Counts what a match kept takes against the run's memory (given back when the collection goes).
  void charge(const MatchData& m) {
    // Two bytes for each UTF-16 unit of the match, plus a flat amount for each group whatever its
    // text. A match of 5 units with 2 groups counts sizeof(MatchData) + 10 + 2 *
    // (sizeof(com::Variant) + 16).
    const long long bytes =
        static_cast<long long>(sizeof(MatchData) + 2 * m.value.size() + m.groups.size() * (sizeof(com::Variant) + 16));
    charged_ += bytes;
    com::CountThreadAllocation(bytes);
  }
  // The index is not checked here; callers must pass k below matches.size(). If no Match can be
  // made the result is an Empty Variant.
  com::Variant item(std::size_t k) const {
    auto m = com::MakeComObject<Match>();
    if (!m) return {};
    m->data = matches[k];
    return com::Variant::Dispatch(static_cast<IQmMatch*>(m.Get()));
  }

 private:
  long long charged_ = 0;
};

HRESULT setEnumerator(std::vector<com::Variant> values, IUnknown* owner, com::DispCall& c) {
  IEnumVARIANT* e = nullptr;
  HRESULT hr = com::CreateEnumVariantFrom(std::move(values), owner, &e);
  if (FAILED(hr)) return hr;
  VARIANT* r = c.Result();
  // The result takes over the reference that creating the enumerator gave, so there is no Release
  // here. On failure above, the result is left untouched.
  r->vt = VT_UNKNOWN;
  r->punkVal = e;
  return S_OK;
}

class RegExp : public com::ComObject<RegExp, com::DispatchImpl<RegExp, IQmRegExp>> {
 public:
  static const com::DispatchTable<RegExp>& DispatchMembers();
  std::u16string pattern;
  bool ignoreCase = false, global = false, multiline = false;

  // Calls onMatch(match) for every match of `subject` (the first only unless Global), in order;
  // a failure (with error info) from matching or from onMatch ends it.
  template <class F>
  HRESULT each(std::u16string_view subject, bool all, F&& onMatch) const {
    // The parameter `all`, not the member `global`, decides whether the walk goes on after the
    // first match. The callback sees the same MatchData refilled each time, so it must copy
    // whatever it keeps.
    int code = 0;
    PCRE2_SIZE offset = 0;
    uint32_t options = PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF | PCRE2_DOLLAR_ENDONLY;
    if (ignoreCase) options |= PCRE2_CASELESS;
    if (multiline) options |= PCRE2_MULTILINE;
    std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> re(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &code, &offset, nullptr),
        pcre2_code_free);
    if (!re) return com::SetComError(kSource, "Syntax error in regular expression", kRegexSyntax);
    // Sized from the pattern, so there is room for every group and pcre2_match has no cause to
    // return 0, its sign of too small a vector.
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
        pcre2_match_data_create_from_pattern(re.get(), nullptr), pcre2_match_data_free);
    std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> context(
        pcre2_match_context_create(nullptr), pcre2_match_context_free);
    if (!md || !context) return E_OUTOFMEMORY;
    pcre2_set_match_limit(context.get(), kMatchLimit);
    pcre2_set_heap_limit(context.get(), kHeapLimitKiB);
    uint32_t captures = 0;
    pcre2_pattern_info(re.get(), PCRE2_INFO_CAPTURECOUNT, &captures);
    auto subjectData = reinterpret_cast<PCRE2_SPTR>(subject.data());
    PCRE2_SIZE start = 0;
    MatchData m;
    // Equality is allowed so that an empty match at the very end is found, and an empty subject is
    // tried once.
    while (start <= subject.size()) {
      if (runLimitReached()) return kScriptTimedOut;
      // The whole subject goes in with a start offset, not a cut-off tail, so that ^, \b and
      // lookbehind see what precedes the start. With Global, ^a therefore matches "aaa" once, not
      // three times.
      int rc = pcre2_match(re.get(), subjectData, subject.size(), start, 0, md.get(), context.get());
      if (rc == PCRE2_ERROR_NOMATCH) break;
      // No match is a normal end with S_OK, but any other negative code, such as a limit passed,
      // fails the whole call, even after earlier matches were handed on.
      if (rc < 0) return com::SetComError(kSource, "Out of stack space", kOutOfStack);
      PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(md.get());
      m.firstIndex = static_cast<LONG>(ovector[0]);
      m.value.assign(subject.substr(ovector[0], ovector[1] - ovector[0]));
      m.groups.clear();
      uint32_t groups = pcre2_get_ovector_count(md.get());
      for (uint32_t g = 1; g <= captures; ++g) {
        // rc is one more than the highest group that took part, and lower groups may still be
        // unset. For (a)|(b)|(c) on "b", rc is 3: group 1 is unset, group 2 is "b" and group 3 is
        // not below rc. The list is Empty, "b", Empty, so each group keeps its position.
        if (g < groups && static_cast<int>(g) < rc && ovector[2 * g] != PCRE2_UNSET)
          m.groups.emplace_back(subject.substr(ovector[2 * g], ovector[2 * g + 1] - ovector[2 * g]));
        else
          m.groups.emplace_back();
      }
      PCRE2_SIZE end = ovector[1];
      if (HRESULT hr = onMatch(m); FAILED(hr)) return hr;
      if (!all) break;
      // Without the extra step the same empty match would be found forever. a* on "baa" gives an
      // empty match at 0, "aa" from 1 to 3 and an empty match at 3; start then becomes 4 and the
      // loop ends.
      start = end == ovector[0] ? end + 1 : end;  // an empty match moves on by one
    }
    return S_OK;
  }
};

// The replacement text for one match: $1..$99, $& (the match), $` and $' (before and after),
// $$; anything else as written.
std::u16string expand(std::u16string_view with, const MatchData& m, std::u16string_view subject) {
  std::u16string out;
  for (std::size_t k = 0; k < with.size(); ++k) {
    char16_t c = with[k];
    // A dollar sign at the very end has nothing to introduce and stays as written.
    if (c != u'$' || k + 1 >= with.size()) {
      out += c;
      continue;
    }
    char16_t n = with[k + 1];
    if (n == u'$') {
      out += u'$';
      ++k;
    } else if (n == u'&') {
      out += m.value;
      ++k;
    } else if (n == u'`') {
      out += subject.substr(0, static_cast<std::size_t>(m.firstIndex));
      ++k;
    } else if (n == u'\'') {
      out += subject.substr(static_cast<std::size_t>(m.firstIndex) + m.value.size());
      ++k;
    } else if (n >= u'0' && n <= u'9') {
      std::size_t group = n - u'0';
      std::size_t used = 1;
      // The second digit is used only if such a group exists. With 3 groups, $12 is group 1
      // followed by a literal 2; with 12 groups it is group 12. $01 is group 1, since 0 * 10 + 1
      // is in range.
      if (k + 2 < with.size() && with[k + 2] >= u'0' && with[k + 2] <= u'9') {
        std::size_t two = group * 10 + (with[k + 2] - u'0');
        if (two >= 1 && two <= m.groups.size()) group = two, used = 2;
      }
      if (group >= 1 && group <= m.groups.size()) {
        const VARIANT& g = *m.groups[group - 1].Get();
        // A group that took no part is Empty, not a BSTR, and adds nothing, yet its reference is
        // still consumed below.
        if (g.vt == VT_BSTR) out += com::BstrView(g.bstrVal);
        k += used;
      } else {
        // Only the dollar sign is written; the digits follow as ordinary characters on the next
        // rounds. $0, or $7 with two groups, thus comes out unchanged.
        out += c;
      }
    } else {
      out += c;
    }
  }
  return out;
}

const com::DispatchTable<RegExp>& RegExp::DispatchMembers() {
  // A property's get and put are two entries under one name and one id. The handlers read
  // arguments by the types declared beside them, so the two must be changed together.
  static const com::DispMember<RegExp> members[] = {
      {"Pattern",
       1,
       DISPATCH_PROPERTYGET,
       {},
       [](RegExp& r, com::DispCall& c) { return c.SetResult(com::Variant(std::u16string_view(r.pattern))); }},
      {"Pattern",
       1,
       DISPATCH_PROPERTYPUT,
       {{"value", VT_BSTR}},
       [](RegExp& r, com::DispCall& c) {
         // The pattern is stored without compiling it, so a syntax error appears at the next Test,
         // Replace or Execute, not at this assignment.
         r.pattern = std::u16string(com::BstrView(c.Bstr(0)));
         return S_OK;
       }},
      {"IgnoreCase",
       2,
       DISPATCH_PROPERTYGET,
       {},
       [](RegExp& r, com::DispCall& c) { return c.SetResult(com::Variant(r.ignoreCase)); }},
      {"IgnoreCase",
       2,
       DISPATCH_PROPERTYPUT,
       {{"value", VT_BOOL}},
       [](RegExp& r, com::DispCall& c) {
         r.ignoreCase = c.Bool(0);
         return S_OK;
       }},
      {"Global",
       3,
       DISPATCH_PROPERTYGET,
       {},
       [](RegExp& r, com::DispCall& c) { return c.SetResult(com::Variant(r.global)); }},
      {"Global",
       3,
       DISPATCH_PROPERTYPUT,
       {{"value", VT_BOOL}},
       [](RegExp& r, com::DispCall& c) {
         r.global = c.Bool(0);
         return S_OK;
       }},
      {"Multiline",
       4,
       DISPATCH_PROPERTYGET,
       {},
       [](RegExp& r, com::DispCall& c) { return c.SetResult(com::Variant(r.multiline)); }},
      {"Multiline",
       4,
       DISPATCH_PROPERTYPUT,
       {{"value", VT_BOOL}},
       [](RegExp& r, com::DispCall& c) {
         r.multiline = c.Bool(0);
         return S_OK;
       }},
      {"Test",
       5,
       DISPATCH_METHOD,
       {{"text", VT_BSTR}},
       [](RegExp& r, com::DispCall& c) {
         bool found = false;
         // Passes false whatever Global says, since one match settles the answer.
         if (HRESULT hr = r.each(com::BstrView(c.Bstr(0)), false, [&](const MatchData&) { return found = true, S_OK; });
             FAILED(hr))
           return hr;
         return c.SetResult(com::Variant(found));
       }},
      {"Replace",
       6,
       DISPATCH_METHOD,
       {{"text", VT_BSTR}, {"with", VT_BSTR}},
       [](RegExp& r, com::DispCall& c) {
         // The answer is built as the matches come, with nothing kept of each.
         std::u16string_view subject = com::BstrView(c.Bstr(0));
         std::u16string out;
         // End of the last match, and so the first unit of the subject not yet copied to the
         // output.
         std::size_t at = 0;
         HRESULT hr = r.each(subject, r.global, [&](const MatchData& m) {
           // Copies the untouched text between the previous match and this one. Replacing a* in
           // "baa" with "-" appends "-", then "b-", then "-", giving "-b--".
           out += subject.substr(at, static_cast<std::size_t>(m.firstIndex) - at);
           out += expand(com::BstrView(c.Bstr(1)), m, subject);
           at = static_cast<std::size_t>(m.firstIndex) + m.value.size();
           return S_OK;
         });
         if (FAILED(hr)) return hr;
         // The rest after the last match; with no match at all this is the whole subject.
         out += subject.substr(at);
         return c.SetResult(com::Variant(std::u16string_view(out)));
       }},
      {"Execute",
       7,
       DISPATCH_METHOD,
       {{"text", VT_BSTR}},
       [](RegExp& r, com::DispCall& c) {
         auto matches = com::MakeComObject<Matches>();
         if (!matches) return E_OUTOFMEMORY;
         HRESULT hr = r.each(com::BstrView(c.Bstr(0)), r.global, [&](const MatchData& m) {
           matches->matches.push_back(m);
           matches->charge(m);
           // Asked after each match kept, besides the check each() makes before a match. A stop
           // here drops the collection on return, and its destructor gives back the charge.
           return runLimitReached() ? kScriptTimedOut : S_OK;
         });
         if (FAILED(hr)) return hr;
         // A text without matches gives a collection whose Count is 0, not an error.
         return c.SetResult(com::Variant::Dispatch(static_cast<IQmMatches*>(matches.Get())));
       }},
  };
  static const com::DispatchTable<RegExp> table(members);
  return table;
}

const com::DispatchTable<Matches>& Matches::DispatchMembers() {
  static const com::DispMember<Matches> members[] = {
      {"Item",
       DISPID_VALUE,
       DISPATCH_PROPERTYGET | DISPATCH_METHOD,
       {{"index", VT_I4}},
       [](Matches& m, com::DispCall& c) {
         // Indexes run from 0 to Count - 1: with three matches, 2 is the last, while 3 and -1 are
         // error 5. Being the default member, Item also answers matches(0).
         if (c.I4(0) < 0 || static_cast<std::size_t>(c.I4(0)) >= m.matches.size()) return invalidIndex();
         return c.SetResult(m.item(static_cast<std::size_t>(c.I4(0))));
       }},
      {"Count",
       1,
       DISPATCH_PROPERTYGET,
       {},
       [](Matches& m, com::DispCall& c) { return c.SetResult(com::Variant(static_cast<int>(m.matches.size()))); }},
      {"_NewEnum",
       DISPID_NEWENUM,
       DISPATCH_METHOD | DISPATCH_PROPERTYGET,
       {},
       [](Matches& m, com::DispCall& c) {
         // For Each walks a list of Match objects all made up front, each with its own copy of its
         // match.
         std::vector<com::Variant> items;
         for (std::size_t k = 0; k < m.matches.size(); ++k) items.push_back(m.item(k));
         return setEnumerator(std::move(items), m.GetUnknown(), c);
       }},
  };
  static const com::DispatchTable<Matches> table(members);
  return table;
}

const com::DispatchTable<Match>& Match::DispatchMembers() {
  static const com::DispMember<Match> members[] = {
      {"Value",
       DISPID_VALUE,
       DISPATCH_PROPERTYGET,
       {},
       [](Match& m, com::DispCall& c) { return c.SetResult(com::Variant(std::u16string_view(m.data.value))); }},
      {"FirstIndex",
       1,
       DISPATCH_PROPERTYGET,
       {},
       [](Match& m, com::DispCall& c) { return c.SetResult(com::Variant(static_cast<int>(m.data.firstIndex))); }},
      {"Length",
       2,
       DISPATCH_PROPERTYGET,
       {},
       [](Match& m, com::DispCall& c) { return c.SetResult(com::Variant(static_cast<int>(m.data.value.size()))); }},
      {"SubMatches",
       3,
       DISPATCH_PROPERTYGET,
       {},
       [](Match& m, com::DispCall& c) {
         auto sub = com::MakeComObject<SubMatches>();
         if (!sub) return E_OUTOFMEMORY;
         // Every read of SubMatches makes a new object with a copy of the groups, so it stays
         // usable after the Match is gone.
         sub->groups = m.data.groups;
         return c.SetResult(com::Variant::Dispatch(static_cast<IQmSubMatches*>(sub.Get())));
       }},
  };
  static const com::DispatchTable<Match> table(members);
  return table;
}

const com::DispatchTable<SubMatches>& SubMatches::DispatchMembers() {
  static const com::DispMember<SubMatches> members[] = {
      {"Item",
       DISPID_VALUE,
       DISPATCH_PROPERTYGET | DISPATCH_METHOD,
       {{"index", VT_I4}},
       [](SubMatches& s, com::DispCall& c) {
         if (c.I4(0) < 0 || static_cast<std::size_t>(c.I4(0)) >= s.groups.size()) return invalidIndex();
         // A group that took no part comes back as Empty, not as an empty text.
         return c.SetResult(com::Variant(s.groups[static_cast<std::size_t>(c.I4(0))]));
       }},
      {"Count",
       1,
       DISPATCH_PROPERTYGET,
       {},
       [](SubMatches& s, com::DispCall& c) { return c.SetResult(com::Variant(static_cast<int>(s.groups.size()))); }},
      {"_NewEnum",
       DISPID_NEWENUM,
       DISPATCH_METHOD | DISPATCH_PROPERTYGET,
       {},
       [](SubMatches& s, com::DispCall& c) { return setEnumerator(s.groups, s.GetUnknown(), c); }},
  };
  static const com::DispatchTable<SubMatches> table(members);
  return table;
}

}  // namespace

// Gives the name for an object made by this code, or nullptr for any other. The object must not be
// null; the name is a string literal the caller must not free.
const char* regExpTypeName(IUnknown* object) {
  const struct {
    const IID& iid;
    const char* name;
  } kinds[] = {{IID_IQmRegExp, "IRegExp2"},
               {IID_IQmMatches, "IMatchCollection2"},
               {IID_IQmMatch, "IMatch2"},
               {IID_IQmSubMatches, "ISubMatches"}};
  for (const auto& kind : kinds) {
    IUnknown* found = nullptr;
    if (SUCCEEDED(object->QueryInterface(kind.iid, reinterpret_cast<void**>(&found))) && found) {
      // A successful query adds a reference; only the answer matters here, so it is given back at
      // once.
      found->Release();
      return kind.name;
    }
  }
  return nullptr;
}

HRESULT createRegExp(IDispatch** out) {
  // The caller receives the new object's one reference through Detach and must release it. On
  // failure `out` is not written.
  auto r = com::MakeComObject<RegExp>();
  if (!r) return E_OUTOFMEMORY;
  *out = static_cast<IQmRegExp*>(r.Detach());
  return S_OK;
}

}  // namespace qm::script
