// The non-template half of the table dispatcher: name and id look-up, argument preparation
// (positional, named, property-put value, defaults, coercion) and error-info to EXCEPINFO.
#include "platform/com/dispatch/dispatch_table.h"

#include "platform/com/core/error_info.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace qm::com {

namespace {
char FoldAscii(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char>(c - u'A' + 'a');
  return c < 0x80 ? static_cast<char>(c) : '\x7f';  // no member name holds non-ASCII letters
}

std::string Fold(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A name from a caller: folded; nullopt when it holds a character no member name can hold.
bool FoldWide(LPCOLESTR name, std::string* out) {
  out->clear();
  if (!name) return true;
  for (; *name; ++name) {
    if (*name >= 0x80) return false;
    out->push_back(FoldAscii(*name));
  }
  return true;
}

bool IsMissing(const VARIANT& v) {
  return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND;
}

HRESULT DefaultValue(const DispDefault& def, VARIANT* out) {
  VariantInit(out);
  switch (def.kind) {
    case DispDefault::Kind::Required:
    case DispDefault::Kind::Missing:
      out->vt = VT_ERROR;
      out->scode = DISP_E_PARAMNOTFOUND;
      return S_OK;
    case DispDefault::Kind::Empty:
      return S_OK;
    case DispDefault::Kind::Int:
      if (def.integer >= INT32_MIN && def.integer <= INT32_MAX) {
        out->vt = VT_I4;
        out->lVal = static_cast<LONG>(def.integer);
      } else {
        out->vt = VT_I8;
        out->llVal = def.integer;
      }
      return S_OK;
    case DispDefault::Kind::Real:
      out->vt = VT_R8;
      out->dblVal = def.real;
      return S_OK;
    case DispDefault::Kind::Bool:
      out->vt = VT_BOOL;
      out->boolVal = def.integer ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    case DispDefault::Kind::Text:
      out->bstrVal = SysAllocStringView(def.text);
      if (!out->bstrVal) return E_OUTOFMEMORY;
      out->vt = VT_BSTR;
      return S_OK;
  }
  return E_UNEXPECTED;
}

// Owns the prepared arguments of one call; only the first `count` of each array are used. A value
// the caller passed by value in the declared type is lent (`lent`): the call reads the caller's own
// text, object or array for its duration, as an [in] argument may be read, and leaves it to the caller.
struct PreparedArgs {
  VARIANT values[kMaxDispParams];
  VARIANT copies[kMaxDispParams];  // what [in, out] parameters passed by value point at
  bool lent[kMaxDispParams];
  std::size_t count = 0;
  explicit PreparedArgs(std::size_t used) : count(used) {
    for (std::size_t i = 0; i < count; ++i) {
      VariantInit(&values[i]);
      VariantInit(&copies[i]);
      lent[i] = false;
    }
  }
  ~PreparedArgs() {
    for (std::size_t i = 0; i < count; ++i) {
      if (!lent[i]) VariantClear(&values[i]);
      VariantClear(&copies[i]);
    }
  }
};
}  // namespace

// Member names and ids in open-addressed tables: a script engine looks a name up and calls through its
// id on every property it reads, so both look-ups hash once and allocate nothing.
struct DispatchIndex::Impl {
  struct NameSlot {
    std::uint32_t hash = 0;
    std::uint32_t name = kEmpty;  // index into `names`, kEmpty for a free slot
    DISPID id = 0;
  };
  struct IdSlot {
    DISPID id = 0;
    std::uint32_t first = kEmpty;  // rows [first, first + count) of `rows`; kEmpty for a free slot
    std::uint32_t count = 0;
  };
  static constexpr std::uint32_t kEmpty = 0xffffffffu;
  static constexpr std::size_t kShortName = 64;

  std::vector<std::string> names;  // folded
  std::vector<NameSlot> nameSlots;
  std::vector<std::size_t> rows;  // member rows grouped by id, each group in table order
  std::vector<IdSlot> idSlots;

