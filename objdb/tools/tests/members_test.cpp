// Array members in a real document: the system types a new document gets, a member pointed at a
// string array by its path and naming one element, its automation members, its path steps, the
// member dialog and in-place list as presenters, and the member surviving .dtl and .dtx files.
#include "objdb/engine/engine_dialogs.h"
#include "objdb/engine/internal/documents/root.h"
#include "objdb/engine/internal/kinds/kinds_member.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_desc_record.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/engine/messages.h"
#include "objdb/engine/view_services.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/ids.h"
#include "objdb/tools/process_kinds.h"
#include "objdb/tools/tests/message_sink.h"
#include "platform/com/core/bstr.h"
#include "platform/com/runtime/moniker.h"
#include "platform/com/variant/variant.h"
#include "platform/testing/call_by_name.h"
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::objdb::engine {
namespace {

namespace fs = std::filesystem;

using testing::Sink;

// Drives one array member from three sides: automation calls on a live document, the dialog and
// in-place list built directly on the engine's objects, and files opened again. Most cases start
// from Build, which makes the array and points the member at it, then change the member and read
// it back through the document. The presenters get their stack and item from WithMemberItem, and
// the engine's messages collect in the sink. The interface pointers must be dropped before the
// document is closed, which TearDown and the file case both do.
constexpr WORD kCall = DISPATCH_METHOD | DISPATCH_PROPERTYGET;

using ::qm::testing::CallByName;

// The conversion's result is dropped, so callers judge by the text alone; an empty text need not
// mean that the value was an empty string.
std::string Utf8(const com::Variant& v) {
  std::string out;
  (void)v.ToUtf8(&out);
  return out;
}

class MemberTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Being a local static, the store exists before the kinds are registered and lasts until the
    // process ends, beyond the last case of the suite.
    static const qm::testing::RegistryStore registry("members_test_registry");
    ASSERT_EQ(tools::RegisterProcessKinds(), S_OK);
  }
  // A failed assertion here leaves the later members null and skips the test body, but TearDown
  // still runs and has to cope with that.
  void SetUp() override {
    folder_.emplace("members_test");
    dir_ = folder_->path();
    com::ComPtr<IFType> type;
    ASSERT_EQ(CreateRootObject(nullptr, IID_IFType, reinterpret_cast<void**>(type.GetAddressOf())), S_OK);
    // The same object is held twice: doc_ as the engine's class, for its palette, folder and
    // stack, and dispatch_ as a script would see it.
    doc_ = com::ComPtr<FRootObjectType>(AsRoot(type.Get()));
    ASSERT_TRUE(doc_);
    ASSERT_EQ(doc_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch_.GetAddressOf())), S_OK);
    // The type names that Build uses, String and ArrayMember, can be found only once this call has
    // filled the palette.
    ASSERT_EQ(CallByName(dispatch_.Get(), "Initialize", DISPATCH_METHOD, {com::Variant(1)}, nullptr), S_OK);
  }
  void TearDown() override {
    GetHeadlessViewServices().SetDialogScript(nullptr);
    member_ = nullptr;
    list_ = nullptr;
    dispatch_ = nullptr;
    // Null when SetUp stopped early, and also after the file case, which closes the document
    // itself before it reads the files.
    if (doc_) {
      doc_->RevokeFromROT(1);
      doc_->Close();
    }
    doc_ = nullptr;
    // The folder goes last, when the document that may have saved into it is closed.
    folder_.reset();
  }

  // The document's string array "List" (Ann, Bob, Cy) and the array member "Pick" pointed at it.
  void Build() {
    // Names has to exist before List is declared with it, because addproperty looks the type up by
    // its name.
    com::Variant made;
    ASSERT_EQ(CallByName(dispatch_.Get(), "AddArrayType", DISPATCH_METHOD,
                         {com::Variant("Names"), com::Variant("String")}, made.Get()),
              S_OK);
    ASSERT_EQ(CallByName(dispatch_.Get(), "addproperty", DISPATCH_METHOD, {com::Variant("List"), com::Variant("Names")},
                         nullptr),
              S_OK);
    ASSERT_EQ(CallByName(dispatch_.Get(), "addproperty", DISPATCH_METHOD,
                         {com::Variant("Pick"), com::Variant("ArrayMember")}, nullptr),
              S_OK);
    com::Variant list;
    ASSERT_EQ(CallByName(dispatch_.Get(), "List", kCall, {}, list.Get()), S_OK);
    ASSERT_EQ(list.Type(), VT_DISPATCH);
    list_ = com::ComPtr<IDispatch>(list->pdispVal);
    // Add makes the element and Item then fills it, counting from one: ++n gives 1 for Ann, 2 for
    // Bob and 3 for Cy. The presenters' Select counts from zero instead.
    int n = 0;
    for (const char* name : {"Ann", "Bob", "Cy"}) {
      com::Variant index;
      ASSERT_EQ(CallByName(list_.Get(), "Add", DISPATCH_METHOD, {}, index.Get()), S_OK);
      ASSERT_EQ(CallByName(list_.Get(), "Item", DISPATCH_PROPERTYPUT, {com::Variant(++n), com::Variant(name)}, nullptr),
                S_OK)
          << name;
    }
    member_ = Member();
    ASSERT_TRUE(member_);
    // A stored path answers S_FALSE, which is a success code but not S_OK, so the puts of
    // PathToArray in these cases compare with S_FALSE exactly.
    ASSERT_EQ(CallByName(member_.Get(), "PathToArray", DISPATCH_PROPERTYPUT, {com::Variant("List")}, nullptr), S_FALSE);
  }
  // Reads the member from the document anew, so a case sees its state after a put. It uses EXPECT
  // because gtest's ASSERT macros need a function returning void; a caller that can't go on
  // without the member checks for null itself.
  com::ComPtr<IDispatch> Member() {
    com::Variant got;
    EXPECT_EQ(CallByName(dispatch_.Get(), "Pick", kCall, {}, got.Get()), S_OK);
    if (got.Type() != VT_DISPATCH) return nullptr;
    return com::ComPtr<IDispatch>(got->pdispVal);
  }
  // Puts to the document's property, not to the member object: this sets the text that names the
  // element and leaves the path alone. The result is returned because the caller decides what to
  // expect.
  HRESULT SetPick(const char* text) {
    return CallByName(dispatch_.Get(), "Pick", DISPATCH_PROPERTYPUT, {com::Variant(text)}, nullptr);
  }
  // A failed read is recorded as a test failure but does not stop the case; the text returned is
  // then made from whatever the variant holds.
  std::string Get(IDispatch* on, const char* name) {
    com::Variant got;
    EXPECT_EQ(CallByName(on, name, kCall, {}, got.Get()), S_OK) << name;
    return Utf8(got);
  }
  // The member property and its type, for the presenters.
  FArrayMemberType* MemberType() {
    // The record is released on return while the bare type pointer goes on being used, so the
    // pointer is good only as long as the document keeps the type.
    com::ComPtr<IFTypeDescRecord> record;
    EXPECT_EQ(doc_->OwnPalette()->FindType("ArrayMember", &record), S_OK);
    return record ? dynamic_cast<FArrayMemberType*>(record->GetType()) : nullptr;
  }
  // Runs `dialog` with the document's root stack and the member's item.
  template <class Run>
  void WithMemberItem(Run run) {
    // An assertion that fails in this function returns from it alone: run is not called and the
    // calling case carries on. One that fails inside run leaves only the lambda, so the value is
    // still released below.
    PropertyFolder* folder = doc_->Folder();
    ASSERT_NE(folder, nullptr);
    IFPropertyDesc* pick = folder->GetAt(folder->FindByName("Pick"));
    ASSERT_NE(pick, nullptr);
    OvStack* stack = doc_->OwnStack();
    OvValue value = 0;
    ASSERT_EQ(pick->GetValue(stack, &value, -1, 0), S_OK);
    // The item repeats the -1 and 0 given to GetValue, so that it describes the value just read.
    // It lives on this stack frame; a presenter built on it must be gone when run returns.
    OvStackItem item{pick, value, -1, 0, 0};
    run(stack, &item);
    pick->ReleaseValue(stack, value);
  }

  // Declared first, so it is destroyed last: a message posted while the pointers below are being
  // released still finds its sink.
  Sink sink;
  std::optional<qm::testing::TempFolder> folder_;
  fs::path dir_;
  com::ComPtr<FRootObjectType> doc_;
  com::ComPtr<IDispatch> dispatch_, list_, member_;
};

