// The kinds beyond plain values: the plain system type, the Any type (a reference to a type of the
// same document), the Variant type (one automation VARIANT, not kept in binary files), the resource
// kinds (an id in one of the document's resource libraries), and the parameter object, OLE object
// and OLE types.
#pragma once

#include "objdb/engine/internal/kinds/kinds_simple.h"
#include "objdb/engine/internal/types/type_levels.h"
#include "objdb/engine/internal/values/instance.h"
#include "platform/com/runtime/ole_client.h"

#include <memory>
#include <string>

namespace qm::objdb::engine {

class FPlainSystemType : public FValueType {
 public:
  explicit FPlainSystemType(IFType* root) : FValueType(root, OvTypeFlagsSystem) {}
  HRESULT GetClassID(CLSID* out) override;
  DWORD GetExtraSize() override { return 0; }

 private:
  static constexpr DWORD OvTypeFlagsSystem = 0x400000;
};

// The Any type: the value is the id of a type of the document (0: none); seen through IFProperty
// as a block holding the type's descriptor record.
class FAnyType : public FValueType {
 public:
  explicit FAnyType(IFType* root);
  ~FAnyType() override;

  HRESULT GetClassID(CLSID* out) override;
  DWORD GetExtraSize() override { return 0; }
  DWORD GetValueSize(DWORD) override { return 4; }
  HRESULT StringToValue(OvStack* stack, OvStackItem* item, const char* text, BOOL newBlock, DWORD flag) override;
  // The item's block holds a record pointer: "unknown" for none, else the type's name.
  HRESULT ValueToString(OvStack* stack, OvStackItem* item, std::string* text, DWORD flag) override;
  HRESULT EditType(OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b, DWORD_PTR* out) override;
  HRESULT EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b,
                       DWORD_PTR* out) override;
  HRESULT Init() override;
  IUnknown* CreatePropertyFolder() override { return nullptr; }
  // The value's object, whose text is the "Type = name" line.
  HRESULT GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) override;

  // The value's text line inside its Begin and End lines: "Type = name".
  [[nodiscard]] HRESULT SaveValueText(OvStack* stack, IFPropertyDesc* property, DWORD typeId, IStream* stream);
  // S_FALSE (stream put back) when the next line is no Type line; S_FALSE for an unknown name.
  [[nodiscard]] HRESULT LoadValueText(OvStack* stack, IFPropertyDesc* property, INT element, DWORD number,
                                      IStream* stream);
  // The IFProperty face's operations.
  [[nodiscard]] HRESULT GetPropertyValue(OvStack* stack, IFPropertyDesc* property, OvValue stored, OvValue* out);
  [[nodiscard]] HRESULT SetPropertyValue(OvStack* stack, IFPropertyDesc* property, OvValue value, INT element,
                                         DWORD number);

 protected:
  HRESULT QueryFace(REFIID iid, void** out) override;

 private:
  struct PropertyFace;
  std::unique_ptr<PropertyFace> propertyFace_;
};

// The Variant type: a value is one VARIANT in memory. Nothing of it goes to a binary stream; its
// text is the variant's text, and a text read back makes it a string.
class FVariantType : public FStoredType {
 public:
  explicit FVariantType(IFType* root) : FStoredType(root, 0x400000) {}
  bool KeepsNumberedValueBlocks() const override { return false; }
  HRESULT Init() override;
  IUnknown* CreatePropertyFolder() override { return nullptr; }
  HRESULT GetVarType(VARTYPE* out) override;
  HRESULT GetReserved(DWORD* out) override;
  HRESULT GetClassID(CLSID* out) override;
  HRESULT EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b,
                       DWORD_PTR* out) override;
  HRESULT StringToValue(OvStack* stack, OvStackItem* item, const char* text, BOOL newBlock, DWORD flag) override;
  HRESULT ValueToString(OvStack* stack, OvStackItem* item, std::string* text, DWORD flag) override;
  void* NewValueBlock(OvStack* stack, OvStackItem* item) override;
  void FreeValueBlock(OvStack* stack, OvStackItem* item, void* block, DWORD flag) override;
  // As FStoredType's, but a VARIANT that cannot be copied (memory out, the target's old array locked)
  // is answered with VariantCopy's error, before any target block is made or changed.
  HRESULT CopyValue(OvStack* source, OvStackItem* sourceItem, OvStack* target, OvStackItem* targetItem,
                    BOOL newBlock) override;
  void CopyValueBlock(OvStack* source, OvStackItem* sourceItem, void* sourceBlock, OvStack* target,
                      OvStackItem* targetItem, void* targetBlock, BOOL newBlock) override;
  void SaveValueBlock(IStream*, void*) override {}
  void LoadValueBlock(IStream*, void*) override {}
  void BlockToString(OvStack* stack, OvStackItem* item, void* block, std::string* text, DWORD flag) override;
  void StringToBlock(OvStack* stack, OvStackItem* item, void* block, const char* text, DWORD flag) override;
  HRESULT InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo) override;
  HRESULT InvokePutImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr, DWORD flag) override;

  VARIANT* VariantOf(OvStack* stack, OvStackItem* item);
};