  static std::uint32_t HashByte(std::uint32_t hash, char c) {
    return (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  static std::uint32_t HashId(DISPID id) {
    std::uint32_t x = static_cast<std::uint32_t>(id) * 0x9e3779b1u;
    return x ^ (x >> 16);
  }
  static std::size_t TableSize(std::size_t count) {
    std::size_t size = 8;
    while (size < count * 2) size *= 2;
    return size;
  }

  void AddName(std::string folded, DISPID id) {
    std::uint32_t hash = 2166136261u;
    for (char c : folded) hash = HashByte(hash, c);
    const std::size_t mask = nameSlots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      NameSlot& slot = nameSlots[i];
      if (slot.name == kEmpty) {
        slot = {hash, static_cast<std::uint32_t>(names.size()), id};
        names.push_back(std::move(folded));
        return;
      }
      if (slot.hash == hash && names[slot.name] == folded) return;  // the first row of a name gives its id
    }
  }

  // The id of a caller's name, folded to lower case; false when no member has it.
  bool FindName(LPCOLESTR name, DISPID* id) const {
    char folded[kShortName];
    std::size_t length = 0;
    std::uint32_t hash = 2166136261u;
    if (name) {
      for (; name[length]; ++length) {
        const char16_t c = name[length];
        if (c >= 0x80 || length + 1 >= kShortName) return FindLongName(name, id);
        const char lower = static_cast<char>(c >= u'A' && c <= u'Z' ? c - u'A' + 'a' : c);
        folded[length] = lower;
        hash = HashByte(hash, lower);
      }
    }
    return Probe(std::string_view(folded, length), hash, id);
  }
  bool FindLongName(LPCOLESTR name, DISPID* id) const {
    std::string folded;
    if (!FoldWide(name, &folded)) return false;
    std::uint32_t hash = 2166136261u;
    for (char c : folded) hash = HashByte(hash, c);
    return Probe(folded, hash, id);
  }
  bool Probe(std::string_view folded, std::uint32_t hash, DISPID* id) const {
    const std::size_t mask = nameSlots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const NameSlot& slot = nameSlots[i];
      if (slot.name == kEmpty) return false;
      if (slot.hash == hash && names[slot.name] == folded) {
        *id = slot.id;
        return true;
      }
    }
  }

