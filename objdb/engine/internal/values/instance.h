// FInstance: the automation object of one value of a type. It holds no value of its own, only the
// type, the value's handle and the path that leads to the value (the holder's stack plus its own
// item); every read and write goes through the type and the property descriptors on that path.
// Scripts, the editor and the browser library reach values by member name through its IDispatch
// (system members, then the type's properties, then the types of the type's palette).
#pragma once

#include "objdb/engine/internal/types/faces.h"
#include "objdb/engine/internal/types/type_base.h"
#include "objdb/engine/internal/values/automation_args.h"
#include "objdb/interfaces.h"
#include "platform/com/variant/dispatch.h"
#include "platform/com/runtime/persist.h"

#include <memory>
#include <span>
#include <string>

namespace qm::objdb::engine {

// The script text of a method value, answered by the types whose values are script methods. The
// method kinds supply it; until then no type answers it and the script-text members say so.
inline constexpr IID IID_IFScriptText = *com::ParseGuid("{AE13C140-4650-11D1-BF3C-00207810640D}");
struct IFScriptText : IUnknown {
  virtual HRESULT GetScriptText(OvStack* stack, OvStackItem* item, BSTR* text) = 0;
  virtual HRESULT SetScriptText(OvStack* stack, OvStackItem* item, BSTR text) = 0;

 protected:
  ~IFScriptText() = default;
};

// The system members' DISPIDs.
enum SystemDispId : DISPID {
  kDispPath = 0x7FFF,
  kDispReset = 0x7FFE,
  kDispName = 0x7FFD,
  kDispParent = 0x7FFC,
  kDispAddProperty = 0x7FFB,
  kDispDeleteProperty = 0x7FFA,
  kDispAdvise = 0x7FF9,
  kDispUnadvise = 0x7FF8,
  kDispDisableAdvise = 0x7FF7,
  kDispEnableAdvise = 0x7FF6,
  kDispValueArray = 0x7FF5,
  kDispCopyObject = 0x7FF4,
  kDispTypes = 0x7FF3,
  kDispAddType = 0x7FF2,
  kDispDeleteType = 0x7FF1,
  kDispMessage = 0x7FF0,
  kDispAddInheritedType = 0x7FEF,
  kDispGetBaseType = 0x7FEE,
  kDispGetDefault = 0x7FED,
  kDispRename = 0x7FEC,
  kDispAddParameter = 0x7FEB,
  kDispGetPropertyType = 0x7FEA,
  kDispParameters = 0x7FE9,
  kDispSetParamDefValue = 0x7FE8,
  kDispOv = 0x7FE7,
  kDispIsArray = 0x7FE6,
  kDispContents = 0x7FE5,
  kDispAddArrayType = 0x7FE4,
  kDispGetScriptText = 0x7FE3,
  kDispSetScriptText = 0x7FE2,
  kDispIsAdvisePending = 0x7FE1,
};
// Palette types answer at this base plus their palette id.
inline constexpr DISPID kPaletteTypeIdBase = 2000;

// The DISPID of a system member name (compared without regard to case), or 0.
DISPID SystemDispIdOf(const char* name);

class FInstance;

// One call of a system member as its handler sees it.
struct SystemCall {
  DISPID id;
  LCID lcid;
  WORD flags;
  DISPPARAMS* params;
  VARIANT* result;
  EXCEPINFO* excepInfo;
  UINT* argErr;
  ArgumentForms forms;  // the member's, from its row
};

// A system member: its name (compared without regard to case), its DISPID, what a call that is not a
// method answers (S_OK: every kind of call is taken), its handler and the forms its number
// arguments take.
struct SystemMember {
  const char* name;
  DISPID id;
  HRESULT notMethod;
  HRESULT (*handler)(FInstance& self, SystemCall& call);
  ArgumentForms forms;
};

// The system members, one row per DISPID from kDispPath down.
std::span<const SystemMember> SystemMembers();

// Makes a new array type `name` of an element type in a palette, for the system member AddArrayType
// (the array kind installs its maker as the engine is loaded; without one the member fails).
using ArrayTypeMaker = HRESULT (*)(IFTypePalette* palette, const char* name, DWORD flags,
                                   IFTypeDescRecord* elementRecord, BOOL pointer, IFTypeDescRecord** out);
void SetArrayTypeMaker(ArrayTypeMaker maker);

class FInstance : public IFInstance {
 public:
  FInstance();
  FInstance(IFType* type, OvValue valueHandle);
  FInstance(const FInstance&) = delete;
  FInstance& operator=(const FInstance&) = delete;

