// A document's properties keep their order and their member ids through both file forms: a type's
// own property (made with the type) stands where it was made among the others, on the document and
// inside a user type, after the first text save as after a binary one; a member made after a
// deleted one keeps its number and key.
#include "objdb/engine/internal/documents/root.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/tools/dump.h"
#include "objdb/tools/process_kinds.h"
#include "objdb/tools/tests/message_sink.h"
#include "platform/com/variant/variant.h"
#include "platform/testing/call_by_name.h"
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qm::objdb::engine {
namespace {

HRESULT Call(IDispatch* on, const std::string& name, WORD flags, const std::vector<com::Variant>& args,
             com::Variant* result = nullptr) {
  return ::qm::testing::CallByName(on, name, flags, args, result ? result->Get() : nullptr);
}

class MemberOrderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const qm::testing::RegistryStore registry("member_order_test_registry");
    ASSERT_EQ(tools::RegisterProcessKinds(), S_OK);
  }
  void SetUp() override { folder_.emplace("member_order_test"); }
  void TearDown() override {
    Close();
    folder_.reset();
  }
  void Close() {
    dispatch_ = nullptr;
    if (doc_) {
      doc_->RevokeFromROT(1);
      doc_->Close();
    }
    doc_ = nullptr;
  }
  void New() {
    com::ComPtr<IFType> type;
    ASSERT_EQ(CreateRootObject(nullptr, IID_IFType, reinterpret_cast<void**>(type.GetAddressOf())), S_OK);
    doc_ = com::ComPtr<FRootObjectType>(AsRoot(type.Get()));
    ASSERT_TRUE(doc_);
    ASSERT_EQ(doc_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch_.GetAddressOf())), S_OK);
    ASSERT_EQ(Call(dispatch_.Get(), "Initialize", DISPATCH_METHOD, {com::Variant(1)}), S_OK);
  }
  void Open(const std::string& path) {
    Close();
    com::ComPtr<IUnknown> opened;
    ASSERT_EQ(ovobj::ovOpenRoot(path.c_str(), IID_IUnknown, reinterpret_cast<void**>(opened.GetAddressOf())), S_OK)
        << path;
    doc_ = com::ComPtr<FRootObjectType>(AsRoot(opened.Get()));
    ASSERT_TRUE(doc_);
    ASSERT_EQ(doc_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch_.GetAddressOf())), S_OK);
  }
  void Save(const std::string& path) {
    com::Variant saved;
    ASSERT_EQ(Call(dispatch_.Get(), "save", DISPATCH_METHOD, {com::Variant(path.c_str())}, &saved), S_OK);
    ASSERT_FALSE(saved.Type() == VT_BOOL && saved->boolVal != VARIANT_TRUE) << path;
  }
  std::string Dump() { return tools::DumpDocument(static_cast<IFType*>(doc_.Get())); }

  testing::Sink sink_;
  std::optional<qm::testing::TempFolder> folder_;
  com::ComPtr<FRootObjectType> doc_;
  com::ComPtr<IDispatch> dispatch_;
};

TEST_F(MemberOrderTest, ATypesOwnPropertyKeepsItsPlaceThroughBothFileForms) {
  New();
  // The document: I, then the type Row (and its own property Row). Inside the user type Outer: X,
  // then the type Inner, then Y.
  ASSERT_EQ(Call(dispatch_.Get(), "addproperty", DISPATCH_METHOD, {com::Variant("I"), com::Variant("Integer")}), S_OK);
  ASSERT_EQ(
      Call(dispatch_.Get(), "AddType", DISPATCH_METHOD, {com::Variant("Row"), com::Variant("CLSID_ParamObjType")}),
      S_OK);
  com::Variant outer;
  ASSERT_EQ(Call(dispatch_.Get(), "AddType", DISPATCH_METHOD,
                 {com::Variant("Outer"), com::Variant("CLSID_ParamObjType")}, &outer),
            S_OK);
  ASSERT_EQ(outer.Type(), VT_DISPATCH);
  ASSERT_EQ(Call(outer->pdispVal, "addproperty", DISPATCH_METHOD, {com::Variant("X"), com::Variant("Integer")}), S_OK);
  ASSERT_EQ(
      Call(outer->pdispVal, "AddType", DISPATCH_METHOD, {com::Variant("Inner"), com::Variant("CLSID_ParamObjType")}),
      S_OK);
  ASSERT_EQ(Call(outer->pdispVal, "addproperty", DISPATCH_METHOD, {com::Variant("Y"), com::Variant("String")}), S_OK);
  outer.Clear();
  ASSERT_EQ(Call(dispatch_.Get(), "I", DISPATCH_PROPERTYPUT, {com::Variant(7)}), S_OK);
  const std::string made = Dump();
  ASSERT_LT(made.find(" I : Integer"), made.find(" Row : Row"));
  ASSERT_LT(made.find(" X : Integer"), made.find(" Inner : Inner"));

  // Saved .dtl then .dtx (the first text save), each opened, and the text saved again.
  const std::string binary = folder_->file("order.dtl");
  const std::string text = folder_->file("order.dtx");
  const std::string again = folder_->file("again.dtx");
  Save(binary);
  Save(text);
  for (const std::string& path : {binary, text}) {
    SCOPED_TRACE(path);
    Open(path);
    EXPECT_EQ(Dump(), made);
  }
  Save(again);
  Open(again);
  EXPECT_EQ(Dump(), made);
}

