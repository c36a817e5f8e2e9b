// The array kinds: FArrayType (a stored type whose value is an ordered list of values of one
// element type) and FNamedCollectionType (each element also has a name), their element descriptor
// FElementDesc (the property descriptor that stands for one element on a path), and the value block
// of an array value (ArrayValue: the value array and, for a named collection, its names).
//
// The element type is chosen through the system property ElementType; Index1 and IsUnique come
// with it. ElementType is of the Any type, whose properties keep their value once per type (in the
// static block of the property folder), so an array value block holds nothing but its elements.
#pragma once

#include "objdb/array_faces.h"
#include "objdb/engine/internal/types/type_levels.h"
#include "objdb/engine/internal/values/value_array.h"

#include <memory>
#include <string>
#include <unordered_map>

namespace qm::objdb::engine {

class FArrayType;

// The value block of one array value.
struct ArrayValue {
  CFValueArray values;
  std::unique_ptr<CFValueArray> names;  // named collections only, parallel to `values`
  // Texts of the elements by value, kept while the array type is unique (see FArrayType::FindText).
  std::unordered_multimap<std::string, OvValue> textIndex;
  bool textIndexValid = false;
};

// The status word bits of an array value, tested by the element descriptor and the instances.
struct ArrayAccess {
  static constexpr DWORD Read = 0x1;
  static constexpr DWORD Replace = 0x2;
  static constexpr DWORD Add = 0x4;
  static constexpr DWORD Remove = 0x8;
  static constexpr DWORD Inherited = 0x10;
};

class FElementDesc final : public IFPropertyDesc {
 public:
  FElementDesc(FArrayType* owner, IFTypeDescRecord* record, DWORD flags);
  FElementDesc(const FElementDesc&) = delete;
  FElementDesc& operator=(const FElementDesc&) = delete;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return ++refCount_; }
  ULONG Release() override;
  const char* GetName() override { return nullptr; }
  HRESULT SetName(const char*) override { return E_FAIL; }
  DWORD Reserved5() override { return 0; }
  DWORD GetKey() override { return 0; }
  DWORD GetFlags() override { return flags_; }
  HRESULT SetFlags(DWORD flags) override {
    flags_ = flags;
    return S_OK;
  }
  HRESULT Close() override;
  IFType* GetType() override;
  BOOL IsTypeUnloaded() override;
  IFType* GetOwner() override;
  HRESULT GetClassID(CLSID* out) override;
  IFTypeDescRecord* GetValueTypeDesc() override { return typeRef_; }
  IFPropertyDesc* GetBase() override { return nullptr; }
  HRESULT GetValue(OvStack* stack, OvValue* out, INT element, DWORD valueNo) override;
  HRESULT SetValue(OvStack* stack, OvValue value, INT element, DWORD valueNo, BOOL copy) override;
  HRESULT ReleaseValue(OvStack* stack, OvValue value) override;
  HRESULT ResetValue(OvStack* stack, INT element, DWORD flag) override;
  HRESULT EvaluateValue(OvStack*, OvValue*, INT, DWORD) override { return S_OK; }
  HRESULT GetValueStatus(OvStack* stack, DWORD* flags, INT element, DWORD flag) override;
  HRESULT SetValueStatus(OvStack* stack, DWORD flags, INT element, DWORD flag) override;
  HRESULT GetLocalBlockNo(DWORD* out) override;
  HRESULT SetLocalBlockNo(DWORD blockNo) override;
  HRESULT GetTypeRef(OvStack* stack, IFTypeDescRecord** out) override;
  HRESULT GetValueDirect(OvStack* stack, OvValue* out, INT element, DWORD valueNo) override {
    return GetValue(stack, out, element, valueNo);
  }
  HRESULT StoreValue(OvStack* stack, OvValue value, INT element, DWORD valueNo) override {
    return SetValue(stack, value, element, valueNo, FALSE);
  }
  HRESULT SetParameter(OvStack*, IFPropertyDesc*, BOOL, OvValue, IFPropertyDesc*) override { return E_FAIL; }
  HRESULT GetParameter(OvStack*, IFPropertyDesc*, BOOL*, OvValue*, IFPropertyDesc**) override { return E_FAIL; }
  LONG AdjustUseCount(BOOL) override { return 0; }
  BOOL CanDelete() override { return 0; }
  HRESULT AfterStore(OvStack* stack, OvValue value) override;
  void Destroy() override {}
  const char* GetDescription() override { return nullptr; }
  HRESULT SetDescription(const char*) override { return E_FAIL; }
  HRESULT SetFlagsRaw(DWORD) override { return E_FAIL; }
  HRESULT GetExtent(DWORD* a, DWORD* b) override;
  HRESULT Reserved38() override { return 0; }
  HRESULT Reserved39() override { return E_FAIL; }
  HRESULT Reserved40() override { return E_FAIL; }
  HRESULT Reserved41() override { return E_FAIL; }
  HRESULT ResolvePathFrom(OvStack*, const char*, const char**, DWORD) override { return E_FAIL; }
  HRESULT InvokeMember(OvStack*, OvStackItem*, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_FAIL;
  }