// The table is in palette order, so the case checks the order of the types as well as their names
// and kinds.
TEST_F(MemberTest, InitializeMakesTheNineteenSystemTypes) {
  struct Expected {
    const char* name;
    int kind;
  } expected[] = {{"Integer", 1},   {"Single", 2},      {"Double", 3},          {"Boolean", 20},
                  {"String", 4},    {"LongString", 26}, {"File", 37},           {"PathToProperty", 19},
                  {"AnyType", 23},  {"DateTime", 27},   {"Currency", 28},       {"Variant", 8},
                  {"OleType", 35},  {"OleObject", 36},  {"Method", 39},         {"ArrayMember", 40},
                  {"Database", 44}, {"RecordSet", 43},  {"RecordSetMember", 42}};
  FTypePalette* palette = AsTypePalette(doc_->OwnPalette());
  ASSERT_NE(palette, nullptr);
  std::vector<std::string> names;
  // Slots may be empty, so the types are counted from the records found and not from SlotCount.
  // rfind with position 0 matches at the start alone, which makes the test one for a prefix.
  for (std::size_t i = 0; i < palette->SlotCount(); ++i)
    if (FTypeDescRecord* record = palette->Slot(i))
      // The record set's two enumerations come with it; they are no system types of their own.
      if (std::string(record->GetName()).rfind("rsOpen", 0) != 0) names.emplace_back(record->GetName());
  // Has to be an ASSERT: the loop below indexes names up to 18.
  ASSERT_EQ(names.size(), 19u) << ::testing::PrintToString(names);
  for (std::size_t i = 0; i < 19; ++i) {
    EXPECT_EQ(names[i], expected[i].name) << i;
    com::ComPtr<IFTypeDescRecord> record;
    ASSERT_EQ(palette->FindType(expected[i].name, &record), S_OK) << expected[i].name;
    CLSID clsid{};
    ASSERT_EQ(record->GetType()->GetClassID(&clsid), S_OK);
    EXPECT_EQ(OvKindOf(clsid), expected[i].kind) << expected[i].name;
  }
  // The member kinds: System types that take parameters, each with its path property.
  for (const char* name : {"ArrayMember", "RecordSetMember"}) {
    com::ComPtr<IFTypeDescRecord> record;
    ASSERT_EQ(palette->FindType(name, &record), S_OK);
    const DWORD flags = record->GetType()->GetFlags();
    // Masked first, so the two flags must both be set while other flags of the type don't matter;
    // the path property's flags are tested the same way below.
    EXPECT_EQ(flags & (OvTypeFlags::System | OvTypeFlags::Parameter), OvTypeFlags::System | OvTypeFlags::Parameter)
        << name;
    PropertyFolder* folder = AsTypeBase(record->GetType())->Folder();
    ASSERT_NE(folder, nullptr) << name;
    ASSERT_EQ(folder->GetCount(), 1) << name;
    IFPropertyDesc* path = folder->GetAt(0);
    EXPECT_STREQ(path->GetName(), std::string(name) == "ArrayMember" ? "PathToArray" : "PathToRecSet");
    EXPECT_EQ(path->GetFlags() & 0x400020u, 0x400020u) << name;
    EXPECT_STREQ(path->GetType()->GetTypeName(), "String");
    DWORD cType = 0;
    // The number starts at 0, so a call that leaves it untouched fails the comparison with
    // SQL_C_CHAR, which is 1 in ODBC.
    record->GetType()->GetReserved(&cType);
    EXPECT_EQ(cType, 1u) << "SQL_C_CHAR";
  }
}

