// Script objects as COM objects: identity, reference counting with Class_Terminate, and member
// lookup by name. The members themselves run in the engine (ClassRuntime).
#include "platform/script/vbscript/vbscript_class.h"

#include <vector>

#include "platform/base/thread_annotations.h"
#include "platform/com/core/bstr.h"

namespace qm::script::vb {
namespace {
// Asked only by the engine, to know its own objects from other COM objects.
constexpr IID kIidClassInstance = com::MakeGuid("{3B1E8A52-6C1F-4D57-9A1E-7F0C2B5D8E41}");
}  // namespace

namespace {
// About the bytes an object takes besides its values' texts and arrays (which their own
// allocations count): the object, its place among the live ones, and a variable per field.
long long instanceBytes(const ClassDecl& decl) {
  constexpr long long kPerField = sizeof(Slot) + 128;  // the slot, its name and its map entry
  long long bytes = sizeof(ClassInstance) + 64;
  for (const ClassMember& m : decl.members)
    if (m.isField) bytes += kPerField;
  return bytes;
}
}  // namespace

ClassInstance::ClassInstance(std::shared_ptr<const Program> program, const ClassDecl& decl,
                             std::shared_ptr<RuntimeLink> link)
    : program_(std::move(program)), decl_(decl), link_(std::move(link)) {
  com::CountThreadAllocation(instanceBytes(decl_));
  qm::MutexLock lock(link_->mutex);
  link_->live.insert(this);
}

ClassInstance::~ClassInstance() {
  com::CountThreadAllocation(-instanceBytes(decl_));
  qm::MutexLock lock(link_->mutex);
  link_->live.erase(this);
}

ClassInstance* ClassInstance::from(IUnknown* p) {
  if (!p) return nullptr;
  void* out = nullptr;
  if (FAILED(p->QueryInterface(kIidClassInstance, &out)) || !out) return nullptr;
  auto* self = static_cast<ClassInstance*>(out);
  self->Release();  // the caller's reference keeps it
  return self;
}

int ClassInstance::memberIndex(const std::string& lname, bool withPrivate) const {
  for (std::size_t k = 0; k < decl_.members.size(); ++k) {
    const ClassMember& m = decl_.members[k];
    if (m.lname == lname && (m.isPublic || withPrivate)) return static_cast<int>(k);
  }
  return -1;
}

Slot* ClassInstance::field(const std::string& lname) {
  auto it = fields_.find(lname);
  return it == fields_.end() ? nullptr : it->second.get();
}

HRESULT ClassInstance::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, kIidClassInstance)) {
    *ppv = this;
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

bool ClassInstance::retainIfAlive() {
  ULONG n = refs_.load();
  while (n != 0)
    if (refs_.compare_exchange_weak(n, n + 1)) return true;
  return false;
}

ULONG ClassInstance::AddRef() {
  return ++refs_;
}

ULONG ClassInstance::Release() {
  ULONG left = --refs_;
  if (left != 0) return left;
  if (!terminated_ && decl_.terminate && link_->runtime) {
    // Class_Terminate sees the object alive (it may pass Me around); it runs once.
    terminated_ = true;
    refs_ = 1;
    link_->runtime->terminate(*this);
    left = --refs_;
    if (left != 0) return left;
  }
  // An object may hold the last reference to the next (a long linked list): freed in turn, any
  // length of chain takes the same stack.
  com::DestroyInTurn(this, [](void* self) { delete static_cast<ClassInstance*>(self); });
  return 0;
}

HRESULT ClassInstance::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT ClassInstance::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT ClassInstance::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!names || !ids) return E_POINTER;
  HRESULT hr = S_OK;
  for (UINT k = 0; k < count; ++k) {
    ids[k] = DISPID_UNKNOWN;
    if (k > 0) {  // named arguments: script procedures have none
      hr = DISP_E_UNKNOWNNAME;
      continue;
    }
    int index =
        memberIndex(lowerAscii(com::Utf16ToUtf8(std::u16string_view(names[k], com::OleStrLen(names[k])))), false);
    if (index < 0) {
      hr = DISP_E_UNKNOWNNAME;
      continue;
    }
    ids[k] = index + 1;
  }
  return hr;
}

HRESULT ClassInstance::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info,
                              UINT* argErr) {
  if (argErr) *argErr = 0;
  int index = id == DISPID_VALUE ? decl_.defaultMember : static_cast<int>(id) - 1;
  if (index < 0 || index >= static_cast<int>(decl_.members.size()) || !decl_.members[index].isPublic)
    return DISP_E_MEMBERNOTFOUND;
  if (!link_->runtime) return E_UNEXPECTED;
  return link_->runtime->invokeMember(*this, index, flags, params, result, info);
}

HRESULT ProcedureRef::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch)) return E_NOINTERFACE;
  *ppv = this;
  AddRef();
  return S_OK;
}

ULONG ProcedureRef::Release() {
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT ProcedureRef::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT ProcedureRef::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT ProcedureRef::GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) {
  for (UINT k = 0; ids && k < count; ++k) ids[k] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

HRESULT ProcedureRef::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info,
                             UINT* argErr) {
  if (argErr) *argErr = 0;
  if (id != DISPID_VALUE || !(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
  if (!link_->runtime) return E_UNEXPECTED;
  return link_->runtime->invokeProcedure(procedure_, params, result, info);
}

}  // namespace qm::script::vb