TEST_F(MemberOrderTest, AMemberMadeAfterADeletedOneKeepsItsIdThroughBothFileForms) {
  New();
  // A, B, C on the document and inside a user type, C given a value, then B deleted: C keeps the
  // number and key it was made with (its place after B's).
  com::Variant person;
  ASSERT_EQ(Call(dispatch_.Get(), "AddType", DISPATCH_METHOD,
                 {com::Variant("Person"), com::Variant("CLSID_ParamObjType")}, &person),
            S_OK);
  ASSERT_EQ(person.Type(), VT_DISPATCH);
  for (IDispatch* on : {dispatch_.Get(), person->pdispVal}) {
    for (const char* name : {"A", "B", "C"})
      ASSERT_EQ(Call(on, "addproperty", DISPATCH_METHOD, {com::Variant(name), com::Variant("String")}), S_OK) << name;
    ASSERT_EQ(Call(on, "C", DISPATCH_PROPERTYPUT, {com::Variant("c")}), S_OK);
  }
  DISPID idOfC = 0;
  {
    const std::u16string name = u"C";
    LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
    ASSERT_EQ(dispatch_->GetIDsOfNames(IID_NULL, names, 1, 0, &idOfC), S_OK);
  }
  for (IDispatch* on : {dispatch_.Get(), person->pdispVal})
    ASSERT_EQ(Call(on, "deleteproperty", DISPATCH_METHOD, {com::Variant("B")}), S_OK);
  person.Clear();
  const std::string made = Dump();
  ASSERT_EQ(made.find(" B : String"), std::string::npos);

  // .dtl, .dtx, and the text saved again from the text and turned back into .dtl.
  const std::string binary = folder_->file("ids.dtl"), text = folder_->file("ids.dtx");
  const std::string again = folder_->file("again.dtx"), back = folder_->file("back.dtl");
  Save(binary);
  Save(text);
  Open(text);
  Save(again);
  Open(again);
  Save(back);
  for (const std::string& path : {binary, text, again, back}) {
    SCOPED_TRACE(path);
    Open(path);
    EXPECT_EQ(Dump(), made);
    const std::u16string name = u"C";
    LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
    DISPID id = 0;
    ASSERT_EQ(dispatch_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, idOfC);
    com::Variant value;
    ASSERT_EQ(Call(dispatch_.Get(), "C", DISPATCH_PROPERTYGET, {}, &value), S_OK);
    EXPECT_EQ(value.Type(), VT_BSTR);
  }
  // Made after it, a member takes the key after C's, in every form (the next key is kept too).
  Open(text);
  ASSERT_EQ(Call(dispatch_.Get(), "addproperty", DISPATCH_METHOD, {com::Variant("D"), com::Variant("String")}), S_OK);
  const std::string fromText = Dump();
  Open(binary);
  ASSERT_EQ(Call(dispatch_.Get(), "addproperty", DISPATCH_METHOD, {com::Variant("D"), com::Variant("String")}), S_OK);
  EXPECT_EQ(Dump(), fromText);
}

}  // namespace
}  // namespace qm::objdb::engine
