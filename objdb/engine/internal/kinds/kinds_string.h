// The text kinds: String, File and LongString, over the local string level. A value is one heap
// string kept in the document's instance palette; in a binary stream it is a u32 byte count and the
// bytes. No conversion cuts a text: every form carries the whole value.
#pragma once

#include "objdb/engine/internal/types/type_levels.h"

#include <string>

namespace qm::objdb::engine {

// A text in a binary stream: its length as a u32, then that many bytes, no terminator. A stream
// that ends early leaves the text empty and is reported on `reporter`.
void SaveCountedText(IStream* stream, const std::string& text);
void LoadCountedText(IFType* reporter, IStream* stream, std::string* text);

class FLocalStringType : public FStoredType {
 public:
  explicit FLocalStringType(IFType* root, DWORD flags = 0x400000);

  HRESULT GetVarType(VARTYPE* out) override;
  HRESULT GetReserved(DWORD* out) override;
  HRESULT GetClassID(CLSID* out) override;
  HRESULT EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b,
                       DWORD_PTR* out) override;
  HRESULT StringToValue(OvStack* stack, OvStackItem* item, const char* text, BOOL newBlock, DWORD flag) override;
  HRESULT ValueToString(OvStack* stack, OvStackItem* item, std::string* text, DWORD flag) override;
  void* NewValueBlock(OvStack* stack, OvStackItem* item) override;
  void FreeValueBlock(OvStack* stack, OvStackItem* item, void* block, DWORD flag) override;
  void CopyValueBlock(OvStack* source, OvStackItem* sourceItem, void* sourceBlock, OvStack* target,
                      OvStackItem* targetItem, void* targetBlock, BOOL newBlock) override;
  void SaveValueBlock(IStream* stream, void* block) override;
  void LoadValueBlock(IStream* stream, void* block) override;
  void BlockToString(OvStack* stack, OvStackItem* item, void* block, std::string* text, DWORD flag) override;
  void StringToBlock(OvStack* stack, OvStackItem* item, void* block, const char* text, DWORD flag) override;
  // No property folder: string types carry no properties and no descriptors in their files.
  HRESULT Init() override;
  IUnknown* CreatePropertyFolder() override { return nullptr; }
  // A value is one heap string (the member and method kinds below have properties of their own).
  bool ValuesHoldPropertySlots() override { return false; }

  // The text of the item's value (a value number of the item's document), or null.
  std::string* TextOf(OvStack* stack, OvStackItem* item);
};

class FStringType : public FLocalStringType {
 public:
  explicit FStringType(IFType* root, DWORD flags = 0x400000) : FLocalStringType(root, flags) {}
  HRESULT GetClassID(CLSID* out) override;
  HRESULT InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo) override;
  // The text goes through StringToValue, whose answer is the put's: a refused write shows.
  HRESULT InvokePutImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr, DWORD flag) override;
};

class FFileType : public FStringType {
 public:
  explicit FFileType(IFType* root) : FStringType(root) {}
  HRESULT GetClassID(CLSID* out) override;
  // "Create Link From File": S_OK when a file was chosen and stored, S_FALSE when cancelled.
  HRESULT EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b,
                       DWORD_PTR* out) override;
};

class FLongStringType : public FStringType {
 public:
  explicit FLongStringType(IFType* root) : FStringType(root) {}
  HRESULT GetClassID(CLSID* out) override;
  // The value's object, whose text is the terminator block; E_FAIL without a value.
  HRESULT GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) override;
  HRESULT EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b,
                       DWORD_PTR* out) override;
};

// The long string's text block: a "Terminator = {GUID}" line, the raw text (ending with a line
// feed), the same terminator line again. A new GUID for every save.
[[nodiscard]] HRESULT SaveLongStringText(IStream* stream, const std::string& text);
// Reads a block written as above into `text` (left as it was on failure). No terminator line, or
// the end of the stream before the closing one, gives E_FAIL with the reason in `error`.
[[nodiscard]] HRESULT LoadLongStringText(IStream* stream, std::string* text, std::string* error = nullptr);

}  // namespace qm::objdb::engine
