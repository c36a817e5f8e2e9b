// The model the list and dialog tests work on, built in memory through the engine: Integer and
// String kinds, a type "Method" that takes the parameters "arg" (Integer), "label" (String) and
// "kept" (LocalStatic), and a type "User" with the properties a, s, b, call (a Method) and later.
#pragma once

#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/types/type_base.h"
#include "objdb/engine/internal/values/instance_palette.h"
#include "objdb/engine/tests/model_fixture.h"
#include "platform/com/core/task_mem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace qm::objdb::views::testing {

using engine::testing::ModelTest;

// The Inline integer of the model tests, which also reads its values from text.
class IntegerType : public engine::testing::IntType {
 public:
  explicit IntegerType(IFType* root) : IntType(root) {}
  HRESULT StringToValue(OvStack* stack, OvStackItem* item, const char* text, BOOL newBlock, DWORD) override {
    if (!item || !text) return E_INVALIDARG;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end) return E_INVALIDARG;
    if (newBlock && FAILED(NewValue(stack, item))) return E_FAIL;
    if (!item->data) return E_FAIL;
    *reinterpret_cast<LONG*>(item->data) = static_cast<LONG>(value);
    return S_OK;
  }
};

// An object type whose internal values cannot be read.
class SealedType : public engine::FObjectType {
 public:
  explicit SealedType(IFType* root) : FObjectType(root, 0) {}
  HRESULT OnPropertySet(DWORD, OvValue) override { return E_ACCESSDENIED; }
};

// An object type that takes parameters and frees its parameter blocks.
class ParamObjectType : public engine::FObjectType {
 public:
  explicit ParamObjectType(IFType* root) : FObjectType(root, OvTypeFlags::Parameter) {}
  void FreeParamBlock(OvStack*, OvStackItem*, void* block, DWORD) override { CoTaskMemFree(block); }
};

// A type-rooted path on the type's default value, cleared when it goes.
class TypePath {
 public:
  explicit TypePath(IFType* type) {
    type->GetDefaultValue(&value_);
    EXPECT_EQ(ovobj::ovInitStack(&stack_, type, 1, value_), S_OK);
  }
  ~TypePath() { ovobj::ovClearStack(&stack_); }
  TypePath(const TypePath&) = delete;
  TypePath& operator=(const TypePath&) = delete;
  OvStack* get() { return &stack_; }

 private:
  OvStack stack_{};
  OvValue value_ = 0;
};

class ParamModel : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    BuildKinds();
    user = AddObject("User");
    ASSERT_EQ(AddProperty(user.Get(), "a", integer.Get()), S_OK);
    ASSERT_EQ(AddProperty(user.Get(), "s", text.Get()), S_OK);
    ASSERT_EQ(AddProperty(user.Get(), "b", integer.Get()), S_OK);
    ASSERT_EQ(AddProperty(user.Get(), "call", method.Get()), S_OK);
    Prop(user.Get(), "call")->SetLocalBlockNo(callBlock);
    ASSERT_EQ(AddProperty(user.Get(), "later", integer.Get()), S_OK);
  }
  // Integer, String and Method.
  void BuildKinds() {
    com::ComPtr<IntegerType> made0(new IntegerType(root.Get()));
    ASSERT_EQ(made0->Init(), S_OK);
    ASSERT_EQ(Palette()->AddType(made0.Get(), "Integer", &integer), S_OK);
    text = AddString("String");
    // A type that takes parameters, as method types do, with one parameter block for the property
    // that uses it (made before its parameters, which then grow it with their defaults).
    com::ComPtr<ParamObjectType> made(new ParamObjectType(root.Get()));
    ASSERT_EQ(made->Init(), S_OK);
    ASSERT_EQ(Palette()->AddTypeEx(made.Get(), "Method", 0, &method, FALSE), S_OK);
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(4));
    std::memset(block, 0, 4);
    callBlock = made->InstancePaletteFor(1)->AddParamBlock(block, FALSE);
    ASSERT_EQ(AddProperty(method.Get(), "arg", integer.Get(), OvPropFlags::Parameter), S_OK);
    ASSERT_EQ(AddProperty(method.Get(), "label", text.Get(), OvPropFlags::Parameter), S_OK);
    ASSERT_EQ(AddProperty(method.Get(), "kept", integer.Get(), OvPropFlags::Parameter | OvPropFlags::LocalStatic),
              S_OK);
    ASSERT_EQ(AddProperty(method.Get(), "plain", integer.Get()), S_OK);
  }
  IFPropertyDesc* Prop(IFTypeDescRecord* owner, const char* name) {
    auto* folder = FolderOf(owner);
    return folder->GetAt(folder->FindByName(name));
  }
  com::ComPtr<IFTypeDescRecord> integer, text, method, user;
  DWORD callBlock = 0;
};

// Sets an Integer property's value on the path.
inline void SetInt(IFPropertyDesc* property, OvStack* path, LONG value) {
  ASSERT_EQ(property->SetValue(path, reinterpret_cast<OvValue>(&value), -1, 0, TRUE), S_OK);
}

// Sets a String property's value on the path.
inline void SetText(IFType* type, IFPropertyDesc* property, OvStack* path, const std::string& value) {
  OvStackItem made{property, 0, -1, 0, 0};
  ASSERT_EQ(type->StringToValue(path, &made, value.c_str(), TRUE, 0), S_OK);
  ASSERT_EQ(property->SetValue(path, made.data, -1, 0, FALSE), S_OK);
}

}  // namespace qm::objdb::views::testing
