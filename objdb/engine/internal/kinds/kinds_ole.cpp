// The OLE type and its values (see kinds_more.h): the document an OleObject names, opened through the
// document opener, and the client site that holds it.
#include "objdb/engine/internal/kinds/kinds_more.h"

#include "objdb/engine/internal/kinds/kinds_helpers.h"
#include "objdb/engine/internal/types/advise_holder.h"
#include "objdb/engine/internal/types/derived_types.h"
#include "objdb/engine/messages.h"
#include "objdb/engine/view_services.h"
#include "objdb/flags.h"
#include "objdb/ids.h"

#include <string>

namespace qm::objdb::engine {

using kinds_helpers::Clsid;

namespace {

// Opens the document named by the value at the top of the path stack, and keeps the value blocks
// that stand for it. Getting or editing a value goes from BlockOf to Load, which takes the name
// from FileNameOf and passes it to OpenDocument; the opened document goes straight to the caller
// and is not stored in the block. A held object comes in by another way, through Hold, which a put
// calls with what another value holds. Get and edit both end in CloseObject, which also undoes the
// path binding Load may have made, so the stack must still be valid while they run.
constexpr CLSID kClsidOle = *com::ParseGuid("{8EE981A5-BDBD-11D0-AE2E-000000000000}");
static_assert(OvKindOf(kClsidOle) == 35);

}  // namespace

// ---- OLE value -------------------------------------------------------------------------------------------

struct FOleInst::ClientSite final : IOleClientSite {
  // A plain pointer, not a counted one: the site is owned by this instance, and a counted
  // reference back would keep both alive for good.
  FOleInst* self;
  explicit ClientSite(FOleInst* s) : self(s) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  // References to the site are counted on the instance, so an object that keeps its client site
  // keeps the whole value alive.
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  HRESULT SaveObject() override { return self->SaveObject(); }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker** out) override {
    if (out) *out = nullptr;
    return E_FAIL;
  }
  HRESULT GetContainer(IOleContainer** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT ShowObject() override { return E_NOTIMPL; }
  HRESULT OnShowWindow(BOOL show) override { return self->OnShowWindow(show); }
  HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }
};

FOleInst::FOleInst(FOleType* type) : FInstance(type, 0), site_(std::make_unique<ClientSite>(this)), ole_(type) {}

// Only drops references. The Close call is made by CloseObject, which FreeValueBlock runs before
// its Release.
FOleInst::~FOleInst() {
  oleStorage_.Reset();
  oleSecond_.Reset();
  oleObject_.Reset();
}

HRESULT FOleInst::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The site is a separate object, so the base class cannot find it by a cast; the reference added
  // here is the instance's own, which the site's Release gives back.
  if (IsEqualIID(iid, IID_IOleClientSite)) {
    AddRef();
    *out = static_cast<IOleClientSite*>(site_.get());
    return S_OK;
  }
  return FInstance::QueryInterface(iid, out);
}

void FOleInst::Hold(IUnknown* object, IUnknown* second, IStorage* storage) {
  oleObject_ = com::ComPtr<IUnknown>(object);
  oleSecond_ = com::ComPtr<IUnknown>(second);
  oleStorage_ = com::ComPtr<IStorage>(storage);
}

HRESULT FOleInst::Load(OvStack* stack, OvStackItem* item, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Binds only while no object is held, so a value that holds one keeps the binding it has. A null
  // stack skips the binding and then fails with E_FAIL, because FileNameOf gives an empty name for
  // it.
  if (!oleObject_ && stack) SetParentItem(stack, item);
  return ole_->OpenDocument(FOleType::FileNameOf(stack), iid, out);
}

HRESULT FOleInst::Edit(OvStack* stack, OvStackItem* item, OvWindow parent, const com::OleRect* rect) {
  com::ComPtr<IOleObject> object;
  HRESULT hr = Load(stack, item, IID_IOleObject, reinterpret_cast<void**>(object.GetAddressOf()));
  if (SUCCEEDED(hr) && object)
    hr = object->DoVerb(OLEIVERB_SHOW, nullptr, static_cast<IOleClientSite*>(site_.get()), -1, parent, rect);
  else if (SUCCEEDED(hr))
    hr = E_NOINTERFACE;
  // The opened document is released before the value is unbound from its path. The verb's result
  // stays in hr, as CloseObject's own result is not used.
  object.Reset();
  CloseObject();
  return hr;
}

