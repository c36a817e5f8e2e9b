// Type ids of a document's own types as its members change the palette: a type's id is its palette
// slot, a new type takes the lowest free slot, a deleted type's slot is free for the next one, a
// rename keeps the id, and a saved document reads its types back under the ids they were saved with.
// Both the root's id look-up (kind 1) and the palette's answer, and each is the inverse of the
// look-up by id.
#include "objdb/tools/tests/root_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace qm::objdb::engine {
namespace {

class TypeIds : public RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    doc_ = NewDocument();
    ASSERT_TRUE(doc_);
    ASSERT_EQ(doc_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(members_.GetAddressOf())), S_OK);
  }
  void TearDown() override {
    members_ = nullptr;
    if (doc_) doc_->Close();
    doc_ = nullptr;
    RootTest::TearDown();
  }

  // A member call on the document that answers S_OK; its result.
  com::Variant Call(const char* name, std::initializer_list<com::Variant> args) {
    com::Variant result;
    EXPECT_EQ(CallByName(members_.Get(), name, DISPATCH_METHOD, args, result.Get()), S_OK) << name;
    return result;
  }
  static com::ComPtr<IFTypeDescRecord> Record(FRootObjectType* doc, const char* name) {
    com::ComPtr<IFTypeDescRecord> record;
    EXPECT_EQ(doc->OwnPalette()->FindType(name, &record), S_OK) << name;
    return record;
  }
  // The record's id by the root and by the palette, which must agree; 0 when neither knows it.
  static DWORD IdOf(FRootObjectType* doc, IFTypeDescRecord* record) {
    DWORD byRoot = 0, byPalette = 0;
    const bool rootKnows = SUCCEEDED(doc->DescToId(1, &byRoot, record, 0));
    const bool paletteKnows = SUCCEEDED(doc->OwnPalette()->DescToId(record, &byPalette));
    EXPECT_EQ(rootKnows, paletteKnows);
    EXPECT_EQ(byRoot, byPalette);
    return rootKnows ? byRoot : 0;
  }
  // The id of the named type, checked against the look-up by id.
  static DWORD IdOf(FRootObjectType* doc, const char* name) {
    com::ComPtr<IFTypeDescRecord> record = Record(doc, name);
    if (!record) return 0;
    const DWORD id = IdOf(doc, record.Get());
    EXPECT_NE(id, 0u) << name;
    com::ComPtr<IUnknown> back;
    EXPECT_EQ(doc->IdToDesc(1, back.GetAddressOf(), id), S_OK) << name;
    EXPECT_EQ(AsTypeDescRecord(back.Get()), AsTypeDescRecord(record.Get())) << name;
    return id;
  }

  com::ComPtr<FRootObjectType> doc_;
  com::ComPtr<IDispatch> members_;
};