TEST_F(MemberTest, TheMemberNamesAnElementThroughItsPath) {
  Build();
  ASSERT_EQ(SetPick("Bob"), S_OK);
  member_ = Member();
  EXPECT_EQ(Get(member_.Get(), "PathToArray"), "List");
  com::Variant value;
  // A name the element does not know (a string element has no members) is E_FAIL.
  EXPECT_EQ(CallByName(member_.Get(), "Length", kCall, {}, value.Get()), E_FAIL);
  // The element's text is the member's default value, which has no name to call it by, so it is
  // read with DISPID_VALUE and an empty argument list.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ASSERT_EQ(member_->Invoke(DISPID_VALUE, IID_NULL, 0, kCall, &none, value.Get(), nullptr, nullptr), S_OK);
  EXPECT_EQ(Utf8(value), "Bob");
  // Array is the array at the path.
  com::Variant array;
  ASSERT_EQ(CallByName(member_.Get(), "Array", kCall, {}, array.Get()), S_OK);
  ASSERT_EQ(array.Type(), VT_DISPATCH);
  // Count is a number; Get turns it into text, hence the quoted 3.
  EXPECT_EQ(Get(array->pdispVal, "Count"), "3");
  // A put of a number is refused; two arguments are E_INVALIDARG.
  EXPECT_EQ(CallByName(dispatch_.Get(), "Pick", DISPATCH_PROPERTYPUT, {com::Variant(5)}, nullptr), E_FAIL);
  // The refused number must not have disturbed the path.
  EXPECT_EQ(Get(Member().Get(), "PathToArray"), "List");
  // Other member kinds are refused on the type.
  EXPECT_EQ(CallByName(member_.Get(), "Array", DISPATCH_PROPERTYPUT, {com::Variant("x")}, nullptr), E_FAIL);
  // A path step "Index" after the member stays at the member; PathToArray steps to the path.
  com::Variant at;
  ASSERT_EQ(CallByName(dispatch_.Get(), "Path", kCall, {com::Variant("Pick.Index")}, at.Get()), S_OK);
  EXPECT_EQ(Utf8(at), "Bob");
  com::Variant path;
  ASSERT_EQ(CallByName(dispatch_.Get(), "Path", kCall, {com::Variant("Pick.PathToArray")}, path.Get()), S_OK);
  EXPECT_EQ(Utf8(path), "List");
}