// The resource kinds are integer types that are System but not Integer (0x8).
inline constexpr DWORD kResourceFlags = 0x400000;

// Resource ids: library id in the high 16 bits, resource id in the low 16, read from the document's
// resource libraries. Both kinds have their own get: it answers what the look-up answered, so a
// missing library, id or string is an error to the caller, not an empty value.
class FResourceStringType : public FIntType {
 public:
  explicit FResourceStringType(IFType* root) : FIntType(root, kResourceFlags) {}
  HRESULT GetClassID(CLSID* out) override;
  // With a non-zero `id` the item's value is fetched first; the result is LoadString's.
  HRESULT InvokeGet(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override;
  // Read as an integer only when `flag` is set.
  HRESULT StringToValue(OvStack* stack, OvStackItem* item, const char* text, BOOL newBlock, DWORD flag) override;
  // With `flag`, the integer text; else the string resource (not found here: empty, E_FAIL).
  HRESULT ValueToString(OvStack* stack, OvStackItem* item, std::string* text, DWORD flag) override;
  HRESULT InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo) override;
  HRESULT InvokePutImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr, DWORD flag) override;
  HRESULT GetVarType(VARTYPE* out) override;
  HRESULT EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b,
                       DWORD_PTR* out) override;
  // The value's object ("ResourceId = 0x.."); E_FAIL without the item's property.
  HRESULT GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) override;
  // The default value is written and read as its id: the string it names is not its value.
  DWORD DefaultValueTextFlag() const override { return 1; }
};

class FResourcePictureType : public FIntType {
 public:
  explicit FResourcePictureType(IFType* root) : FIntType(root, kResourceFlags) {}
  HRESULT GetClassID(CLSID* out) override;
  HRESULT StringToValue(OvStack* stack, OvStackItem* item, const char* text, BOOL newBlock, DWORD flag) override;
  // As the string's: E_FAIL when there is no bitmap.
  HRESULT InvokeGet(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override;
  // A picture object of the bitmap; E_FAIL when the library or the bitmap is not found.
  HRESULT InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo) override;
  HRESULT GetVarType(VARTYPE* out) override;
  HRESULT EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b,
                       DWORD_PTR* out) override;
};

// A resource instance's text line, "ResourceId = 0x1a", and its reader (0 for a line that is not one).
std::string ResourceIdLine(DWORD id);
DWORD ParseResourceIdLine(const std::string& line);

// The object type with parameters: called with arguments it gives a new instance holding them.
class FParamObjectType : public FObjectType {
 public:
  explicit FParamObjectType(IFType* root, DWORD flags = 0);
  explicit FParamObjectType(FParamObjectType* base);
  HRESULT GetClassID(CLSID* out) override;
  HRESULT InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo) override;
  HRESULT CreateOwnPalette() override;
  FObjectType* NewDerivedObject(DWORD flag) override;
};

// The file face of an OLE object type: the third operation gives the text of the `Filename` value on
// the path (the stack's top item is the OleObject value); the first two have no use here and fail.
struct IFOleObject : IUnknown {
  virtual HRESULT Unused1() = 0;
  virtual HRESULT Unused2() = 0;
  virtual HRESULT GetFileName(OvStack* stack, DWORD_PTR a, DWORD_PTR b, std::string* out) = 0;

 protected:
  ~IFOleObject() = default;
};

// The OLE object type: `Filename` and `Object`, System and Locked once made; never derived from.
class FOleObjectType : public FParamObjectType {
 public:
  explicit FOleObjectType(IFType* root);
  ~FOleObjectType() override;
  // The text of the `Filename` value on the path; an empty text when it has none.
  [[nodiscard]] HRESULT GetFileName(OvStack* stack, DWORD_PTR a, DWORD_PTR b, std::string* out);
  HRESULT GetClassID(CLSID* out) override;
  HRESULT DeriveType(const char* name, DWORD flags, IFTypePalette* palette, IFType** out) override;
  HRESULT InitDefaultValue(IStorage* storage) override;
  HRESULT InvokePutImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr, DWORD flag) override;
  HRESULT LoadPropertyDescs(IStream* stream) override;
  FObjectType* NewDerivedObject(DWORD flag) override;
  // A new value object each time, whose text is the "Filename = " line.
  HRESULT GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) override;

 protected:
  HRESULT QueryFace(REFIID iid, void** out) override;

 private:
  struct FileFace;
  std::unique_ptr<FileFace> fileFace_;
};

