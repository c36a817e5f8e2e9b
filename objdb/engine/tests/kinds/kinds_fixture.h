// The fixtures of the value kinds' tests: one value of a simple kind in a block of its own, a model
// with the kinds, the same driven by member names as the editor drives it, with the other kinds
// (Any, Variant, OLE, resource strings) and with a path property.
#pragma once

#include "objdb/engine/internal/persist/id_sources.h"
#include "objdb/engine/internal/values/instance.h"
#include "objdb/engine/internal/kinds/kinds_enum.h"
#include "objdb/engine/internal/kinds/kinds_inst.h"
#include "objdb/engine/internal/kinds/kinds_more.h"
#include "objdb/engine/internal/kinds/kinds_path.h"
#include "objdb/engine/internal/kinds/kinds_member.h"
#include "objdb/engine/internal/kinds/kinds_ppp.h"
#include "objdb/engine/internal/kinds/kinds_simple.h"
#include "objdb/engine/internal/kinds/kinds_string.h"
#include "objdb/engine/tests/model_fixture.h"
#include "objdb/engine/tests/persist_fixture.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/persist/value_text.h"
#include "objdb/engine/view_services.h"
#include "objdb/helpers/ovobj.h"
#include "platform/com/core/bstr.h"
#include "platform/com/variant/safearray.h"
#include "platform/com/variant/variant_arith.h"
#include "platform/storage/storage.h"
#include "platform/com/variant/variant.h"
#include "platform/testing/call_by_name.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace qm::objdb::engine::testing {

using ::qm::testing::CallByName;

// One value of a simple kind in a block of its own.
struct Held {
  explicit Held(FSimpleValueType* type) : type_(type) { EXPECT_EQ(type_->NewValue(nullptr, &item), S_OK); }
  ~Held() { type_->FreeValue(nullptr, &item); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  HRESULT Set(const char* text) { return type_->StringToValue(nullptr, &item, text, FALSE, 0); }
  std::string Text() {
    std::string text;
    EXPECT_EQ(type_->ValueToString(nullptr, &item, &text, 0), S_OK);
    return text;
  }
  template <class T>
  T As() const {
    T value;
    std::memcpy(&value, reinterpret_cast<const void*>(item.data), sizeof value);
    return value;
  }
  template <class T>
  void Put(T value) {
    std::memcpy(reinterpret_cast<void*>(item.data), &value, sizeof value);
  }
  FSimpleValueType* type_;
  OvStackItem item{nullptr, 0, -1, 0, 0};
};

class SimpleKinds : public ModelTest {
 protected:
  template <class Kind>
  com::ComPtr<Kind> Make() {
    com::ComPtr<Kind> type(new Kind(root.Get()));
    EXPECT_EQ(type->Init(), S_OK);
    return type;
  }
};

// A document whose palette holds the built-in kinds under their system names, driven by member
// names as the editor drives it.
class KindsByAutomation : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    Add<FIntType>("Integer");
    Add<FFloatType>("Single");
    Add<FDoubleType>("Double");
    Add<FDateTimeType>("DateTime");
    Add<FCurrencyType>("Currency");
    Add<FBoolType>("Boolean");
    Add<FStringType>("String");
    Add<FFileType>("File");
    Add<FLongStringType>("LongString");
    base = AddObject("Base", TRUE);
    document = com::ComPtr<FInstance>(new FInstance(root.Get(), 0));
    document->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(doc.GetAddressOf()));
    com::Variant made;
    ASSERT_EQ(CallByName(doc.Get(), "addinheritedtype", DISPATCH_METHOD,
                         {com::Variant("Template"), com::Variant("Base")}, made.Get()),
              S_OK);
    ASSERT_EQ(made.Type(), VT_DISPATCH);
    templ = com::ComPtr<IDispatch>(made->pdispVal);
  }
  template <class Kind>
  void Add(const char* name) {
    com::ComPtr<Kind> type(new Kind(root.Get()));
    ASSERT_EQ(type->Init(), S_OK);
    com::ComPtr<IFTypeDescRecord> record;
    ASSERT_EQ(Palette()->AddType(type.Get(), name, &record), S_OK) << name;
  }
  HRESULT AddProp(const char* name, const char* kind) {
    com::Variant ok;
    HRESULT hr =
        CallByName(templ.Get(), "addproperty", DISPATCH_METHOD, {com::Variant(name), com::Variant(kind)}, ok.Get());
    return SUCCEEDED(hr) && ok->boolVal != VARIANT_TRUE ? E_FAIL : hr;
  }
  HRESULT Put(const char* name, com::Variant value) {
    return CallByName(templ.Get(), name, DISPATCH_PROPERTYPUT, {std::move(value)}, nullptr);
  }
  com::Variant Get(const char* name) {
    com::Variant out;
    EXPECT_EQ(CallByName(templ.Get(), name, DISPATCH_PROPERTYGET, {}, out.Get()), S_OK) << name;
    return out;
  }
  static std::string Utf8(const com::Variant& v) {
    std::string out;
    (void)v.ToUtf8(&out);
    return out;
  }
  // The data object the kind of Template's property `name` hands out for its value.
  void DataObjectOf(const char* name, com::ComPtr<IDataObject>* data) {
    com::ComPtr<IFTypeDescRecord> templateRecord;
    ASSERT_EQ(Palette()->FindType("Template", &templateRecord), S_OK);
    FTypeBase* owner = AsTypeBase(templateRecord->GetType());
    IFPropertyDesc* property = owner->Folder()->GetAt(owner->Folder()->FindByName(name));
    ASSERT_NE(property, nullptr) << name;
    OvStack* stack = owner->OwnStack();
    OvValue number = 0;
    ASSERT_EQ(property->GetValue(stack, &number, -1, 0), S_OK);
    OvStackItem item{property, number, -1, 0, 0};
    const HRESULT hr = property->GetType()->GetInstanceObject(stack, &item, IID_IDataObject,
                                                              reinterpret_cast<void**>(data->GetAddressOf()));
    property->ReleaseValue(stack, number);
    ASSERT_EQ(hr, S_OK);
  }

  com::ComPtr<IFTypeDescRecord> base;
  com::ComPtr<FInstance> document;
  com::ComPtr<IDispatch> doc, templ;
};