  // Called by the array type.
  HRESULT InitElementBlock(OvStack* stack);
  HRESULT FreeElementBlock(OvStack* stack);
  DWORD ValueSize() const { return valueSize_; }
  // The element's lines in an array value's text: "[i] = text" for a plain value, a Begin/End
  // block for an object value. `index` counts from 0.
  [[nodiscard]] HRESULT SaveElementValueAsText(OvStack* stack, IStream* stream, OvValue value, INT index);
  // Reads one element's lines into `value` (a block of the element size for an Inline element
  // type, else a value word made by the element type).
  [[nodiscard]] HRESULT LoadElementValueAsText(OvStack* stack, IStream* stream, OvValue* value, INT index);

 private:
  ~FElementDesc();
  void DropRecord();
  // The array value the stack leads to (the top item's value, or the stack's root value).
  ArrayValue* RecordOf(OvStack* stack, DWORD* docId = nullptr, OvValue* number = nullptr);

  FArrayType* owner_;
  IFTypeDescRecord* typeRef_;
  DWORD flags_;
  ULONG refCount_ = 0;
  DWORD valueSize_ = 0;
  DWORD localBlockNo_ = 0;
};

class FArrayType : public FStoredType {
 public:
  static constexpr DWORD kConstructionFlags = 0x8402;
  explicit FArrayType(IFType* root, DWORD flags = 0);
  // A copy of `source` sharing its element type (CloneArrayType).
  explicit FArrayType(FArrayType* source);