  // IUnknown and IFInstance
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return ++refCount_; }
  ULONG Release() override;
  HRESULT GetPath(OvStack* stack, OvStackItem* item) override;
  // IFValueOwner: takes over the fresh value the instance was made from (see interfaces.h).
  [[nodiscard]] HRESULT TakeValue(IFType* type, OvValue value);

  IFType* GetType() const { return type_; }
  OvValue GetValueHandle() const { return valueHandle_; }
  IFPropertyDesc* GetParentProperty() const { return parent_; }
  DWORD GetValueNo() const { return valueNo_; }
  // Takes the holder's path and the instance's own item (its property, element and value number).
  void SetParentItem(OvStack* stack, OvStackItem* item);
  // Attached: the type still has a root.
  bool IsAttached() const;
  // The document whose instance palette holds the value, and whether the value block's header
  // word caches this instance (cleared again when the instance goes).
  void SetCached(DWORD docId) {
    docId_ = docId;
    cached_ = true;
  }

  // Advise
  virtual HRESULT Advise(DWORD mask, IFAdviseSink* sink, DWORD* cookie);
  virtual HRESULT Unadvise(DWORD cookie);
  virtual HRESULT AdviseDispatch(IDispatch* target, DWORD mask, const char* methodName, LONG* cookie);
  virtual HRESULT UnadviseDispatch(LONG cookie);
  virtual HRESULT DisableAdvise(LONG cookie);
  virtual HRESULT EnableAdvise(LONG cookie);
  virtual HRESULT OnNotify(DWORD code, DWORD param, DWORD cookie, void* info, DWORD infoSize);