// A script passes a variable as a VARIANT by reference holding the string, a literal as the string
// itself: the member's text members take both, and a string by reference; a number is refused in
// every form.
TEST_F(MemberTest, TextMembersTakeAScriptsVariableAsTheLiteral) {
  Build();
  com::Variant list("List"), bob("Bob"), five(5);
  com::Bstr bobText(std::u16string_view(u"Bob"));
  // A string by reference is a pointer to a BSTR variable, so the pointer needs a variable of its
  // own; bobText keeps owning the characters.
  BSTR bobBstr = bobText.Get();
  // Takes the variant by reference because the result points into it: a copy would be gone on
  // return. The variables list, bob and five therefore have to outlive the forms made from them.
  auto byRef = [](com::Variant& held) {
    com::Variant ref;
    ref->vt = VT_VARIANT | VT_BYREF;
    ref->pvarVal = held.Get();
    return ref;
  };
  com::Variant bstrRef;
  bstrRef->vt = VT_BSTR | VT_BYREF;
  bstrRef->pbstrVal = &bobBstr;
  const struct {
    const char* form;
    com::Variant path, pick;
  } forms[] = {
      {"a literal", com::Variant("List"), com::Variant("Bob")},
      {"a variable", byRef(list), byRef(bob)},
      {"a string by reference", com::Variant("List"), bstrRef},
  };
  for (const auto& f : forms) {
    // Set back to Ann before each form, so that reading Bob at the end proves this form's put and
    // not the one before.
    ASSERT_EQ(SetPick("Ann"), S_OK) << f.form;
    com::ComPtr<IDispatch> member = Member();
    ASSERT_TRUE(member);
    EXPECT_EQ(CallByName(member.Get(), "PathToArray", DISPATCH_PROPERTYPUT, {f.path}, nullptr), S_FALSE) << f.form;
    EXPECT_EQ(CallByName(dispatch_.Get(), "Pick", DISPATCH_PROPERTYPUT, {f.pick}, nullptr), S_OK) << f.form;
    com::Variant value;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    ASSERT_EQ(Member()->Invoke(DISPID_VALUE, IID_NULL, 0, kCall, &none, value.Get(), nullptr, nullptr), S_OK);
    EXPECT_EQ(Utf8(value), "Bob") << f.form;
  }
  EXPECT_EQ(CallByName(dispatch_.Get(), "Pick", DISPATCH_PROPERTYPUT, {byRef(five)}, nullptr), E_FAIL);
  EXPECT_EQ(CallByName(Member().Get(), "PathToArray", DISPATCH_PROPERTYPUT, {byRef(five)}, nullptr), E_FAIL);
}