  HRESULT GetClassID(CLSID* out) override;
  HRESULT Init() override;
  HRESULT Close() override;
  HRESULT GetDefaultValue(OvValue* out) override;
  HRESULT SetDefaultValue(OvValue) override { return S_FALSE; }
  HRESULT NewValue(OvStack* stack, OvStackItem* item) override;
  HRESULT CopyValue(OvStack* source, OvStackItem* sourceItem, OvStack* target, OvStackItem* targetItem,
                    BOOL newBlock) override;
  HRESULT ResolvePath(OvStack* stack, const char* text, const char** end, DWORD flag) override;
  HRESULT AppendPathText(OvStack* stack, std::string* text) override;
  HRESULT GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) override;
  HRESULT InitDefaultValue(IStorage* storage) override;
  HRESULT OnPropertySet(DWORD flag, OvValue data) override;
  HRESULT EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b,
                       DWORD_PTR* out) override;
  HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
  void* NewValueBlock(OvStack* stack, OvStackItem* item) override;
  void FreeValueBlock(OvStack* stack, OvStackItem* item, void* block, DWORD flag) override;
  void CopyValueBlock(OvStack* source, OvStackItem* sourceItem, void* sourceBlock, OvStack* target,
                      OvStackItem* targetItem, void* targetBlock, BOOL newBlock) override;
  void SaveValueBlock(IStream* stream, void* block) override;
  void LoadValueBlock(IStream* stream, void* block) override;
  void BlockToString(OvStack*, OvStackItem*, void*, std::string* text, DWORD) override {
    if (text) text->clear();
  }
  void StringToBlock(OvStack*, OvStackItem*, void*, const char*, DWORD) override {}
  BOOL IsNameUsed(const char* name) override;
  HRESULT CheckWriteAccess(OvStack* stack, OvStackItem* item, DWORD flag) override;
  HRESULT InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo) override;
  HRESULT InvokePutImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr, DWORD flag) override;
  HRESULT LoadPropertyDescs(IStream* stream) override;
  HRESULT SavePropertyDescs(IStream* stream) override;
  HRESULT SaveAsText(IStream* stream) override;
  HRESULT LoadAsText(IStream* stream) override;

  // 106-115
  virtual HRESULT CloneArrayType(IFType** out);
  virtual HRESULT ReleaseElementType();
  virtual HRESULT RebuildValueBlocks();
  IFTypeDescRecord* GetElementTypeRecord();
  [[nodiscard]] HRESULT SetElementTypeRecord(IFTypeDescRecord*) { return E_FAIL; }
  // Parses an index step ("(n)", "[n]", a quoted key, or a name read through the path) and gives
  // the 0-based index; answers where the step ends, or null when it cannot be read.
  virtual const char* ParseIndex(OvStack* stack, ArrayValue* value, DWORD docId, const char* text, INT* index);

  // Engine-internal.
  FElementDesc* ElementDesc() const { return elementDesc_; }
  IFType* ElementType() const { return elementType_; }
  bool IsUnique() const { return unique_; }
  bool InlineElements() const;
  // Sets the element type through the ElementType property of the type's own stack.
  [[nodiscard]] HRESULT SetElementType(IFTypeDescRecord* record);
  // The array value of (document, value number), or null.
  ArrayValue* ValueOf(DWORD docId, OvValue number);
  // Lays out an empty value array for the current element type.
  void InitLayout(ArrayValue* value);
  // The item that stands for element `index` of `value` (its value word, or the address of a
  // by-value element).
  OvStackItem ElementItem(ArrayValue* value, INT index, DWORD docId);
  // The element's text through the element type; false when it has none.
  bool ElementText(OvStack* stack, ArrayValue* value, INT index, DWORD docId, std::string* text);
  // The first element (other than `skip`) whose text is `text`, or -1.
  INT FindText(OvStack* stack, ArrayValue* value, DWORD docId, const std::string& text, INT skip = -1);
  // Frees the value of one element word (the element type's FreeValue for values it made).
  void FreeElement(OvStack* stack, OvValue element, DWORD docId);
  // Keeps the text index of a unique array in step with a change; `Invalidate` drops it.
  // Invalidating keeps the entries, so that a caller that knows the one change may take the index
  // up again; a rebuild starts afresh.
  void InvalidateTexts(ArrayValue* value) { value->textIndexValid = false; }
  // Element values handed out of a pointer array may be changed in their place.
  void ElementsHandedOut(ArrayValue* value) {
    if (value && !value->values.IsByValue()) InvalidateTexts(value);  // a damaged file may leave none
  }
  // The same through the text index (whose entries are checked against the element's text); the
  // index must hold every element.
  INT FindIndexedText(OvStack* stack, ArrayValue* value, DWORD docId, const std::string& text, INT skip);
  // S_OK when `element` may go in at `skip` (replace) or at the end (skip -1); E_FAIL for a duplicate.
  [[nodiscard]] HRESULT CheckUniqueElement(OvStack* stack, ArrayValue* value, DWORD docId, OvValue element, INT skip);
  IFPropertyDesc* IndexProperty() const { return indexProperty_; }
  bool UsesEditorTable() const { return editorTable_; }

 protected:
  ~FArrayType() override;
  bool ContainmentStep(IFType* other, std::vector<IFType*>* next) override;
  HRESULT QueryFace(REFIID iid, void** out) override;
  // Makes `record` the element type: the element's description, its block of parameter values, the
  // array's default value and its index property.
  [[nodiscard]] HRESULT SetUpElementType(IFTypeDescRecord* record, bool pointer);
  void BindSystemProperties();
  void AddIndexProperty();
  void ReleaseSystemProperties();
  // The element type id kept in the static value of ElementType.
  virtual bool MakesNames() const { return false; }
  virtual void SaveNames(IStream*, ArrayValue*) {}

  FElementDesc* elementDesc_ = nullptr;
  IFPropertyDesc* elementTypeProperty_ = nullptr;
  IFPropertyDesc* isUniqueProperty_ = nullptr;
  IFPropertyDesc* indexProperty_ = nullptr;
  IFTypeDescRecord* elementTypeRecord_ = nullptr;
  IFType* elementType_ = nullptr;
  bool unique_ = false;
  bool editorTable_ = true;

 private:
  struct ArrayTypeFace;
  std::unique_ptr<ArrayTypeFace> arrayTypeFace_;
};