inline com::Variant Currency(LONGLONG tenThousandths) {
  com::Variant v;
  v->vt = VT_CY;
  v->cyVal.int64 = tenThousandths;
  return v;
}

class MoreKinds : public KindsByAutomation {
 protected:
  void SetUp() override {
    KindsByAutomation::SetUp();
    Add<FAnyType>("AnyType");
    Add<FVariantType>("Variant");
    Add<FOleType>("OleType");
    Add<FResourceStringType>("ResourceString");
  }
  IFPropertyDesc* PropertyOf(const char* owner, const char* name) {
    com::ComPtr<IFTypeDescRecord> record;
    EXPECT_EQ(Palette()->FindType(owner, &record), S_OK);
    PropertyFolder* folder = FolderOf(record.Get());
    return folder->GetAt(folder->FindByName(name));
  }
};

// ---- Paths to properties --------------------------------------------------------------------------

class PathKind : public MoreKinds {
 protected:
  void SetUp() override {
    MoreKinds::SetUp();
    Add<FPathType>("PathToProperty");
    ASSERT_EQ(Palette()->FindType("Template", &templateRecord), S_OK);
    ASSERT_EQ(AddProp("Count", "Integer"), S_OK);
    ASSERT_EQ(AddProp("Title", "String"), S_OK);
    ASSERT_EQ(AddProp("Link", "PathToProperty"), S_OK);
    link = PropertyOf("Template", "Link");
    ASSERT_NE(link, nullptr);
    pathType = dynamic_cast<FPathType*>(link->GetType());
    ASSERT_NE(pathType, nullptr);
  }
  OvStack* Stack() { return AsTypeBase(templateRecord->GetType())->OwnStack(); }
  // Stores `text` as the link's own path text (below its Virtual face).
  HRESULT SetPath(const std::string& text) {
    OvStackItem item{link, 0, -1, 0, 0};
    HRESULT hr = pathType->StringToValue(Stack(), &item, text.c_str(), TRUE, 0);
    if (FAILED(hr)) return hr;
    return link->StoreValue(Stack(), item.data, -1, 0);
  }
  std::string PathText() {
    OvValue stored = 0;
    EXPECT_EQ(link->GetValueDirect(Stack(), &stored, -1, 0), S_OK);
    return pathType->PathTextOf(Stack(), link, stored);
  }
  HRESULT GetLink(VARIANT* out) { return CallByName(templ.Get(), "Link", DISPATCH_PROPERTYGET, {}, out); }

  com::ComPtr<IFTypeDescRecord> templateRecord;
  IFPropertyDesc* link = nullptr;
  FPathType* pathType = nullptr;
};

}  // namespace qm::objdb::engine::testing