  const IdSlot* FindId(DISPID id) const {
    const std::size_t mask = idSlots.size() - 1;
    for (std::size_t i = HashId(id) & mask;; i = (i + 1) & mask) {
      const IdSlot& slot = idSlots[i];
      if (slot.first == kEmpty) return nullptr;
      if (slot.id == id) return &slot;
    }
  }
  std::span<const std::size_t> RowsOf(const IdSlot& slot) const {
    return std::span<const std::size_t>(rows).subspan(slot.first, slot.count);
  }
};

namespace {
std::atomic<std::uint32_t> lastSerial{0};
}  // namespace

DispatchIndex::DispatchIndex(std::vector<DispMemberInfo> members)
    : members_(std::move(members)),
      impl_(std::make_unique<Impl>()),
      serial_(lastSerial.fetch_add(1, std::memory_order_relaxed) + 1) {
  Impl& impl = *impl_;
  impl.nameSlots.resize(Impl::TableSize(members_.size()));
  std::vector<DISPID> ids;  // distinct ids in order of their first row
  std::unordered_map<DISPID, std::vector<std::size_t>> byId;
  for (std::size_t i = 0; i < members_.size(); ++i) {
    impl.AddName(Fold(members_[i].name), members_[i].id);
    auto& group = byId[members_[i].id];
    if (group.empty()) ids.push_back(members_[i].id);
    group.push_back(i);
  }
  impl.idSlots.resize(Impl::TableSize(ids.size()));
  const std::size_t mask = impl.idSlots.size() - 1;
  for (DISPID id : ids) {
    const auto& group = byId[id];
    std::size_t i = Impl::HashId(id) & mask;
    while (impl.idSlots[i].first != Impl::kEmpty) i = (i + 1) & mask;
    impl.idSlots[i] = {id, static_cast<std::uint32_t>(impl.rows.size()), static_cast<std::uint32_t>(group.size())};
    impl.rows.insert(impl.rows.end(), group.begin(), group.end());
  }
}

DispatchIndex::~DispatchIndex() = default;

bool DispatchIndex::HasId(DISPID id) const {
  return impl_->FindId(id) != nullptr;
}

bool DispatchIndex::HasName(LPCOLESTR name) const {
  DISPID id;
  return impl_->FindName(name, &id);
}

std::string_view DispatchIndex::NameOf(DISPID id) const {
  const Impl::IdSlot* slot = impl_->FindId(id);
  return slot ? members_[impl_->RowsOf(*slot).front()].name : std::string_view();
}

HRESULT DispatchIndex::GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) const {
  if (!names || !ids) return E_POINTER;
  if (count == 0) return E_INVALIDARG;
  for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  DISPID id = DISPID_UNKNOWN;
  const bool known = impl_->FindName(names[0], &id);
  ids[0] = id;
  if (!known) return DISP_E_UNKNOWNNAME;
  // A script engine reading a property asks for its name alone.
  if (count == 1) return S_OK;
  HRESULT hr = S_OK;
  // Parameter names: positions within the first row of that member that declares them.
  const auto rows = impl_->RowsOf(*impl_->FindId(id));
  for (UINT n = 1; n < count; ++n) {
    std::string param;
    bool found = false;
    if (FoldWide(names[n], &param)) {
      for (std::size_t r : rows) {
        const DispParamList& list = *members_[r].params;
        for (std::size_t p = 0; p < list.size() && !found; ++p) {
          if (Fold(list[p].name) == param) {
            ids[n] = static_cast<DISPID>(p);
            found = true;
          }
        }
        if (found) break;
      }
    }
    if (!found) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

int DispatchIndex::Find(DISPID id, WORD flags) const {
  const Impl::IdSlot* slot = impl_->FindId(id);
  if (!slot) return -1;
  for (std::size_t r : impl_->RowsOf(*slot))
    if (members_[r].kind & flags) return static_cast<int>(r);
  return -1;
}

namespace {

constexpr long kNoSource = -1;

// Where each declared parameter's value comes from: an index into rgvarg, or kNoSource. Positional
// argument p (natural order) sits at rgvarg[cArgs - 1 - p]; named ones come first. A put's value is
// the last declared parameter, named DISPID_PROPERTYPUT or passed last.
HRESULT MapArgumentSources(const DispParamList& decl, const DISPPARAMS& params, bool isPut,
                           long (&source)[kMaxDispParams], UINT* argErr) {
  for (auto& s : source) s = kNoSource;
  const UINT positional = params.cArgs - params.cNamedArgs;
  const std::size_t valueSlot = decl.size() - 1;  // the put value, when isPut
  bool valueNamed = false;
  for (UINT n = 0; n < params.cNamedArgs; ++n) {
    DISPID named = params.rgdispidNamedArgs[n];
    if (named == DISPID_PROPERTYPUT && isPut && decl.size() > 0) {
      source[valueSlot] = static_cast<long>(n);
      valueNamed = true;
    } else if (named >= 0 && static_cast<std::size_t>(named) < decl.size() && source[named] == kNoSource) {
      source[named] = static_cast<long>(n);
    } else {
      if (argErr) *argErr = n;
      return DISP_E_PARAMNOTFOUND;
    }
  }
  std::size_t listSlots = decl.size();
  UINT listArgs = positional;
  if (isPut) {
    if (decl.size() == 0) return DISP_E_BADPARAMCOUNT;
    listSlots = decl.size() - 1;
    if (!valueNamed) {
      // Callers that pass the value positionally put it last.
      if (positional == 0) return DISP_E_BADPARAMCOUNT;
      source[valueSlot] = static_cast<long>(params.cNamedArgs);
      listArgs = positional - 1;
    }
  }
  if (listArgs > listSlots) return DISP_E_BADPARAMCOUNT;
  for (UINT p = 0; p < listArgs; ++p) {
    if (source[p] != kNoSource) return DISP_E_BADPARAMCOUNT;
    source[p] = static_cast<long>(params.cArgs - 1 - p);
  }
  return S_OK;
}

// Declared parameter p's value from the argument the caller gave (null when none): the default of an
// optional parameter, a reference for a by-reference VARIANT, else the argument converted to the
// declared type.
HRESULT PrepareArgument(const DispParam& dp, const VARIANT* given, long source, PreparedArgs& prepared, std::size_t p,
                        UINT* argErr) {
  VARIANT* out = &prepared.values[p];
  bool missing = !given;
  if (given) {
    // A by-reference VT_ERROR missing marker counts as missing too.
    if (given->vt == (VT_BYREF | VT_VARIANT) && given->pvarVal)
      missing = IsMissing(*given->pvarVal);
    else
      missing = IsMissing(*given);
  }
  if (missing) {
    if (!dp.Optional()) {
      if (!given) return DISP_E_BADPARAMCOUNT;
      if (argErr) *argErr = static_cast<UINT>(source);
      return DISP_E_PARAMNOTOPTIONAL;
    }
    HRESULT hr = DefaultValue(dp.def, out);
    if (FAILED(hr)) return hr;
    if (dp.def.kind == DispDefault::Kind::Missing || dp.vt == VT_VARIANT || (dp.vt & VT_BYREF)) return S_OK;
    return VariantChangeType(out, out, 0, dp.vt);
  }
  if (dp.vt == (VT_BYREF | VT_VARIANT)) {
    // Only a caller that passed a reference sees the writes; a value passed by value belongs to
    // the caller and is never changed, so the handler works on a copy.
    out->vt = VT_BYREF | VT_VARIANT;
    if (given->vt == (VT_BYREF | VT_VARIANT) && given->pvarVal) {
      out->pvarVal = given->pvarVal;
    } else {
      HRESULT hr = VariantCopyInd(&prepared.copies[p], given);
      if (FAILED(hr)) return hr;
      out->pvarVal = &prepared.copies[p];
    }
    return S_OK;
  }
  // A value already of the declared type (anything for VT_VARIANT) and not a reference needs no
  // conversion: lent rather than copied.
  if (!(given->vt & VT_BYREF) && (dp.vt == VT_VARIANT || given->vt == dp.vt)) {
    *out = *given;
    prepared.lent[p] = true;
    return S_OK;
  }
  HRESULT hr = dp.vt == VT_VARIANT ? VariantCopyInd(out, given) : VariantChangeType(out, given, 0, dp.vt);
  if (FAILED(hr)) {
    if (argErr) *argErr = static_cast<UINT>(source);
    return hr == E_OUTOFMEMORY ? hr : (hr == DISP_E_OVERFLOW ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH);
  }
  return S_OK;
}

}  // namespace

// A handler's failure as the caller sees it: with an exception record asked for and error info set,
// the record filled and DISP_E_EXCEPTION; otherwise the handler's own code.
HRESULT DispatchFailure(HRESULT hr, EXCEPINFO* excepInfo) {
  if (!excepInfo) return hr;
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) != S_OK || !info) return hr;
  // The caller's record is an out-parameter: filled, never freed (it may hold garbage).
  *excepInfo = EXCEPINFO{};
  info->GetSource(&excepInfo->bstrSource);
  info->GetDescription(&excepInfo->bstrDescription);
  info->GetHelpFile(&excepInfo->bstrHelpFile);
  info->GetHelpContext(&excepInfo->dwHelpContext);
  excepInfo->scode = hr;
  return DISP_E_EXCEPTION;
}