TEST_F(MemberTest, AnEmptyPathOrValueIsReportedWithTheMembersName) {
  Build();
  // An empty path is accepted when put; the failure comes later, when Object has to find the
  // element. Pick is given a text next, so that only the path is at fault.
  ASSERT_EQ(CallByName(member_.Get(), "PathToArray", DISPATCH_PROPERTYPUT, {com::Variant("")}, nullptr), S_FALSE);
  ASSERT_EQ(SetPick("Bob"), S_OK);
  sink.messages.clear();
  com::Variant object;
  EXPECT_EQ(CallByName(Member().Get(), "Object", kCall, {}, object.Get()), E_FAIL);
  ASSERT_FALSE(sink.messages.empty());
  EXPECT_EQ(sink.messages.back(), "Path for Pick is empty");
  ASSERT_EQ(CallByName(Member().Get(), "PathToArray", DISPATCH_PROPERTYPUT, {com::Variant("List")}, nullptr), S_FALSE);
  ASSERT_EQ(SetPick(""), S_OK);
  EXPECT_EQ(CallByName(Member().Get(), "Object", kCall, {}, object.Get()), E_FAIL);
  // No clearing is needed before this one: the text differs from the first message, so the earlier
  // one could not pass for it.
  EXPECT_EQ(sink.messages.back(), "Value for Pick has not been specified");
}

TEST_F(MemberTest, TheMemberAndItsPathSurviveBothFileKinds) {
  Build();
  // An identifier with an apostrophe and blanks is one line of text.
  ASSERT_EQ(SetPick("O'Neil Jr"), S_OK);
  // One live document writes both forms in turn, before it is closed.
  const char* const files[] = {"member.dtl", "member.dtx"};
  for (const char* name : files) {
    const std::string file = (dir_ / name).string();
    ASSERT_EQ(CallByName(dispatch_.Get(), "save", DISPATCH_METHOD, {com::Variant(file.c_str())}, nullptr), S_OK)
        << name;
  }
  // Read back by fresh documents, not by the one that wrote them.
  member_ = nullptr;
  // With doc_ left null, TearDown has nothing more to close.
  list_ = nullptr;
  dispatch_ = nullptr;
  doc_->RevokeFromROT(1);
  doc_->Close();
  doc_ = nullptr;
  for (const char* name : files) {
    const std::string file = (dir_ / name).string();
    com::ComPtr<IDispatch> reopened;
    ASSERT_EQ(ovobj::ovOpenRoot(file.c_str(), IID_IDispatch, reinterpret_cast<void**>(reopened.GetAddressOf())), S_OK)
        << name;
    com::Variant pick;
    ASSERT_EQ(CallByName(reopened.Get(), "Pick", kCall, {}, pick.Get()), S_OK) << name;
    ASSERT_EQ(pick.Type(), VT_DISPATCH) << name;
    EXPECT_EQ(Get(pick->pdispVal, "PathToArray"), "List") << name;
    com::Variant value;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    ASSERT_EQ(pick->pdispVal->Invoke(DISPID_VALUE, IID_NULL, 0, kCall, &none, value.Get(), nullptr, nullptr), S_OK);
    EXPECT_EQ(Utf8(value), "O'Neil Jr") << name;
    // Lets go of the member before its document is asked to close.
    pick = com::Variant();
    CallByName(reopened.Get(), "close", DISPATCH_METHOD, {}, nullptr);
  }
}

TEST_F(MemberTest, TheArrayDialogListsTheElementsAndStoresTheChosenOne) {
  Build();
  FArrayMemberType* type = MemberType();
  ASSERT_NE(type, nullptr);
  // The dialog is driven by its own methods, with Command standing for a button press.
  WithMemberItem([&](OvStack* stack, OvStackItem* item) {
    CArrayMemberDlg dialog(type, stack, item);
    dialog.Open();
    EXPECT_EQ(dialog.Text(CArrayMemberDlg::kPath), "List");
    ASSERT_EQ(dialog.Columns().size(), 2u);
    EXPECT_EQ(dialog.Columns()[0].title, "No.");
    EXPECT_EQ(dialog.Columns()[0].width, 30);
    EXPECT_EQ(dialog.Columns()[1].title, "String Elements");
    EXPECT_EQ(dialog.Columns()[1].width, 150);
    const std::vector<std::vector<std::string>> rows{{"1", "Ann"}, {"2", "Bob"}, {"3", "Cy"}};
    EXPECT_EQ(dialog.Rows(), rows);
    // OK with nothing selected changes nothing.
    dialog.Command(kIdOk);
    EXPECT_TRUE(dialog.Ended());
    EXPECT_TRUE(dialog.MessageBoxes().empty());
  });
  EXPECT_EQ(Get(Member().Get(), "PathToArray"), "List");
  // Build points the member at the array but names no element, so after an OK without a selection
  // the text is still empty.
  com::Variant value;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ASSERT_EQ(Member()->Invoke(DISPID_VALUE, IID_NULL, 0, kCall, &none, value.Get(), nullptr, nullptr), S_OK);
  EXPECT_EQ(Utf8(value), "");
  WithMemberItem([&](OvStack* stack, OvStackItem* item) {
    CArrayMemberDlg dialog(type, stack, item);
    dialog.Open();
    // Rows count from zero here: 2 is the third row, numbered 3, which holds Cy.
    dialog.Select(2);
    dialog.Command(kIdOk);
    EXPECT_EQ(dialog.Result(), kIdOk);
  });
  ASSERT_EQ(Member()->Invoke(DISPID_VALUE, IID_NULL, 0, kCall, &none, value.Get(), nullptr, nullptr), S_OK);
  EXPECT_EQ(Utf8(value), "Cy");
}