class FNamedCollectionType final : public FArrayType {
 public:
  explicit FNamedCollectionType(IFType* root, DWORD flags = 0);
  explicit FNamedCollectionType(FNamedCollectionType* source);
  HRESULT GetClassID(CLSID* out) override;
  HRESULT EditType(OvWindow, DWORD_PTR, DWORD, DWORD_PTR, DWORD_PTR*) override { return S_OK; }
  HRESULT EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b,
                       DWORD_PTR* out) override;
  HRESULT ResolvePath(OvStack* stack, const char* text, const char** end, DWORD flag) override;
  HRESULT GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) override;
  HRESULT LoadPropertyDescs(IStream* stream) override;
  HRESULT SavePropertyDescs(IStream* stream) override;
  HRESULT CloneArrayType(IFType** out) override;
  DWORD GetNameSize() const { return nameSize_; }
  // The engine's own way to give a new named collection its name size (the interface refuses).
  void SetNameSizeInternal(DWORD size) { nameSize_ = size; }
  // The index of `name` among the names (exact compare of at most nameSize bytes), or -1.
  INT FindName(ArrayValue* value, const char* name) const;

 protected:
  ~FNamedCollectionType() override;
  HRESULT QueryFace(REFIID iid, void** out) override;
  bool MakesNames() const override { return true; }

 private:
  struct NamedFace;
  std::unique_ptr<NamedFace> namedFace_;
  DWORD nameSize_ = 0;
};

// The array maker: a new array type of the editing kind for `owner` (flags ORed with the
// construction flags), initialised; then its element type, with `pointer` the elements references.
[[nodiscard]] HRESULT NewArrayType(IFType* owner, DWORD flags, com::ComPtr<FArrayType>* out);
[[nodiscard]] HRESULT GiveElementType(FArrayType* type, IFTypeDescRecord* elementRecord, bool pointer);
// The export: a new array type of `elementRecord`'s elements named `name` in `palette` (flags ORed
// with the construction flags); `pointer` makes the elements references.
[[nodiscard]] HRESULT ovCreateArrayType(IFTypePalette* palette, const char* name, DWORD flags,
                                        IFTypeDescRecord* elementRecord, BOOL pointer, IFTypeDescRecord** out);
// Always E_FAIL: named collections are made by class or by loading.
[[nodiscard]] HRESULT ovCreateNamedCollectionType(IFTypePalette* palette, const char* name, DWORD flags,
                                                  IFTypeDescRecord* elementRecord, IFTypeDescRecord** out);

}  // namespace qm::objdb::engine