HRESULT DispatchIndex::Invoke(void* self, Thunk thunk, const void* rows, int row, DISPID id, LCID lcid, WORD flags,
                              DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) const {
  if (row < 0) return DISP_E_MEMBERNOTFOUND;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (!params) params = &none;
  if (params->cArgs < params->cNamedArgs || (params->cArgs && !params->rgvarg) ||
      (params->cNamedArgs && !params->rgdispidNamedArgs))
    return E_INVALIDARG;
  const DispMemberInfo& member = members_[static_cast<std::size_t>(row)];
  const DispParamList& decl = *member.params;
  const bool isPut = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) &&
                     (member.kind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF));

  long source[kMaxDispParams];
  HRESULT hr = MapArgumentSources(decl, *params, isPut, source, argErr);
  if (FAILED(hr)) return hr;
  PreparedArgs prepared(decl.size());
  for (std::size_t p = 0; p < decl.size(); ++p) {
    const VARIANT* given = source[p] == kNoSource ? nullptr : &params->rgvarg[source[p]];
    hr = PrepareArgument(decl[p], given, source[p], prepared, p, argErr);
    if (FAILED(hr)) return hr;
  }

  VARIANT localResult;
  VariantInit(&localResult);
  VARIANT* slot = result ? result : &localResult;
  if (result) VariantInit(result);
  DispCall call(id, flags, lcid, std::span<VARIANT>(prepared.values, prepared.count), slot);
  // Error info left by an earlier call must not be taken for this call's.
  SetErrorInfo(0, nullptr);
  hr = thunk(self, rows, static_cast<std::size_t>(row), call);
  VariantClear(&localResult);
  if (SUCCEEDED(hr)) return hr;
  if (result) VariantClear(result);
  return DispatchFailure(hr, excepInfo);
}

HRESULT DispCall::SetResult(Variant value) {
  VariantClear(result_);
  value.Detach(result_);
  return S_OK;
}

void ClearExcepInfo(EXCEPINFO* info) {
  if (!info) return;
  SysFreeString(info->bstrSource);
  SysFreeString(info->bstrDescription);
  SysFreeString(info->bstrHelpFile);
  *info = EXCEPINFO{};
}

}  // namespace qm::com
