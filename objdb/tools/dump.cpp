// The document dump (see dump.h).
#include "objdb/tools/dump.h"

#include "objdb/engine/internal/documents/root.h"
#include "objdb/engine/internal/types/folders.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_desc_record.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/engine/internal/values/instance.h"
#include "objdb/flags.h"
#include "platform/com/dispatch/dispatch_call.h"
#include "platform/com/variant/safearray.h"

#include <cstdio>
#include <functional>
#include <set>

namespace qm::objdb::tools {

namespace {

using engine::FFolderBase;
using engine::FInstance;
using engine::FObjectType;
using engine::FTypeBase;
using engine::FTypePalette;

std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
  return text;
}

std::string Indent(int depth) {
  return std::string(static_cast<std::size_t>(depth) * 2, ' ');
}

// Writes the folder's own line and members before its subfolders, each level two spaces deeper. A
// null folder writes nothing, so callers pass RootFolder() unchecked.
void DumpFolders(FFolderBase* folder, int depth, std::string* out) {
  if (!folder) return;
  *out += Indent(depth) + "folder " + folder->GetName() + " flags=" + Hex(folder->GetFlags()) + " members";
  for (DWORD id : folder->MemberIds()) *out += " " + std::to_string(id);
  *out += "\n";
  for (FFolderBase* sub : folder->Subfolders()) DumpFolders(sub, depth + 1, out);
}

// Declared ahead because DumpPalette and DumpType call each other: a type can own a palette whose
// types own palettes in turn.
void DumpType(FTypeBase* type, int depth, std::string* out);

void DumpPalette(FTypePalette* palette, int depth, std::string* out) {
  if (!palette) return;
  for (std::size_t i = 0; i < palette->SlotCount(); ++i) {
    engine::FTypeDescRecord* record = palette->Slot(i);
    // An empty slot is skipped but keeps its number: with slots 0 and 2 filled, the lines say
    // "type 1" and "type 3".
    if (!record) continue;
    IFTypeDescRecord* entry = record;
    *out += Indent(depth) + "type " + std::to_string(i + 1) + " " + entry->GetName() +
            " record-flags=" + Hex(entry->GetFlags()) + "\n";
    if (FTypeBase* type = engine::AsTypeBase(entry->GetType())) DumpType(type, depth + 1, out);
  }
  DumpFolders(palette->RootFolder(), depth, out);
}

// The type must not be null, as it is used at once; the callers test it first. For an object type
// the recursion goes on through its own palette: from depth 1, the palette's entries stand at
// depth 2 and their class lines at depth 3.
void DumpType(FTypeBase* type, int depth, std::string* out) {
  CLSID clsid{};
  type->GetClassID(&clsid);
  IFTypeDescRecord* base = type->GetBaseType();
  *out += Indent(depth) + "class " + com::GuidToString(clsid) + " flags=" + Hex(type->GetFlags()) +
          " base=" + (base ? base->GetName() : "-") + "\n";
  if (engine::PropertyFolder* folder = type->Folder()) {
    for (INT i = 0; i < folder->GetCount(); ++i) {
      IFPropertyDesc* property = folder->GetAt(i);
      if (!property) continue;
      IFType* valueType = property->GetType();
      const char* typeName = valueType ? valueType->GetTypeName() : "?";
      *out += Indent(depth) + "property " + std::to_string(property->GetKey()) + " " + property->GetName() + " : " +
              typeName + " flags=" + Hex(property->GetFlags()) + "\n";
    }
    DumpFolders(folder->RootFolder(), depth, out);
  }
  if (auto* object = dynamic_cast<FObjectType*>(type))
    DumpPalette(engine::AsTypePalette(object->OwnPalette()), depth + 1, out);
}

// The method types whose value the dump has read: a method is run once a dump, at the first object
// that has it (a method may run for as long as its time budget, and the dump would take that budget
// again at every object of the type).
using MethodsRun = std::set<IFType*>;

// Tries each property as text, then as an array, then as a nested object, and the first that
// succeeds writes the line; "(no value)" is left when all three fail. The method set is shared by
// the whole recursion.
void DumpValues(FInstance* instance, int depth, std::string* out, MethodsRun* methodsRun) {
  // The depth limit ends the walk where objects refer back to each other. The dump starts at depth
  // 1, so depths 1 to 16 are written and an object at depth 17 shows as empty braces.
  if (!instance || depth > 16) return;
  auto* type = engine::AsTypeBase(instance->GetType());
  engine::PropertyFolder* folder = type ? type->Folder() : nullptr;
  if (!folder) return;
  for (INT i = 0; i < folder->GetCount(); ++i) {
    IFPropertyDesc* property = folder->GetAt(i);
    if (!property) continue;
    // This test has to come before GetString, which would run the method. The type goes into the
    // set before the read, so a method that fails is not tried again either.
    if (IFType* valueType = property->GetType(); valueType && (valueType->GetFlags() & OvTypeFlags::Function)) {
      if (!methodsRun->insert(valueType).second) {
        *out += Indent(depth) + property->GetName() + " (a method, run once above)\n";
        continue;
      }
    }
    std::string text;
    if (SUCCEEDED(instance->GetString(property, &text))) {
      *out += Indent(depth) + property->GetName() + " = " + text + "\n";
      continue;
    }
    com::ComPtr<IDispatch> array;
    if (property->GetType() && (property->GetType()->GetFlags() & OvTypeFlags::Array) &&
        SUCCEEDED(
            instance->GetPropertyObject(property, IID_IDispatch, reinterpret_cast<void**>(array.GetAddressOf()))) &&
        array) {
      VARIANT rows;
      // Initialised first so that the VariantClear below is valid even when the call fails and
      // leaves no rows.
      VariantInit(&rows);
      const HRESULT hr =
          com::InvokeByName(array.Get(), "valuearray", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &rows);
      *out += Indent(depth) + property->GetName() + " = " + (SUCCEEDED(hr) ? VariantText(rows) : "(no rows)") + "\n";
      VariantClear(&rows);
      continue;
    }
    com::ComPtr<IUnknown> object;
    if (dynamic_cast<FObjectType*>(property->GetType()) &&
        SUCCEEDED(
            instance->GetPropertyObject(property, IID_IUnknown, reinterpret_cast<void**>(object.GetAddressOf()))) &&
        object) {
      *out += Indent(depth) + property->GetName() + " {\n";
      // The ComPtr keeps the object alive during the recursion. If AsInstance gives null, the call
      // returns at once and only the braces are written.
      DumpValues(engine::AsInstance(object.Get()), depth + 1, out, methodsRun);
      *out += Indent(depth) + "}\n";
      continue;
    }
    *out += Indent(depth) + property->GetName() + " (no value)\n";
  }
}

}  // namespace