TEST_F(MemberTest, AnUnresolvablePathGivesTheMessageAndAnEmptyList) {
  Build();
  // A path that leads nowhere is stored like any other; it is resolved, and reported, when the
  // dialog fills its list.
  ASSERT_EQ(CallByName(member_.Get(), "PathToArray", DISPATCH_PROPERTYPUT, {com::Variant("Nowhere")}, nullptr),
            S_FALSE);
  sink.messages.clear();
  WithMemberItem([&](OvStack* stack, OvStackItem* item) {
    CArrayMemberDlg dialog(MemberType(), stack, item);
    dialog.Open();
    EXPECT_TRUE(dialog.Columns().empty());
    EXPECT_TRUE(dialog.Rows().empty());
    ASSERT_FALSE(sink.messages.empty());
    EXPECT_EQ(sink.messages.back(), "Unable to resolve path(Nowhere) specified path maybe incorrect");
    // Set stores the edit's path and fills again.
    dialog.SetText(CArrayMemberDlg::kPath, "List");
    dialog.Command(CArrayMemberDlg::kSet);
    EXPECT_EQ(dialog.Rows().size(), 3u);
  });
  // The dialog was never closed with OK, so the path can only have been stored by Set.
  EXPECT_EQ(Get(Member().Get(), "PathToArray"), "List");
}

TEST_F(MemberTest, TheInPlaceListSelectsTheCurrentTextAndStoresOnlyOnEnter) {
  Build();
  ASSERT_EQ(SetPick("bob"), S_OK);
  // The cell is 38 - 20 = 18 high and the open list is expected to be ten such rows high, so its
  // bottom is 20 + 180 = 200. The list receives the cell's address as a number, so the cell must
  // outlive it.
  const OvRect cell{10, 20, 110, 38};
  WithMemberItem([&](OvStack* stack, OvStackItem* item) {
    CMemberDropDown list(MemberType(), stack, item, reinterpret_cast<DWORD_PTR>(&cell), 77);
    list.Open();
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"Ann", "Bob", "Cy"}));
    EXPECT_EQ(list.Selected(), 1) << "compared without regard to case";
    EXPECT_EQ(list.Cell().bottom, 20 + 10 * 18);
    EXPECT_EQ(list.ControlId(), 77u);
    list.Select(0);
    list.Command(kIdCancel);  // Escape
  });
  com::Variant value;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ASSERT_EQ(Member()->Invoke(DISPID_VALUE, IID_NULL, 0, kCall, &none, value.Get(), nullptr, nullptr), S_OK);
  // Still in small letters: neither matching Bob on opening nor selecting Ann before Escape wrote
  // anything back.
  EXPECT_EQ(Utf8(value), "bob");
  WithMemberItem([&](OvStack* stack, OvStackItem* item) {
    CMemberDropDown list(MemberType(), stack, item, reinterpret_cast<DWORD_PTR>(&cell), 77);
    list.Open();
    list.Select(0);
    list.Command(kIdOk);  // Enter
  });
  ASSERT_EQ(Member()->Invoke(DISPID_VALUE, IID_NULL, 0, kCall, &none, value.Get(), nullptr, nullptr), S_OK);
  EXPECT_EQ(Utf8(value), "Ann");
}

}  // namespace
}  // namespace qm::objdb::engine