TEST_F(TypeIds, FollowAddsDeletesAndRenames) {
  Call("AddType", {com::Variant("T0"), com::Variant("CLSID_ParamObjType")});
  const DWORD first = IdOf(doc_.Get(), "T0");
  for (int i = 1; i <= 3; ++i)
    Call("AddInheritedType",
         {com::Variant(("T" + std::to_string(i)).c_str()), com::Variant(("T" + std::to_string(i - 1)).c_str())});
  for (const char* name : {"A", "B", "C"}) Call("AddType", {com::Variant(name), com::Variant("CLSID_ParamObjType")});
  // Appended one after another: consecutive slots.
  const std::map<std::string, DWORD> added{{"T0", first},    {"T1", first + 1}, {"T2", first + 2}, {"T3", first + 3},
                                           {"A", first + 4}, {"B", first + 5},  {"C", first + 6}};
  for (const auto& [name, id] : added) EXPECT_EQ(IdOf(doc_.Get(), name.c_str()), id) << name;

  // A deleted type has no id; its slot is the lowest free one and goes to the next type, and the
  // others keep theirs.
  com::ComPtr<IFTypeDescRecord> b = Record(doc_.Get(), "B");
  ASSERT_TRUE(b);
  com::Variant deleted = Call("deletetype", {com::Variant("B")});
  ASSERT_EQ(deleted.Type(), VT_BOOL);
  EXPECT_EQ(deleted->boolVal, VARIANT_TRUE);
  EXPECT_EQ(IdOf(doc_.Get(), b.Get()), 0u);
  com::ComPtr<IUnknown> none;
  EXPECT_TRUE(FAILED(doc_->IdToDesc(1, none.GetAddressOf(), first + 5)));
  EXPECT_EQ(IdOf(doc_.Get(), "C"), first + 6);
  Call("AddType", {com::Variant("D"), com::Variant("CLSID_ParamObjType")});
  EXPECT_EQ(IdOf(doc_.Get(), "D"), first + 5);
  Call("AddType", {com::Variant("E"), com::Variant("CLSID_ParamObjType")});
  EXPECT_EQ(IdOf(doc_.Get(), "E"), first + 7);

  // Deleting the last type cuts the slots behind the last live one: its id is the next type's.
  deleted = Call("deletetype", {com::Variant("E")});
  ASSERT_EQ(deleted.Type(), VT_BOOL);
  EXPECT_EQ(deleted->boolVal, VARIANT_TRUE);
  Call("AddType", {com::Variant("F"), com::Variant("CLSID_ParamObjType")});
  EXPECT_EQ(IdOf(doc_.Get(), "F"), first + 7);

  // A renamed type keeps its id, under the new name only.
  com::ComPtr<IFTypeDescRecord> c = Record(doc_.Get(), "C");
  ASSERT_TRUE(c);
  Call("rename", {com::Variant("C"), com::Variant("Renamed")});
  EXPECT_EQ(IdOf(doc_.Get(), "Renamed"), first + 6);
  EXPECT_EQ(AsTypeDescRecord(Record(doc_.Get(), "Renamed").Get()), AsTypeDescRecord(c.Get()));
  com::ComPtr<IFTypeDescRecord> old;
  EXPECT_TRUE(FAILED(doc_->OwnPalette()->FindType("C", &old)));
  // A type derived after all that takes the next slot after the last one.
  Call("AddInheritedType", {com::Variant("T4"), com::Variant("T3")});
  EXPECT_EQ(IdOf(doc_.Get(), "T4"), first + 8);
}

TEST_F(TypeIds, ASavedDocumentReadsItsTypesBackUnderTheirIds) {
  Call("AddType", {com::Variant("T0"), com::Variant("CLSID_ParamObjType")});
  for (int i = 1; i <= 4; ++i)
    Call("AddInheritedType",
         {com::Variant(("T" + std::to_string(i)).c_str()), com::Variant(("T" + std::to_string(i - 1)).c_str())});
  Call("AddType", {com::Variant("Gap"), com::Variant("CLSID_ParamObjType")});
  Call("AddType", {com::Variant("Last"), com::Variant("CLSID_ParamObjType")});
  // A free slot before the last type: the saved table keeps it, and so do the ids read back.
  Call("deletetype", {com::Variant("Gap")});
  std::map<std::string, DWORD> saved;
  for (const char* name : {"T0", "T1", "T2", "T3", "T4", "Last"}) saved[name] = IdOf(doc_.Get(), name);
  EXPECT_EQ(saved["Last"], saved["T0"] + 6);
  const std::string file = Path("ids.dtl");
  ASSERT_EQ(doc_->SaveFile(file.c_str(), FALSE), S_OK);
  doc_->Close();
  doc_ = nullptr;
  members_ = nullptr;

  HRESULT hr = E_FAIL;
  com::ComPtr<FRootObjectType> opened = Open(file, &hr);
  ASSERT_EQ(hr, S_OK);
  ASSERT_TRUE(opened);
  for (const auto& [name, id] : saved) EXPECT_EQ(IdOf(opened.Get(), name.c_str()), id) << name;
  // The free slot goes to the next type.
  com::ComPtr<IDispatch> members;
  ASSERT_EQ(opened->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(members.GetAddressOf())), S_OK);
  com::Variant made;
  ASSERT_EQ(CallByName(members.Get(), "AddType", DISPATCH_METHOD,
                       {com::Variant("Next"), com::Variant("CLSID_ParamObjType")}, made.Get()),
            S_OK);
  EXPECT_EQ(IdOf(opened.Get(), "Next"), saved["T0"] + 5);
  members = nullptr;
  opened->RevokeFromROT(1);
  opened->Close();
}

}  // namespace
}  // namespace qm::objdb::engine