// Arrays become a list in parentheses, with one recursive call per element, so an array held in a
// VARIANT element shows as a nested list.
std::string VariantText(const VARIANT& value) {
  if (value.vt & VT_ARRAY) {
    SAFEARRAY* array = (value.vt & VT_BYREF) ? (value.pparray ? *value.pparray : nullptr) : value.parray;
    // Only one-dimensional arrays are listed; a null array or one with more dimensions gives "()",
    // the same text as an empty one.
    if (!array || SafeArrayGetDim(array) != 1) return "()";
    LONG low = 0, high = -1;
    // A failed bound leaves the defaults, which show an empty list.
    (void)SafeArrayGetLBound(array, 1, &low);
    (void)SafeArrayGetUBound(array, 1, &high);
    std::string text = "(";
    for (LONG i = low; i <= high; ++i) {
      VARIANT element;
      VariantInit(&element);
      // An array of VARIANTs fills the whole element. For other types the type tag is set here and
      // only the data is fetched, into lVal, which shares its address with union members such as
      // bstrVal and dblVal. The tag also tells VariantClear what to free, such as a copied string.
      if ((value.vt & VT_TYPEMASK) == VT_VARIANT) {
        (void)SafeArrayGetElement(array, &i, &element);
      } else {
        element.vt = static_cast<VARTYPE>(value.vt & VT_TYPEMASK);
        (void)SafeArrayGetElement(array, &i, &element.lVal);
      }
      // The comma depends on the lower bound, not on zero: bounds 1 to 3 holding 5, 6, 7 give "(5,
      // 6, 7)".
      text += (i > low ? ", " : "") + VariantText(element);
      VariantClear(&element);
    }
    return text + ")";
  }
  if (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) return "<object>";
  VARIANT text;
  VariantInit(&text);
  std::string line;
  // The result goes to a separate VARIANT, so the caller's value stays unchanged despite the
  // const_cast. A value that can't be converted gives an empty string.
  if (SUCCEEDED(VariantChangeType(&text, const_cast<VARIANT*>(&value), 0, VT_BSTR)))
    line = com::BstrToUtf8(text.bstrVal);
  VariantClear(&text);
  return line;
}

// Writes types, libraries and values in that order. The "values" heading appears even if no
// instance of the root can be had.
std::string DumpDocument(IUnknown* document) {
  engine::FRootObjectType* root = engine::AsRoot(document);
  if (!root) return "not a document\n";
  std::string out = "document\n";
  DumpType(root, 1, &out);
  out += "libraries\n";
  for (std::size_t i = 0; i < root->Externs().SlotCount(); ++i)
    if (const engine::ExternEntry* entry = root->Externs().Slot(i))
      out += "  " + std::to_string(i + 1) + " " + entry->name + "\n";
  out += "values\n";
  com::ComPtr<IUnknown> instance;
  // A hand-made path item for the root's default value: no property led to it, -1 means it is not
  // an array element, and value number 0 means none.
  OvStackItem item{nullptr, root->DefaultValueWord(), -1, 0, 0};
  if (SUCCEEDED(
          root->GetInstanceObject(nullptr, &item, IID_IUnknown, reinterpret_cast<void**>(instance.GetAddressOf())))) {
    // Made anew for each dump, so a later dump runs the methods again.
    MethodsRun methodsRun;
    DumpValues(engine::AsInstance(instance.Get()), 1, &out, &methodsRun);
  }
  return out;
}

}  // namespace qm::objdb::tools