// The text of an OLE object value: "Filename = name". Old blocks that start with a ProgId line
// (and one more line) are read too. Answers the file name, or E_FAIL without one.
[[nodiscard]] HRESULT SaveOleObjectText(IStream* stream, const std::string& fileName);
[[nodiscard]] HRESULT LoadOleObjectText(IStream* stream, std::string* fileName);

class FOleType;

// An OLE value: the value block of an OleType value and its instance object at once. It is the
// client site of the object it holds, and keeps the object, a second interface kept with it and the
// storage the object saves to, as a container supplies them (no operation here loads an object into
// it: on this system only documents of this engine open, and they are handed straight out).
class FOleInst final : public FInstance {
 public:
  explicit FOleInst(FOleType* type);
  HRESULT QueryInterface(REFIID iid, void** out) override;

  // The document the enclosing OleObject (the stack's top item) names, opened for `iid`; a value
  // holding no object is first bound to the stack and item. E_FAIL without a file name.
  [[nodiscard]] HRESULT Load(OvStack* stack, OvStackItem* item, REFIID iid, void** out);
  // The object shown (its show verb) with this value as its client site, then closed.
  [[nodiscard]] HRESULT Edit(OvStack* stack, OvStackItem* item, OvWindow parent, const com::OleRect* rect);
  // S_FALSE without an object; S_OK when it has no storage face or nothing changed; else the
  // result of saving it into its storage (and of SaveCompleted after a save).
  [[nodiscard]] HRESULT SaveObject();
  // Closes the object without saving and lets go of it, its second interface, its storage and the
  // value's binding to a path.
  HRESULT CloseObject();
  // Remembers the state; a hidden window closes the object.
  [[nodiscard]] HRESULT OnShowWindow(BOOL show);

  void Hold(IUnknown* object, IUnknown* second, IStorage* storage);
  IUnknown* Object() const { return oleObject_.Get(); }
  IUnknown* Second() const { return oleSecond_.Get(); }
  IStorage* Storage() const { return oleStorage_.Get(); }
  BOOL Shown() const { return shown_; }

 protected:
  ~FOleInst() override;

 private:
  struct ClientSite;
  std::unique_ptr<ClientSite> site_;
  FOleType* ole_;
  com::ComPtr<IUnknown> oleObject_;
  com::ComPtr<IUnknown> oleSecond_;
  com::ComPtr<IStorage> oleStorage_;
  BOOL shown_ = FALSE;
};

// The OLE type: the value is the document the enclosing OleObject names. Only documents of this
// engine open (through the document opener); anything else reports "Could not load OLE Object file".
class FOleType : public FStoredType {
 public:
  explicit FOleType(IFType* root) : FStoredType(root, 0x40004) {}
  bool KeepsNumberedValueBlocks() const override { return false; }
  HRESULT Init() override;
  IUnknown* CreatePropertyFolder() override { return nullptr; }
  HRESULT GetClassID(CLSID* out) override;
  HRESULT ResolvePath(OvStack* stack, const char* text, const char** end, DWORD flag) override;
  HRESULT EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b,
                       DWORD_PTR* out) override;
  // The opened document for `iid` in `out` (the caller checks it); E_FAIL without a value block.
  HRESULT GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) override;
  // The opened document as VT_DISPATCH (empty when it does not open); S_OK.
  HRESULT InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo) override;
  // Takes the OLE value of another OLE value's instance object (a VT_DISPATCH argument answering
  // the instance interface): the object, second interface and storage it holds. E_FAIL for any
  // other argument; the interface query's failure is returned.
  HRESULT InvokePutImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr, DWORD flag) override;
  // A value block is an FOleInst with one reference; freeing closes it. Nothing of it is copied,
  // loaded or written as text; saving saves the object it holds into its own storage.
  void* NewValueBlock(OvStack* stack, OvStackItem* item) override;
  void FreeValueBlock(OvStack* stack, OvStackItem* item, void* block, DWORD flag) override;
  void CopyValueBlock(OvStack*, OvStackItem*, void*, OvStack*, OvStackItem*, void*, BOOL) override {}
  void SaveValueBlock(IStream* stream, void* block) override;
  void LoadValueBlock(IStream*, void*) override {}
  // The value block of an item's value, or null.
  FOleInst* BlockOf(OvStack* stack, OvStackItem* item);
  // Opens the file through the document opener for `iid`; E_FAIL for an empty name.
  [[nodiscard]] HRESULT OpenDocument(const std::string& fileName, REFIID iid, void** out);
  // The text of the enclosing OleObject's `Filename` (the stack's top item), or empty.
  static std::string FileNameOf(OvStack* stack);
};

}  // namespace qm::objdb::engine
