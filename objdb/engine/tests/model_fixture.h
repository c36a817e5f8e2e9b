// The fixture of the model tests: a registered outside message sink and one document root with its
// palette, and short ways to add the stand-in kinds and properties.
#pragma once

#include "objdb/engine/tests/model_stand_ins.h"

#include <gtest/gtest.h>

namespace qm::objdb::engine::testing {

class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = com::ComPtr<TestRoot>(new TestRoot(1));
    ASSERT_EQ(root->Init(), S_OK);
  }
  void TearDown() override {
    if (root) root->Close();
  }

  FTypePalette* Palette() const { return root->Palette(); }

  com::ComPtr<IFTypeDescRecord> AddInt(const char* name, DWORD flags = 0) {
    com::ComPtr<IntType> type(new IntType(root.Get(), flags));
    EXPECT_EQ(type->Init(), S_OK);
    com::ComPtr<IFTypeDescRecord> record;
    EXPECT_EQ(Palette()->AddType(type.Get(), name, &record), S_OK) << name;
    return record;
  }
  com::ComPtr<IFTypeDescRecord> AddString(const char* name) {
    com::ComPtr<StringType> type(new StringType(root.Get()));
    EXPECT_EQ(type->Init(), S_OK);
    com::ComPtr<IFTypeDescRecord> record;
    EXPECT_EQ(Palette()->AddType(type.Get(), name, &record), S_OK) << name;
    return record;
  }
  com::ComPtr<IFTypeDescRecord> AddObject(const char* name, BOOL noProperty = FALSE, FTypePalette* palette = nullptr) {
    com::ComPtr<FObjectType> type(new FObjectType(root.Get(), 0));
    EXPECT_EQ(type->Init(), S_OK);
    com::ComPtr<IFTypeDescRecord> record;
    EXPECT_EQ((palette ? palette : Palette())->AddTypeEx(type.Get(), name, 0, &record, noProperty), S_OK) << name;
    return record;
  }
  // A built-in kind made by its own class and added to the palette under `name`; the palette keeps it.
  template <class Kind>
  Kind* AddBuiltIn(const char* name) {
    com::ComPtr<Kind> type(new Kind(root.Get()));
    EXPECT_EQ(type->Init(), S_OK);
    com::ComPtr<IFTypeDescRecord> record;
    EXPECT_EQ(Palette()->AddType(type.Get(), name, &record), S_OK) << name;
    return type.Get();
  }
  static FObjectType* Object(IFTypeDescRecord* record) { return dynamic_cast<FObjectType*>(record->GetType()); }
  static PropertyFolder* FolderOf(IFTypeDescRecord* record) { return AsTypeBase(record->GetType())->Folder(); }

  HRESULT AddProperty(IFTypeDescRecord* owner, const char* name, IFPropertyDesc* type, DWORD flags = 0,
                      IFPropertyDesc** out = nullptr) {
    return FolderOf(owner)->AddProperty(out, name, type, flags, 0);
  }
  // The messages that reached the outside sink since the last call.
  std::vector<std::string> Messages() { return std::exchange(sink.messages, {}); }

  RecordingSink sink;
  com::ComPtr<TestRoot> root;
};

}  // namespace qm::objdb::engine::testing
