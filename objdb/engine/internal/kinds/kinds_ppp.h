// The interface-pointer type: a value refers to an instance of an object type of the same document
// (its type id and instance id); automation reading it gets that instance's object for the
// interface the type names. The type keeps its interface id in its binary descriptor and as the
// "Interface ID {...}" line of its text body.
#pragma once

#include "objdb/engine/internal/persist/value_text.h"
#include "objdb/engine/internal/types/type_levels.h"

namespace qm::objdb::engine {

// Takes a pushed target step off the stack again.
void PopTarget(OvStack* stack);

class FPPPType : public FValueType, public InstanceReferenceType {
 public:
  FPPPType(IFType* root, REFIID iid);
  ~FPPPType() override;

  HRESULT GetClassID(CLSID* out) override;
  DWORD GetExtraSize() override { return 16; }
  DWORD GetValueSize(DWORD) override { return 8; }
  HRESULT Init() override;
  IUnknown* CreatePropertyFolder() override { return nullptr; }
  HRESULT CheckValue(OvStack* stack, OvStackItem* item) override;
  // A path going on past the property continues inside the referenced instance (E_FAIL without a
  // reference); a path ending at the property names the property.
  HRESULT ResolvePath(OvStack* stack, const char* text, const char** end, DWORD flag) override;
  HRESULT StringToValue(OvStack* stack, OvStackItem* item, const char* text, BOOL newBlock, DWORD flag) override;
  HRESULT ValueToString(OvStack* stack, OvStackItem* item, std::string* text, DWORD flag) override;
  HRESULT GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) override;
  // With `newBlock` the destination's eight bytes are made first (and freed again on failure).
  // The referenced instance is copied; the destination refers to the copy.
  HRESULT CopyValue(OvStack* source, OvStackItem* sourceItem, OvStack* target, OvStackItem* targetItem,
                    BOOL newBlock) override;
  HRESULT EditType(OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b, DWORD_PTR* out) override;
  HRESULT InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo) override;
  HRESULT InvokePutImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr, DWORD flag) override;
  // Binary: exactly the 16 bytes of the interface id in place of property descriptors.
  HRESULT SavePropertyDescs(IStream* stream) override;
  HRESULT LoadPropertyDescs(IStream* stream) override;
  HRESULT SaveAsText(IStream* stream) override;
  HRESULT LoadAsText(IStream* stream) override;

  const IID& InterfaceId() const { return iid_; }
  void SetInterfaceId(REFIID iid) { iid_ = iid; }

  // Runs `work` on the referenced instance: its type and the item pushed on `stack` for it.
  // E_FAIL without a reference or for a type id the document does not know.
  template <class Work>
  [[nodiscard]] HRESULT OnTarget(OvStack* stack, OvStackItem* item, Work work);
  HRESULT OnReferencedInstance(OvStack* stack, OvStackItem* item, const TargetWork& work) override {
    return OnTarget(stack, item, work);
  }

 protected:
  HRESULT QueryFace(REFIID iid, void** out) override;

 private:
  [[nodiscard]] HRESULT PushTarget(OvStack* stack, const DWORD* value, IFType** type);
  // Copies the referenced instance into a new one and stores {type id, new id} at `to`.
  [[nodiscard]] HRESULT CopyReferenced(OvStack* source, OvStackItem* sourceItem, OvStack* target, DWORD* to);

  IID iid_;
  struct ValueFace;
  ValueFace* valueFace_ = nullptr;
};

template <class Work>
HRESULT FPPPType::OnTarget(OvStack* stack, OvStackItem* item, Work work) {
  if (!item || !item->data || !stack) return E_FAIL;
  const auto* value = reinterpret_cast<const DWORD*>(item->data);
  IFType* type = nullptr;
  HRESULT hr = PushTarget(stack, value, &type);
  if (FAILED(hr)) return hr;
  hr = work(type, &stack->items[stack->count - 1]);
  PopTarget(stack);
  return hr;
}

}  // namespace qm::objdb::engine
