// The fixture of the root document tests: a temporary folder, documents made, saved and opened in it
// through the engine's faces, and the messages the engine reports.
#pragma once

#include "objdb/array_faces.h"
#include "objdb/engine/internal/methods/kinds_method.h"
#include "objdb/engine/messages.h"
#include "objdb/tools/tests/message_sink.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/documents/root.h"
#include "objdb/engine/internal/documents/root_instance.h"
#include "objdb/engine/server.h"
#include "objdb/engine/internal/types/type_desc_record.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/engine/view_services.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/tools/dump.h"
#include "objdb/tools/process_kinds.h"
#include "objdb/tools/tests/read_members.h"
#include "platform/com/dispatch/dispatch_call.h"
#include "platform/com/core/bstr.h"
#include "platform/com/runtime/moniker.h"
#include "platform/com/variant/safearray.h"
#include "platform/com/core/task_mem.h"
#include "platform/com/variant/variant.h"
#include "platform/com/variant/variant_arith.h"
#include "platform/base/testing/replace_steps.h"
#include "objdb/tools/tests/root_stream_edit.h"
#include "platform/storage/storage.h"
#include "platform/testing/call_by_name.h"
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qm::objdb::engine {

namespace fs = std::filesystem;

using testing::Sink;

inline std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

using ::qm::testing::CallByName;

// The object of a type's own value in a document.
inline com::ComPtr<IDispatch> TypeObject(FRootObjectType* root, const char* name) {
  com::ComPtr<IFTypeDescRecord> record;
  if (FAILED(root->OwnPalette()->FindType(name, &record)) || !record) return {};
  return tools::testing::OwnValuesObject(record->GetType());
}

class RootTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const qm::testing::RegistryStore registry("root_test_registry");
    ASSERT_EQ(tools::RegisterProcessKinds(), S_OK);
  }
  void SetUp() override {
    folder_.emplace("root_test");
    dir_ = folder_->path();
    live_ = LiveRootCount();
  }
  void TearDown() override {
    folder_.reset();
    EXPECT_EQ(LiveRootCount(), live_) << "a document was not freed";
  }

  std::string Path(const char* name) const { return (dir_ / name).string(); }

  // A new document with the system types.
  static com::ComPtr<FRootObjectType> NewDocument() {
    com::ComPtr<IFType> type;
    EXPECT_EQ(CreateRootObject(nullptr, IID_IFType, reinterpret_cast<void**>(type.GetAddressOf())), S_OK);
    FRootObjectType* root = AsRoot(type.Get());
    EXPECT_NE(root, nullptr);
    EXPECT_EQ(root->InitDefaultValue(root->Null()), S_OK);
    EXPECT_EQ(root->CreateSystemTypes(), S_OK);
    return com::ComPtr<FRootObjectType>(root);
  }
  // Adds an object type with one Integer property.
  static void AddType(FRootObjectType* root, const char* name) {
    com::ComPtr<IFTypeDescRecord> record;
    com::ComPtr<IFType> type(new FObjectType(nullptr, 0));
    ASSERT_EQ(type->Init(), S_OK);
    ASSERT_EQ(root->OwnPalette()->AddType(type.Get(), name, &record), S_OK);
  }
  static com::ComPtr<FRootObjectType> Open(const std::string& name, HRESULT* result = nullptr) {
    com::ComPtr<IFType> type;
    const HRESULT hr = ovobj::ovOpenRoot(name.c_str(), IID_IFType, reinterpret_cast<void**>(type.GetAddressOf()));
    if (result) *result = hr;
    return com::ComPtr<FRootObjectType>(AsRoot(type.Get()));
  }
  static bool HasType(FRootObjectType* root, const char* name) {
    com::ComPtr<IFTypeDescRecord> record;
    return SUCCEEDED(root->OwnPalette()->FindType(name, &record)) && record;
  }
  // "Thing", the array type "Things" of it made through the root's members (its object into
  // `arrayType`) and the root's property "List" of that type with two elements.
  static void AddListOfTwoThings(FRootObjectType* doc, com::Variant* arrayType) {
    AddType(doc, "Thing");
    com::ComPtr<IDispatch> rootObject;
    ASSERT_EQ(doc->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(rootObject.GetAddressOf())), S_OK);
    ASSERT_EQ(CallByName(rootObject.Get(), "AddArrayType", DISPATCH_METHOD,
                         {com::Variant("Things"), com::Variant("Thing")}, arrayType->Get()),
              S_OK);
    com::Variant added;
    ASSERT_EQ(CallByName(rootObject.Get(), "addproperty", DISPATCH_METHOD,
                         {com::Variant("List"), com::Variant("Things")}, added.Get()),
              S_OK);
    com::Variant list;
    ASSERT_EQ(CallByName(rootObject.Get(), "List", DISPATCH_PROPERTYGET, {}, list.Get()), S_OK);
    ASSERT_EQ(list.Type(), VT_DISPATCH);
    for (int i = 0; i < 2; ++i) {
      com::Variant index;
      ASSERT_EQ(CallByName(list->pdispVal, "Add", DISPATCH_METHOD, {}, index.Get()), S_OK);
    }
  }
  // The type object of "Holder", made through the root's members as derived from a new "Base".
  static com::Variant AddHolder(FRootObjectType* doc) {
    AddType(doc, "Base");
    com::ComPtr<IDispatch> rootObject;
    EXPECT_EQ(doc->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(rootObject.GetAddressOf())), S_OK);
    com::Variant holder;
    EXPECT_EQ(CallByName(rootObject.Get(), "addinheritedtype", DISPATCH_METHOD,
                         {com::Variant("Holder"), com::Variant("Base")}, holder.Get()),
              S_OK);
    return holder;
  }

  // A new document with a Holder that has an Integer property Count, saved as `file` (not kept as the
  // document's file).
  static void SaveHolderWithCount(const std::string& file) {
    com::ComPtr<FRootObjectType> doc = NewDocument();
    com::Variant holder = AddHolder(doc.Get());
    ASSERT_EQ(holder.Type(), VT_DISPATCH);
    com::Variant added;
    ASSERT_EQ(CallByName(holder->pdispVal, "addproperty", DISPATCH_METHOD,
                         {com::Variant("Count"), com::Variant("Integer")}, added.Get()),
              S_OK);
    ASSERT_EQ(doc->SaveFile(file.c_str(), FALSE), S_OK);
    doc->Close();
  }

  // A new document on `library` with `extraTypes` more types and a Holder whose Count is 17, saved as
  // `file`.
  static void SaveCountOnLibrary(const std::string& library, const std::string& file, int extraTypes = 0) {
    com::ComPtr<FRootObjectType> doc = NewDocument();
    ASSERT_EQ(doc->SetBaseRoot(library.c_str()), S_OK);
    for (int i = 1; i <= extraTypes; ++i) AddType(doc.Get(), ("Extra" + std::to_string(i)).c_str());
    com::Variant holder = AddHolder(doc.Get());
    ASSERT_EQ(holder.Type(), VT_DISPATCH);
    com::Variant made;
    ASSERT_EQ(CallByName(holder->pdispVal, "addproperty", DISPATCH_METHOD,
                         {com::Variant("Count"), com::Variant("Integer")}, made.Get()),
              S_OK);
    ASSERT_EQ(CallByName(holder->pdispVal, "Count", DISPATCH_PROPERTYPUT, {com::Variant(17)}, nullptr), S_OK);
    ASSERT_EQ(doc->SaveFile(file.c_str(), TRUE), S_OK);
    doc->RevokeFromROT(1);
  }
  // Opens `file` twice without a message: Count reads 17, then the 23 written and saved over the
  // file at the first opening. `check` looks at each opened document first.
  void ExpectCountThroughTwoSaves(const std::string& file, const std::function<void(FRootObjectType*)>& check = {}) {
    for (const int value : {17, 23}) {
      sink.messages.clear();
      HRESULT hr = E_FAIL;
      com::ComPtr<FRootObjectType> doc = Open(file, &hr);
      ASSERT_EQ(hr, S_OK) << ::testing::PrintToString(sink.messages);
      EXPECT_EQ(sink.messages, std::vector<std::string>{});
      if (check) check(doc.Get());
      com::ComPtr<IDispatch> holder = TypeObject(doc.Get(), "Holder");
      ASSERT_TRUE(holder);
      com::Variant count;
      ASSERT_EQ(CallByName(holder.Get(), "Count", DISPATCH_PROPERTYGET, {}, count.Get()), S_OK);
      ASSERT_EQ(count.Type(), VT_I4);
      EXPECT_EQ(count->lVal, value);
      // Changed and saved again over itself: the reopened document writes its own values only.
      ASSERT_EQ(CallByName(holder.Get(), "Count", DISPATCH_PROPERTYPUT, {com::Variant(23)}, nullptr), S_OK);
      ASSERT_EQ(doc->SaveFile(file.c_str(), TRUE), S_OK);
      doc->RevokeFromROT(1);
    }
  }

  Sink sink;
  std::optional<qm::testing::TempFolder> folder_;
  fs::path dir_;
  LONG live_ = 0;
};

}  // namespace qm::objdb::engine
