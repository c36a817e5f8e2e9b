// Reads every member of a loaded document through automation, as a program that opened it would:
// the root's members and every type's own members, arrays row by row and element by element,
// nested objects member by member. Methods (they run scripts), database and record-set members
// (they reach servers) and paths are not read. Used by the fuzz targets and the damaged-file tests: a
// document that loads must read whole, whatever its file held.
#pragma once

#include "objdb/engine/internal/data/kinds_database.h"
#include "objdb/engine/internal/data/recordset_type.h"
#include "objdb/engine/internal/documents/root.h"
#include "objdb/engine/internal/methods/kinds_method.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_desc_record.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/engine/internal/values/instance.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "platform/com/dispatch/dispatch_call.h"
#include "platform/com/variant/safearray.h"

#include <string>
#include <vector>

namespace qm::objdb::tools::testing {

// What a read found: members read, and members whose read failed.
struct MemberReads {
  int read = 0;
  int failed = 0;
  std::vector<std::string> failures;  // the names whose read failed
  void Count(HRESULT hr, const std::string& name) {
    if (SUCCEEDED(hr)) {
      ++read;
      return;
    }
    ++failed;
    if (failures.size() < 16) failures.push_back(name);
  }
};

// Members not read: methods, database and record-set members, and Virtual ones (a path reads the
// property it names, and an unset path fails by design).
inline bool CallsOut(IFType* type) {
  if (!type) return false;
  return (type->GetFlags() & (OvTypeFlags::Function | OvTypeFlags::Virtual)) ||
         dynamic_cast<engine::FMethodType*>(type) || dynamic_cast<engine::FDatabaseType*>(type) ||
         dynamic_cast<engine::FRecordSetType*>(type);
}

inline void ReadObject(IDispatch* object, IFType* type, int depth, MemberReads* reads);

// A value read: an object's members in turn; an array's rows and each element.
inline void ReadValue(const VARIANT& value, IFType* type, int depth, MemberReads* reads) {
  if (value.vt != VT_DISPATCH || !value.pdispVal || depth > 8) return;
  IDispatch* object = value.pdispVal;
  if (type && (type->GetFlags() & OvTypeFlags::Array)) {
    VARIANT rows, count;
    VariantInit(&rows);
    VariantInit(&count);
    const WORD get = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
    reads->Count(com::InvokeByName(object, "valuearray", get, {}, &rows), "valuearray");
    VariantClear(&rows);
    if (SUCCEEDED(com::InvokeByName(object, "Count", get, {}, &count)) &&
        SUCCEEDED(VariantChangeType(&count, &count, 0, VT_I4))) {
      for (LONG i = 1; i <= count.lVal && i <= 64; ++i) {
        VARIANT index, element;
        VariantInit(&element);
        index.vt = VT_I4;
        index.lVal = i;
        reads->Count(com::InvokeByName(object, "Item", get, {&index, 1}, &element), "Item");
        ReadValue(element, nullptr, depth + 1, reads);
        VariantClear(&element);
      }
    }
    VariantClear(&count);
    return;
  }
  com::ComPtr<IFInstance> instance;
  if (SUCCEEDED(object->QueryInterface(IID_IFInstance, reinterpret_cast<void**>(instance.GetAddressOf()))))
    if (engine::FInstance* inner = engine::AsInstance(instance.Get()))
      ReadObject(object, inner->GetType(), depth, reads);
}

inline void ReadObject(IDispatch* object, IFType* type, int depth, MemberReads* reads) {
  engine::FTypeBase* engineType = engine::AsTypeBase(type);
  engine::PropertyFolder* folder = engineType ? engineType->Folder() : nullptr;
  if (!folder || depth > 8) return;
  for (INT i = 0; i < folder->GetCount(); ++i) {
    IFPropertyDesc* property = folder->GetAt(i);
    if (!property || !property->GetName() || CallsOut(property->GetType())) continue;
    if (property->GetFlags() & (OvPropFlags::Parameter | OvPropFlags::Hidden)) continue;
    VARIANT value;
    VariantInit(&value);
    reads->Count(com::InvokeByName(object, property->GetName(), DISPATCH_PROPERTYGET, {}, &value), property->GetName());
    ReadValue(value, property->GetType(), depth + 1, reads);
    VariantClear(&value);
  }
}

// The object of a type's own values.
inline com::ComPtr<IDispatch> OwnValuesObject(IFType* type) {
  com::ComPtr<IDispatch> object;
  (void)ovobj::ovGetDefaultInstance(type, 1, IID_IDispatch, reinterpret_cast<void**>(object.GetAddressOf()));
  return object;
}

// Every member of the document: the root's, then each type's of the document's palette.
inline MemberReads ReadEveryMember(engine::FRootObjectType* root) {
  MemberReads reads;
  com::ComPtr<IDispatch> rootObject;
  if (SUCCEEDED(root->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(rootObject.GetAddressOf()))))
    ReadObject(rootObject.Get(), root, 0, &reads);
  engine::FTypePalette* palette = engine::AsTypePalette(root->OwnPalette());
  for (std::size_t i = 0; palette && i < palette->SlotCount(); ++i) {
    engine::FTypeDescRecord* record = palette->Slot(i);
    IFType* type = record ? record->GetType() : nullptr;
    if (!type || CallsOut(type) || !(type->GetFlags() & OvTypeFlags::Object)) continue;
    com::ComPtr<IDispatch> object = OwnValuesObject(type);
    if (object) ReadObject(object.Get(), type, 0, &reads);
  }
  return reads;
}

}  // namespace qm::objdb::tools::testing
