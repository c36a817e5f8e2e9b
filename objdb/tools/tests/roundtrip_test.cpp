// Documents made at random through the automation surface come back member by member from both
// file forms and from .dtl -> .dtx -> .dtl. The values favour what the text form uses itself
// (Begin, End, Terminator, ASSERT, "="), empty and very long texts, every kind of line end, tabs,
// quotes, non-ASCII and the numeric limits. Members are deleted at random after others were made,
// and every member keeps its number, automation id and key through every form.
//
// QM_ROUNDTRIP_DOCUMENTS sets how many documents are made (500 by default, 100 in a sanitized build;
// the fuzz job runs 10,000), QM_ROUNDTRIP_SEED the first seed.
#include "objdb/engine/internal/documents/root.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_desc_record.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/tools/process_kinds.h"
#include "objdb/tools/tests/read_members.h"
#include "objdb/tools/tests/message_sink.h"
#include "platform/com/dispatch/dispatch_call.h"
#include "platform/com/variant/safearray.h"
#include "platform/com/variant/variant.h"
#include "platform/com/variant/variant_arith.h"
#include "platform/testing/call_by_name.h"
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace qm::objdb::engine {
namespace {

namespace fs = std::filesystem;

HRESULT Call(IDispatch* on, const std::string& name, WORD flags, const std::vector<com::Variant>& args,
             com::Variant* result) {
  return ::qm::testing::CallByName(on, name, flags, args, result ? result->Get() : nullptr);
}

// ---- Values -----------------------------------------------------------------------------------------

class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  int Below(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
  bool OneIn(int n) { return Below(n) == 0; }

  // A text without line ends (a String's value is one line of the text form).
  std::string Line() { return Text(false); }
  // Any text, line ends of every kind included.
  std::string Lines() { return Text(true); }

  com::Variant Integer() {
    static const int kLimits[] = {INT_MIN, INT_MAX, 0, -1, 1, 1000000};
    return OneIn(2) ? com::Variant(kLimits[Below(6)]) : com::Variant(static_cast<int>(random_()));
  }
  com::Variant Double() {
    static const double kLimits[] = {DBL_MAX, -DBL_MAX, DBL_MIN, 0.1, -0.0, 1e300, 4.9e-324, 0.3333333333333333};
    if (OneIn(2)) return com::Variant(kLimits[Below(8)]);
    return com::Variant(std::ldexp(static_cast<double>(random_()) - 2147483648.0, Below(200) - 100));
  }
  com::Variant Single() {
    static const float kLimits[] = {FLT_MAX, -FLT_MAX, FLT_MIN, 0.1f, 1e-45f, 16777216.0f};
    com::Variant v;
    v->vt = VT_R4;
    v->fltVal =
        OneIn(2) ? kLimits[Below(6)] : std::ldexp(static_cast<float>(random_() % 1000000) - 500000.0f, Below(60) - 30);
    return v;
  }
  com::Variant Currency() {
    static const LONGLONG kLimits[] = {LLONG_MAX, LLONG_MIN + 1, 0, 1, -1, 123456789};
    com::Variant v;
    v->vt = VT_CY;
    v->cyVal.int64 = OneIn(2) ? kLimits[Below(6)]
                              : static_cast<LONGLONG>((static_cast<unsigned long long>(random_()) << 32) | random_());
    return v;
  }
  com::Variant Date() {
    // Whole seconds from year 100 to 9999 (the text form keeps seconds).
    const double days = static_cast<double>(Below(2958465 + 657434) - 657434);
    return com::Variant::Date(days + static_cast<double>(Below(86400)) / 86400.0);
  }
  com::Variant Boolean() { return com::Variant(OneIn(2)); }
  // A variant holds a value of any of the kinds whose text is one line.
  com::Variant Any() {
    switch (Below(4)) {
      case 0:
        return Integer();
      case 1:
        return Double();
      case 2:
        return Boolean();
      default:
        return com::Variant(Line());
    }
  }

 private:
  std::string Piece(bool lineEnds) {
    static const char* const kWords[] = {"End",
                                         "  End",
                                         "End L1",
                                         "End Property L1",
                                         "Begin Foo",
                                         "Begin",
                                         "End Type",
                                         "Terminator = {00000000-0000-0000-0000-000000000000}",
                                         "ASSERT",
                                         "ASSERT End Document",
                                         "Default Value = 1",
                                         "Number of elements = 2",
                                         "=",
                                         " = ",
                                         "\"",
                                         "'",
                                         "\t",
                                         "\xC3\xA9t\xC3\xA9",
                                         "\xE4\xB8\xAD",
                                         "\xF0\x9F\x98\x80",
                                         "x",
                                         " ",
                                         "1. Name",
                                         "Base Library Name: a.dtl",
                                         "End Folder",
                                         "\\"};
    static const char* const kEnds[] = {"\n", "\r\n", "\r", "\n\n", "\r\r\n"};
    if (lineEnds && OneIn(3)) return kEnds[Below(5)];
    return kWords[Below(static_cast<int>(std::size(kWords)))];
  }
  std::string Text(bool lineEnds) {
    switch (Below(12)) {
      case 0:
        return {};
      case 1:
        return std::string(static_cast<std::size_t>(1000 + Below(4000)), static_cast<char>('a' + Below(26)));
      default: {
        std::string text;
        for (int n = 1 + Below(8); n > 0; --n) text += Piece(lineEnds);
        return text;
      }
    }
  }

  std::mt19937 random_;
};

// ---- Documents --------------------------------------------------------------------------------------

struct Kind {
  const char* name;
  com::Variant (*make)(Generator&);
};

const Kind kKinds[] = {
    {"Integer", [](Generator& g) { return g.Integer(); }},
    {"Single", [](Generator& g) { return g.Single(); }},
    {"Double", [](Generator& g) { return g.Double(); }},
    {"DateTime", [](Generator& g) { return g.Date(); }},
    {"Currency", [](Generator& g) { return g.Currency(); }},
    {"Boolean", [](Generator& g) { return g.Boolean(); }},
    {"String", [](Generator& g) { return com::Variant(g.Line()); }},
    {"File", [](Generator& g) { return com::Variant(g.Line()); }},
    {"LongString", [](Generator& g) { return com::Variant(g.Lines()); }},
    {"Variant", [](Generator& g) { return g.Any(); }},
};

bool IsVariant(const Kind& kind) {
  return std::strcmp(kind.name, "Variant") == 0;
}

// The forms a document is read from: a variant's value is not kept in the binary form, so it reads
// empty; the text form keeps its text, which reads back as a string.
enum class Form { Binary, Text };

// What a member must read back: its place and the value read right after it was put.
struct Member {
  enum class Place { Root, Holder, Child, Element } place;
  std::string name;
  int element = 0;  // 1-based, for an array element
  com::Variant value;
  com::Variant put;  // the text put, for the text kinds: read back byte for byte
  bool variant = false;
};

// A variant's value after the text form: its text (the value converted to a string, whole), read
// back as a string.
com::Variant VariantAfterText(const com::Variant& value) {
  com::Variant text;
  if (FAILED(VariantChangeType(text.Get(), const_cast<VARIANT*>(value.Get()), 0, VT_BSTR))) return {};
  return text;
}

std::string Describe(const com::Variant& v) {
  std::string text;
  com::Variant copy(v);
  if (FAILED(copy.ToUtf8(&text))) text = "?";
  return "vt " + std::to_string(v.Type()) + " \"" + text + "\"";
}

bool Same(const com::Variant& a, const com::Variant& b) {
  if (a.Type() != b.Type()) return false;
  switch (a.Type()) {
    case VT_R4:
      return std::memcmp(&a->fltVal, &b->fltVal, sizeof(float)) == 0;
    case VT_R8:
    case VT_DATE:
      return std::memcmp(&a->dblVal, &b->dblVal, sizeof(double)) == 0;
    case VT_BSTR: {
      const UINT n = SysStringByteLen(a->bstrVal);
      return n == SysStringByteLen(b->bstrVal) && std::memcmp(a->bstrVal, b->bstrVal, n) == 0;
    }
    default:
      return VarCmp(const_cast<VARIANT*>(a.Get()), const_cast<VARIANT*>(b.Get()), 0, 0) == VARCMP_EQ;
  }
}

// The object of a type's own values in a document.
com::ComPtr<IDispatch> TypeObject(FRootObjectType* root, const char* name) {
  com::ComPtr<IFTypeDescRecord> record;
  if (FAILED(root->OwnPalette()->FindType(name, &record)) || !record) return {};
  return tools::testing::OwnValuesObject(record->GetType());
}

// The members of a type as its folder numbers them: the number (its place, which gives the
// automation id), the name and the key, one line each; empty places show as gaps in the numbers.
std::string MemberIds(IFType* type) {
  FTypeBase* engine = AsTypeBase(type);
  if (!engine || !engine->Folder()) return "no folder";
  PropertyFolder* folder = engine->Folder();
  std::string text;
  for (std::size_t i = 0; i < folder->SlotCount(); ++i)
    if (FPropertyDesc* p = folder->Slot(i))
      text += std::to_string(i + 1) + " " + p->GetName() + " " + std::to_string(p->GetKey()) + "\n";
  return text + "next key " + std::to_string(folder->NextKey()) + "\n";
}

// The member ids of the document's own folder and of its types Inner and Holder.
std::map<std::string, std::string> DocumentIds(FRootObjectType* doc) {
  std::map<std::string, std::string> ids{{"document", MemberIds(doc)}};
  for (const char* name : {"Inner", "Holder"}) {
    com::ComPtr<IFTypeDescRecord> record;
    ids[name] = SUCCEEDED(doc->OwnPalette()->FindType(name, &record)) && record ? MemberIds(record->GetType())
                                                                                : std::string("no type");
  }
  return ids;
}

// The automation id of a member as a script asks it.
DISPID IdOfName(IDispatch* on, const std::string& name) {
  const std::u16string wide(name.begin(), name.end());
  LPOLESTR names[] = {const_cast<LPOLESTR>(wide.c_str())};
  DISPID id = DISPID_UNKNOWN;
  return SUCCEEDED(on->GetIDsOfNames(IID_NULL, names, 1, 0, &id)) ? id : DISPID_UNKNOWN;
}

class DocumentRoundTrip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const qm::testing::RegistryStore registry("roundtrip_test_registry");
    ASSERT_EQ(tools::RegisterProcessKinds(), S_OK);
  }
  void SetUp() override {
    // Saves flush to disk: a memory file system keeps a long run short where there is one.
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    folder_.emplace("roundtrip_test", base);
    dir_ = folder_->path();
  }
  void TearDown() override { folder_.reset(); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // A new document: root members, a Holder type with members, a nested Child object and arrays,
  // every value put through automation and noted as read back.
  void Make(Generator& g, FRootObjectType** made, std::vector<Member>* members) {
    com::ComPtr<IFType> type;
    ASSERT_EQ(CreateRootObject(nullptr, IID_IFType, reinterpret_cast<void**>(type.GetAddressOf())), S_OK);
    FRootObjectType* doc = AsRoot(type.Get());
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->InitDefaultValue(doc->Null()), S_OK);
    ASSERT_EQ(doc->CreateSystemTypes(), S_OK);
    doc->AddRef();
    *made = doc;
    com::ComPtr<IDispatch> root;
    ASSERT_EQ(doc->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(root.GetAddressOf())), S_OK);
    // Types: Inner (an object type), Holder derived from it.
    for (const char* name : {"Inner"}) {
      com::ComPtr<IFTypeDescRecord> record;
      com::ComPtr<IFType> object(new FObjectType(nullptr, 0));
      ASSERT_EQ(object->Init(), S_OK);
      ASSERT_EQ(doc->OwnPalette()->AddType(object.Get(), name, &record), S_OK);
    }
    com::Variant holder;
    ASSERT_EQ(
        Call(root.Get(), "addinheritedtype", DISPATCH_METHOD, {com::Variant("Holder"), com::Variant("Inner")}, &holder),
        S_OK);
    ASSERT_EQ(holder.Type(), VT_DISPATCH);
    com::ComPtr<IDispatch> inner = TypeObject(doc, "Inner");
    ASSERT_TRUE(inner);
    const int innerCount = 1 + g.Below(3);
    for (int i = 0; i < innerCount; ++i) {
      const Kind& kind = kKinds[g.Below(static_cast<int>(std::size(kKinds)))];
      com::Variant added;
      ASSERT_EQ(Call(inner.Get(), "addproperty", DISPATCH_METHOD,
                     {com::Variant("In" + std::to_string(i)), com::Variant(kind.name)}, &added),
                S_OK);
      innerKinds_.push_back(&kind);
    }
    auto put = [&](IDispatch* on, Member::Place place, const std::string& name, const Kind& kind) {
      com::Variant value = kind.make(g);
      ASSERT_EQ(Call(on, name, DISPATCH_PROPERTYPUT, {value}, nullptr), S_OK) << name << " " << Describe(value);
      com::Variant back;
      ASSERT_EQ(Call(on, name, DISPATCH_PROPERTYGET, {}, &back), S_OK) << name;
      Member m{place, name, 0, back, {}, IsVariant(kind)};
      if (value.Type() == VT_BSTR && !m.variant) {
        m.put = value;
        EXPECT_TRUE(Same(back, value)) << name << ": " << Describe(value) << " read " << Describe(back);
      }
      members->push_back(std::move(m));
    };
    // Root members and Holder members of every kind, at random.
    for (const Member::Place place : {Member::Place::Root, Member::Place::Holder}) {
      IDispatch* on = place == Member::Place::Root ? root.Get() : holder->pdispVal;
      const int count = 1 + g.Below(6);
      for (int i = 0; i < count; ++i) {
        const Kind& kind = kKinds[g.Below(static_cast<int>(std::size(kKinds)))];
        const std::string name = (place == Member::Place::Root ? "R" : "H") + std::to_string(i);
        com::Variant added;
        ASSERT_EQ(Call(on, "addproperty", DISPATCH_METHOD, {com::Variant(name), com::Variant(kind.name)}, &added),
                  S_OK);
        put(on, place, name, kind);
      }
      // A member deleted after others were made: those keep their numbers and keys.
      if (count > 1 && g.OneIn(2))
        Delete(on, place, (place == Member::Place::Root ? "R" : "H") + std::to_string(g.Below(count - 1)), members);
    }
    // A nested object on Holder, its members set.
    com::Variant added;
    ASSERT_EQ(
        Call(holder->pdispVal, "addproperty", DISPATCH_METHOD, {com::Variant("Child"), com::Variant("Inner")}, &added),
        S_OK);
    com::Variant child;
    ASSERT_EQ(Call(holder->pdispVal, "Child", DISPATCH_PROPERTYGET, {}, &child), S_OK);
    ASSERT_EQ(child.Type(), VT_DISPATCH);
    // A member of the base type deleted: its link in Holder goes with it.
    std::size_t innerDeleted = innerKinds_.size();
    if (innerKinds_.size() > 1 && g.OneIn(3)) {
      innerDeleted = static_cast<std::size_t>(g.Below(static_cast<int>(innerKinds_.size()) - 1));
      Delete(inner.Get(), Member::Place::Child, "In" + std::to_string(innerDeleted), members);
    }
    for (std::size_t i = 0; i < innerKinds_.size(); ++i)
      if (i != innerDeleted && g.OneIn(2))
        put(child->pdispVal, Member::Place::Child, "In" + std::to_string(i), *innerKinds_[i]);
    // An array on the root of one kind (a kind of simple values), a few elements.
    const Kind& kind = kKinds[g.Below(static_cast<int>(std::size(kKinds)) - 1)];
    ASSERT_EQ(
        Call(root.Get(), "AddArrayType", DISPATCH_METHOD, {com::Variant("Many"), com::Variant(kind.name)}, nullptr),
        S_OK);
    ASSERT_EQ(Call(root.Get(), "addproperty", DISPATCH_METHOD, {com::Variant("List"), com::Variant("Many")}, &added),
              S_OK);
    com::Variant list;
    ASSERT_EQ(Call(root.Get(), "List", DISPATCH_PROPERTYGET, {}, &list), S_OK);
    ASSERT_EQ(list.Type(), VT_DISPATCH);
    const int elements = g.Below(4);
    for (int i = 1; i <= elements; ++i) {
      com::Variant index;
      ASSERT_EQ(Call(list->pdispVal, "Add", DISPATCH_METHOD, {}, &index), S_OK);
      // An element is one line of the text form, whatever its kind: a long string element with a
      // line end is refused by the text save with a message (no element is written as a block).
      com::Variant value = std::string(kind.name) == "LongString" ? com::Variant(g.Line()) : kind.make(g);
      ASSERT_EQ(Call(list->pdispVal, "Item", DISPATCH_PROPERTYPUT, {com::Variant(i), value}, nullptr), S_OK)
          << Describe(value);
      com::Variant back;
      ASSERT_EQ(Call(list->pdispVal, "Item", DISPATCH_PROPERTYGET, {com::Variant(i)}, &back), S_OK);
      Member m{Member::Place::Element, "List", i, back, {}};
      if (value.Type() == VT_BSTR) m.put = value;
      members->push_back(std::move(m));
    }
    listCount_ = elements;
    ids_ = DocumentIds(doc);
    rootIds_.clear();
    for (const Member& m : *members)
      if (m.place == Member::Place::Root) rootIds_[m.name] = IdOfName(root.Get(), m.name);
  }

  // Deletes the member `name` of `on` and forgets what was put into it.
  void Delete(IDispatch* on, Member::Place place, const std::string& name, std::vector<Member>* members) {
    ASSERT_EQ(Call(on, "deleteproperty", DISPATCH_METHOD, {com::Variant(name)}, nullptr), S_OK) << name;
    std::erase_if(*members, [&](const Member& m) { return m.place == place && m.name == name; });
  }

  // Opens `file` and compares every member with what was put.
  void Check(const std::string& file, Form form, const std::vector<Member>& members, const std::string& what) {
    SCOPED_TRACE(what);
    com::ComPtr<IFType> type;
    const HRESULT hr = ovobj::ovOpenRoot(file.c_str(), IID_IFType, reinterpret_cast<void**>(type.GetAddressOf()));
    ASSERT_EQ(hr, S_OK) << ::testing::PrintToString(sink_.messages);
    FRootObjectType* doc = AsRoot(type.Get());
    ASSERT_TRUE(doc);
    // Closed on every way out, so that the next open finds no running document of the name.
    struct Closer {
      FRootObjectType* doc;
      ~Closer() {
        doc->RevokeFromROT(1);
        doc->Close();
      }
    } closer{doc};
    com::ComPtr<IDispatch> root;
    ASSERT_EQ(doc->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(root.GetAddressOf())), S_OK);
    com::ComPtr<IDispatch> holder = TypeObject(doc, "Holder");
    ASSERT_TRUE(holder);
    // Every member keeps its number, automation id and key.
    const std::map<std::string, std::string> ids = DocumentIds(doc);
    for (const auto& [owner, want] : ids_) EXPECT_EQ(ids.at(owner), want) << "the member ids of " << owner;
    for (const auto& [name, id] : rootIds_)
      EXPECT_EQ(IdOfName(root.Get(), name), id) << "the automation id of " << name;
    com::Variant child, list;
    ASSERT_EQ(Call(holder.Get(), "Child", DISPATCH_PROPERTYGET, {}, &child), S_OK);
    ASSERT_EQ(child.Type(), VT_DISPATCH);
    ASSERT_EQ(Call(root.Get(), "List", DISPATCH_PROPERTYGET, {}, &list), S_OK);
    ASSERT_EQ(list.Type(), VT_DISPATCH);
    com::Variant count;
    ASSERT_EQ(Call(list->pdispVal, "Count", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &count), S_OK);
    EXPECT_EQ(count->lVal, listCount_);
    for (const Member& m : members) {
      com::Variant got;
      HRESULT read = E_FAIL;
      switch (m.place) {
        case Member::Place::Root:
          read = Call(root.Get(), m.name, DISPATCH_PROPERTYGET, {}, &got);
          break;
        case Member::Place::Holder:
          read = Call(holder.Get(), m.name, DISPATCH_PROPERTYGET, {}, &got);
          break;
        case Member::Place::Child:
          read = Call(child->pdispVal, m.name, DISPATCH_PROPERTYGET, {}, &got);
          break;
        case Member::Place::Element:
          read = Call(list->pdispVal, "Item", DISPATCH_PROPERTYGET, {com::Variant(m.element)}, &got);
          break;
      }
      ASSERT_EQ(read, S_OK) << m.name;
      // A text must come back as it was put; a variant as its form keeps it; any other value as it
      // read after the put.
      const com::Variant want = m.variant ? (form == Form::Text ? VariantAfterText(m.value) : com::Variant())
                                : m.put.Type() == VT_BSTR ? m.put
                                                          : m.value;
      EXPECT_TRUE(Same(got, want)) << m.name << "[" << m.element << "]: " << Describe(want) << " came back as "
                                   << Describe(got);
    }
  }

  // One document through every form.
  void RoundTrip(unsigned seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator g(seed);
    innerKinds_.clear();
    FRootObjectType* doc = nullptr;
    std::vector<Member> members;
    Make(g, &doc, &members);
    com::ComPtr<FRootObjectType> holdDoc;
    holdDoc.Attach(doc);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string dtl = Path("doc.dtl"), dtx = Path("doc.dtx"), dtx2 = Path("conv.dtx"), dtl2 = Path("conv.dtl");
    ASSERT_EQ(doc->SaveFile(dtl.c_str(), FALSE), S_OK) << ::testing::PrintToString(sink_.messages);
    ASSERT_EQ(doc->SaveFile(dtx.c_str(), FALSE), S_OK) << ::testing::PrintToString(sink_.messages);
    doc->Close();
    holdDoc = nullptr;
    Check(dtl, Form::Binary, members, "dtl");
    Check(dtx, Form::Text, members, "dtx");
    // .dtl -> .dtx -> .dtl
    for (const auto& [from, to] : {std::pair{dtl, dtx2}, std::pair{dtx2, dtl2}}) {
      com::ComPtr<IFType> type;
      ASSERT_EQ(ovobj::ovOpenRoot(from.c_str(), IID_IFType, reinterpret_cast<void**>(type.GetAddressOf())), S_OK);
      FRootObjectType* opened = AsRoot(type.Get());
      ASSERT_EQ(opened->SaveFile(to.c_str(), FALSE), S_OK) << ::testing::PrintToString(sink_.messages);
      opened->RevokeFromROT(1);
      opened->Close();
    }
    Check(dtl2, Form::Binary, members, "dtl -> dtx -> dtl");
  }

  testing::Sink sink_;
  std::optional<qm::testing::TempFolder> folder_;
  fs::path dir_;
  std::vector<const Kind*> innerKinds_;
  LONG listCount_ = 0;
  std::map<std::string, std::string> ids_;  // the member ids of the document as made
  std::map<std::string, DISPID> rootIds_;   // the automation ids of the document's own members
};

// The sanitized builds run several times slower: they make fewer documents by default.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr unsigned kDefaultDocuments = 100;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr unsigned kDefaultDocuments = 100;
#else
constexpr unsigned kDefaultDocuments = 500;
#endif
#else
constexpr unsigned kDefaultDocuments = 500;
#endif

TEST_F(DocumentRoundTrip, RandomDocumentsComeBackMemberByMember) {
  const char* count = std::getenv("QM_ROUNDTRIP_DOCUMENTS");
  const char* first = std::getenv("QM_ROUNDTRIP_SEED");
  const unsigned documents = count ? static_cast<unsigned>(std::strtoul(count, nullptr, 10)) : kDefaultDocuments;
  const unsigned seed = first ? static_cast<unsigned>(std::strtoul(first, nullptr, 10)) : 20261215;
  for (unsigned i = 0; i < documents && !::testing::Test::HasFailure(); ++i) RoundTrip(seed + i);
}

}  // namespace
}  // namespace qm::objdb::engine