HRESULT FOleInst::SaveObject() {
  if (!oleObject_) return S_FALSE;
  com::ComPtr<IPersistStorage> persist;
  if (FAILED(oleObject_->QueryInterface(IID_IPersistStorage, reinterpret_cast<void**>(persist.GetAddressOf()))) ||
      !persist)
    return S_OK;
  // IsDirty answers S_OK for changed and S_FALSE for unchanged, so a SUCCEEDED test would save
  // every time. An error from it also counts as nothing to save.
  if (persist->IsDirty() != S_OK) return S_OK;
  // TRUE says the target is the storage the object already works on, which is why SaveCompleted
  // can then be given null: the object goes on with the same storage.
  HRESULT hr = OleSave(persist.Get(), oleStorage_.Get(), TRUE);
  if (SUCCEEDED(hr)) hr = persist->SaveCompleted(nullptr);
  return hr;
}

HRESULT FOleInst::CloseObject() {
  if (oleObject_) {
    com::ComPtr<IOleObject> object;
    if (SUCCEEDED(oleObject_->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(object.GetAddressOf()))) &&
        object)
      object->Close(OLECLOSE_NOSAVE);
  }
  oleObject_.Reset();
  oleSecond_.Reset();
  oleStorage_.Reset();
  // Load binds through SetParentItem; the stack copy and the parent reference are dropped here,
  // and parent_ is nulled so that a second close does not release it again.
  if (ownStack_.root) ovobj::ovClearStack(&ownStack_);
  if (parent_) {
    parent_->Release();
    parent_ = nullptr;
  }
  return S_OK;
}

HRESULT FOleInst::OnShowWindow(BOOL show) {
  shown_ = show;
  if (!show) CloseObject();
  return S_OK;
}

// ---- OLE ---------------------------------------------------------------------------------------------------

HRESULT FOleType::Init() {
  dependents_ = std::make_unique<DerivedTypeList>(this);
  adviseHolder_ = std::make_unique<FAdviseHolder>(this);
  return S_OK;
}

HRESULT FOleType::GetClassID(CLSID* out) {
  return Clsid(out, kClsidOle);
}

void* FOleType::NewValueBlock(OvStack*, OvStackItem*) {
  auto* block = new (std::nothrow) FOleInst(this);
  if (block) block->AddRef();
  // The block travels as void*, so it must be the IFInstance pointer: FreeValueBlock,
  // SaveValueBlock and BlockOf cast back to that same base before their dynamic_cast. A failed
  // allocation gives null.
  return static_cast<IFInstance*>(block);
}

void FOleType::FreeValueBlock(OvStack*, OvStackItem*, void* block, DWORD) {
  auto* value = dynamic_cast<FOleInst*>(static_cast<IFInstance*>(block));
  if (!value) return;
  // Closed before the Release, since another holder of the instance may keep it alive, and the
  // object and storage must not stay with it. A null block has already returned above.
  value->CloseObject();
  value->Release();
}

void FOleType::SaveValueBlock(IStream*, void* block) {
  // The block's writer answers nothing; the object's own storage keeps what it last saved.
  if (auto* value = dynamic_cast<FOleInst*>(static_cast<IFInstance*>(block))) static_cast<void>(value->SaveObject());
}

FOleInst* FOleType::BlockOf(OvStack* stack, OvStackItem* item) {
  if (!item || !item->data) return nullptr;
  // The document id has to be set first, because ValueBlockOf looks the block up by it together
  // with the item's data. Without a stack the id already in the item is used.
  if (stack) ovobj::ovSetItemDocId(stack, item);
  void* block = ValueBlockOf(item->docId, item->data);
  return block ? dynamic_cast<FOleInst*>(static_cast<IFInstance*>(block)) : nullptr;
}