  // Automation by member name
  virtual DISPID GetSystemDispId(const char* name);
  virtual HRESULT GetTypeInfoCount(UINT* count);
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out);
  virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids);
  virtual HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excepInfo, UINT* argErr);

  // Values, texts and structure
  virtual HRESULT SetParameters(LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                                UINT* argErr);
  virtual HRESULT GetValueArray(REFIID iid, LCID lcid, WORD flags, VARIANT* out, EXCEPINFO* excepInfo, UINT* argErr);
  virtual HRESULT CopyTo(IUnknown* other);
  virtual HRESULT GetParameterNames(VARIANT* out);
  virtual HRESULT GetContents(DWORD which, VARIANT* out);
  virtual BOOL Rename(const char* oldName, const char* newName);
  virtual HRESULT SaveAsText(IStream* stream);
  virtual HRESULT LoadAsText(IStream* stream);
  virtual HRESULT GetPropertyByName(const char* name, VARIANT* out);
  virtual HRESULT GetProperty(IFPropertyDesc* property, VARIANT* out);
  virtual HRESULT SetPropertyByName(const char* name, VARIANT value);
  virtual HRESULT SetProperty(IFPropertyDesc* property, VARIANT value);
  [[nodiscard]] HRESULT GetLongByName(const char* name, LONG* out);
  [[nodiscard]] HRESULT GetLong(IFPropertyDesc* property, LONG* out);
  [[nodiscard]] HRESULT SetLongByName(const char* name, LONG value);
  [[nodiscard]] HRESULT SetLong(IFPropertyDesc* property, LONG value);
  [[nodiscard]] HRESULT GetDoubleByName(const char* name, double* out);
  [[nodiscard]] HRESULT GetDouble(IFPropertyDesc* property, double* out);
  [[nodiscard]] HRESULT SetDoubleByName(const char* name, double value);
  [[nodiscard]] HRESULT SetDouble(IFPropertyDesc* property, double value);
  [[nodiscard]] HRESULT GetStringByName(const char* name, std::string* out);
  [[nodiscard]] HRESULT GetString(IFPropertyDesc* property, std::string* out);
  [[nodiscard]] HRESULT SetStringByName(const char* name, const char* text);
  [[nodiscard]] HRESULT SetString(IFPropertyDesc* property, const char* text);
  [[nodiscard]] HRESULT GetPropertyObjectByName(const char* name, REFIID iid, void** out);
  virtual HRESULT GetPropertyObject(IFPropertyDesc* property, REFIID iid, void** out);

  // Text transfer (IDataObject): one format, CF_TEXT on a stream, the SaveAsText body.
  [[nodiscard]] HRESULT GetData(FORMATETC* format, STGMEDIUM* medium);
  [[nodiscard]] HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium);
  [[nodiscard]] HRESULT QueryGetData(FORMATETC* format);
  [[nodiscard]] HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out);
  [[nodiscard]] HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release);
  [[nodiscard]] HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out);

  // The advise holder the instance's sinks register with.
  FAdviseHolder* AdviseHolder() const;

  // The full path of the value: the holder's stack with the own item on top, or a stack rooted at
  // the instance's type. Given back by the destructor.
  class FullPath {
   public:
    explicit FullPath(FInstance* instance);
    ~FullPath();
    FullPath(const FullPath&) = delete;
    FullPath& operator=(const FullPath&) = delete;
    OvStack* stack() { return stack_; }
    bool ok() const { return ok_; }

   private:
    FInstance* instance_;
    OvStack own_{};
    OvStack* stack_ = nullptr;
    int mode_ = 0;           // 1: own item pushed on the holder's stack; 2: a stack of its own; 3: an
                             // enclosing full path's stack, as it is
    WORD enclosingTop_ = 0;  // the instance's full-path count before this one (mode 1)
    bool ok_ = false;
  };

 protected:
  virtual ~FInstance();
  OvStackItem OwnItem() const { return OvStackItem{parent_, valueHandle_, element_, valueNo_, 0}; }
  PropertyFolder* Folder() const;
  // The instance's IDispatch face, without a new reference.
  IDispatch* SelfDispatch() const;
  IFTypePalette* Palette(com::ComPtr<IFTypePalette>* holder) const;

  // The system members (automation of the type through the instance): the row of the id in
  // SystemMembers(), whose handlers reach the instance's insides.
  friend struct SystemMemberHandlers;
  [[nodiscard]] HRESULT InvokeSystem(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* excepInfo, UINT* argErr);
  [[nodiscard]] HRESULT InvokeDefault(LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                                      UINT* argErr);
  [[nodiscard]] HRESULT InvokePath(LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                                   UINT* argErr);
  [[nodiscard]] HRESULT InvokeParent(VARIANT* result);
  [[nodiscard]] HRESULT InvokeReset(DISPPARAMS* params);
  [[nodiscard]] HRESULT InvokeAdvise(DISPPARAMS* params, VARIANT* result);
  [[nodiscard]] HRESULT InvokeSum(LCID lcid, WORD flags, DISPPARAMS* params, const std::string& argument,
                                  VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);
  [[nodiscard]] HRESULT InvokeSetParamDefValue(DISPPARAMS* params, VARIANT* result);
  [[nodiscard]] HRESULT InvokeScriptText(bool set, DISPPARAMS* params, VARIANT* result);
  [[nodiscard]] HRESULT InvokeIsAdvisePending(DISPPARAMS* params, VARIANT* result, const ArgumentForms& forms);
  [[nodiscard]] HRESULT NewEnum(VARIANT* result);
  [[nodiscard]] HRESULT ObjectOfDefault(IFType* type, VARIANT* result);

  ULONG refCount_ = 0;
  OvValue valueHandle_ = 0;
  IFType* type_ = nullptr;  // one reference
  OvStack ownStack_{};
  // While a full path of the instance is in use, the count of ownStack_ with the own item pushed: a
  // full path taken meanwhile (a method reading a member of its own object) ends at that item too.
  WORD fullPathTop_ = 0;
  IFPropertyDesc* parent_ = nullptr;  // one reference
  INT element_ = -1;
  DWORD valueNo_ = 0;
  DWORD docId_ = 0;
  bool cached_ = false;
  bool ownsValue_ = false;  // valueHandle_ is a block the instance took over and frees through type_

 private:
  struct DispatchFace;
  struct EditFace;
  struct AdviseFace;
  struct SinkFace;
  std::unique_ptr<DispatchFace> dispatchFace_;
  std::unique_ptr<DataFaceOf<FInstance>> dataFace_;
  std::unique_ptr<EditFace> editFace_;
  std::unique_ptr<AdviseFace> adviseFace_;
  std::unique_ptr<SinkFace> sinkFace_;
  std::unique_ptr<ValueOwnerFaceOf<FInstance>> ownerFace_;
  void MakeFaces();
};

FInstance* AsInstance(IUnknown* object);

}  // namespace qm::objdb::engine

QM_INTERFACE_IID(qm::objdb::engine::IFScriptText, qm::objdb::engine::IID_IFScriptText);