HRESULT FOleType::ResolvePath(OvStack*, const char*, const char** end, DWORD) {
  if (end) *end = nullptr;
  return E_NOTIMPL;
}

HRESULT FOleType::OpenDocument(const std::string& fileName, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (fileName.empty()) return E_FAIL;
  return ovobj::ovOpenRoot(fileName.c_str(), iid, out);
}

std::string FOleType::FileNameOf(OvStack* stack) {
  std::string fileName;
  // The last item is the top: with a count of 3 it is items[2]. A null or empty stack gives no
  // top, and so an empty name.
  OvStackItem* top = stack && stack->count ? &stack->items[stack->count - 1] : nullptr;
  IFType* owner = top && top->object ? top->object->GetType() : nullptr;
  com::ComPtr<IFOleObject> file;
  // The enclosing type is recognised by its file face, not by its class id; a type without that
  // face gives an empty name, which OpenDocument turns into E_FAIL.
  if (!owner || FAILED(owner->QueryInterface(IID_IFOleObject, reinterpret_cast<void**>(file.GetAddressOf()))) || !file)
    return fileName;
  if (FAILED(file->GetFileName(stack, 0, 0, &fileName))) fileName.clear();
  return fileName;
}

HRESULT FOleType::GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  FOleInst* block = BlockOf(stack, item);
  if (!block) return E_FAIL;
  // A value whose file is not named or does not open has no object: S_OK, and none for the caller.
  static_cast<void>(block->Load(stack, item, iid, out));
  block->CloseObject();
  return S_OK;
}

HRESULT FOleType::InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS*, VARIANT* result,
                                EXCEPINFO*) {
  if (!result) return S_OK;
  IDispatch* object = nullptr;
  // The result is not needed: object stays null on any failure, and the caller then gets
  // VT_DISPATCH with a null pointer.
  GetInstanceObject(stack, item, IID_IDispatch, reinterpret_cast<void**>(&object));
  // Frees what the variant held, so it must come in initialised. The reference from
  // GetInstanceObject then passes to the variant, and whoever clears it releases the document.
  VariantClear(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = object;
  return S_OK;
}

HRESULT FOleType::InvokePutImpl(OvStack* stack, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                EXCEPINFO*, UINT*, DWORD) {
  if (!params || params->cArgs < 1 || !params->rgvarg) return E_FAIL;
  const VARIANT& argument = params->rgvarg[0];
  if (argument.vt != VT_DISPATCH || !argument.pdispVal) return E_FAIL;
  com::ComPtr<IFInstance> instance;
  const HRESULT hr =
      argument.pdispVal->QueryInterface(IID_IFInstance, reinterpret_cast<void**>(instance.GetAddressOf()));
  if (FAILED(hr)) return hr;
  // Other kinds of value answer the instance interface too; the cast lets through only an OLE
  // value's own instance.
  auto* source = dynamic_cast<FOleInst*>(instance.Get());
  FOleInst* target = BlockOf(stack, item);
  if (!source || !target) return E_FAIL;
  // Both values then refer to the same object and storage; nothing is duplicated. Putting a value
  // into itself changes nothing and succeeds.
  if (source != target) target->Hold(source->Object(), source->Second(), source->Storage());
  return S_OK;
}

HRESULT FOleType::EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR rect, DWORD, DWORD_PTR,
                               DWORD_PTR* out) {
  if (out) *out = 0;
  FOleInst* block = BlockOf(stack, item);
  // The rect argument carries a pointer as an integer, and 0 becomes a null rectangle for the
  // verb.
  const HRESULT hr = block ? block->Edit(stack, item, parent, reinterpret_cast<const com::OleRect*>(rect)) : E_FAIL;
  // Reported for every failure: a missing block, a document that does not open, or a show verb
  // that fails.
  if (FAILED(hr)) ReportText(this, "Could not load OLE Object file\n");
  return hr;
}

}  // namespace qm::objdb::engine
