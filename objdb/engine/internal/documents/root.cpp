// The root document: identity, lifetime, libraries, dependents, messages and the running object
// table (see root.h). The files, storages and text of a document are in root_files.cpp.
#include "objdb/engine/internal/documents/root.h"

#include "objdb/engine/internal/data/kinds_built_in.h"
#include "objdb/engine/internal/values/automation_guard.h"
#include "objdb/engine/internal/data/recordset_type.h"

#include "objdb/engine/internal/documents/root_instance.h"
#include "objdb/engine/internal/kinds/kinds_more.h"
#include "objdb/engine/internal/persist/fstream.h"
#include "objdb/engine/internal/persist/id_sources.h"
#include "objdb/engine/internal/types/advise_holder.h"
#include "objdb/engine/internal/types/type_desc_record.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/engine/internal/values/instance_palette.h"
#include "objdb/engine/view_services.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "platform/base/ascii.h"
#include "platform/com/runtime/activation.h"
#include "platform/com/core/bstr.h"
#include "platform/com/core/task_mem.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace qm::objdb::engine {

namespace {

std::atomic<LONG> gLiveRoots{0};
std::atomic<DWORD> gNextUniqueId{1};

// The enumerator of attached libraries: a snapshot of their IFRoot references.
class AttachedLibraryEnum final : public IFEnumItems {
 public:
  explicit AttachedLibraryEnum(std::vector<com::ComPtr<IUnknown>> items) : items_(std::move(items)) {}
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }
  HRESULT Next(ULONG count, IUnknown** out, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (!count || !out) return E_INVALIDARG;
    ULONG given = 0;
    while (given < count && cursor_ < items_.size()) {
      IUnknown* item = items_[cursor_++].Get();
      item->AddRef();
      out[given++] = item;
    }
    if (fetched) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    if (cursor_ + count > items_.size()) {
      cursor_ = items_.size();
      return S_FALSE;
    }
    cursor_ += count;
    return S_OK;
  }
  HRESULT Reset() override {
    cursor_ = 0;
    return S_OK;
  }
  HRESULT Clone(IFEnumItems**) override { return E_NOTIMPL; }

 private:
  ~AttachedLibraryEnum() = default;
  std::vector<com::ComPtr<IUnknown>> items_;
  std::size_t cursor_ = 0;
  ULONG refs_ = 0;
};

}  // namespace

// The data of the library and save notifications: the root, 0, the UTF-16 name.
void FRootObjectType::NotifyNamed(DWORD code, const std::string& name) {
  FAdviseHolder* holder = AdviseHolder();
  if (!holder) return;
  std::u16string wide = com::Utf8ToUtf16(name);
  TypeNotifyInfo info{
      {reinterpret_cast<DWORD_PTR>(static_cast<IFType*>(this)), 0, reinterpret_cast<DWORD_PTR>(wide.c_str())}};
  holder->Notify(code, 0, 0, &info, sizeof info);
}

// ---- Interface records --------------------------------------------------------------------------

struct FRootObjectType::RootFace final : IFRoot {
  FRootObjectType* self;
  explicit RootFace(FRootObjectType* s) : self(s) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  HRESULT SetBaseRoot(const char* path, DWORD) override { return self->SetBaseRoot(path); }
  HRESULT GetDocumentName(std::string* name) override {
    if (!name) return E_POINTER;
    *name = self->GetDisplayName();
    return S_OK;
  }
  HRESULT EnumLibraries(IUnknown** out) override { return self->EnumAttachedLibraries(out); }
  HRESULT PostMessageText(const char* text, DWORD length) override { return self->PostMessage(text, length); }
};

struct FRootObjectType::FileFace final : IPersistFile {
  FRootObjectType* self;
  explicit FileFace(FRootObjectType* s) : self(s) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  HRESULT GetClassID(CLSID* out) override { return self->GetClassID(out); }
  HRESULT IsDirty() override { return self->IsFileDirty() ? S_OK : S_FALSE; }
  HRESULT Load(LPCOLESTR name, DWORD) override {
    if (!name) return E_INVALIDARG;
    return self->LoadFile(com::Utf16ToUtf8(std::u16string_view(name)).c_str());
  }
  HRESULT Save(LPCOLESTR name, BOOL remember) override {
    if (!name) return self->SaveFile(nullptr, remember);
    return self->SaveFile(com::Utf16ToUtf8(std::u16string_view(name)).c_str(), remember);
  }
  HRESULT SaveCompleted(LPCOLESTR) override { return S_OK; }
  HRESULT GetCurFile(LPOLESTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::string name;
    if (self->GetCurFile(&name) != S_OK) return S_FALSE;
    const std::u16string wide = com::Utf8ToUtf16(name);
    auto* copy = static_cast<char16_t*>(CoTaskMemAlloc((wide.size() + 1) * sizeof(char16_t)));
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    *out = copy;
    return S_OK;
  }
};

struct FRootObjectType::DispatchFace final : IDispatch {
  FRootObjectType* self;
  explicit DispatchFace(FRootObjectType* s) : self(s) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  com::ComPtr<IDispatch> Target() {
    com::ComPtr<IDispatch> target;
    if (RootInstance* instance = self->Instance())
      instance->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(target.GetAddressOf()));
    return target;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    com::ComPtr<IDispatch> target = Target();
    return target ? target->GetTypeInfoCount(count) : E_FAIL;
  }
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) override {
    com::ComPtr<IDispatch> target = Target();
    return target ? target->GetTypeInfo(index, lcid, out) : E_FAIL;
  }
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    if (com::ComPtr<IDispatch> target = Target()) return target->GetIDsOfNames(iid, names, count, lcid, ids);
    if (!names || !ids || !count) return E_INVALIDARG;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (!names[0]) return DISP_E_UNKNOWNNAME;
    ids[0] = RootDispIdOf(com::Utf16ToUtf8(std::u16string_view(names[0])).c_str());
    return ids[0] == DISPID_UNKNOWN || count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override {
    if (com::ComPtr<IDispatch> target = Target())
      return target->Invoke(id, iid, lcid, flags, params, result, excepInfo, argErr);
    com::ComPtr<FRootObjectType> keep(self);
    return AnswerOutOfMemory(self, excepInfo, [&] { return InvokeRootMember(self, id, params, result); });
  }
};

// ---- Construction and identity ------------------------------------------------------------------

FRootObjectType* AsRoot(IUnknown* object) {
  if (!object) return nullptr;
  if (auto* root = dynamic_cast<FRootObjectType*>(object)) return root;
  com::ComPtr<IFType> type;
  if (FAILED(object->QueryInterface(IID_IFType, reinterpret_cast<void**>(type.GetAddressOf()))) || !type)
    return nullptr;
  return dynamic_cast<FRootObjectType*>(type.Get());
}

LONG LiveRootCount() {
  return gLiveRoots.load();
}

namespace {

template <class Root>
HRESULT CreateInitialisedRoot(IUnknown* outer, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  com::ComPtr<FRootObjectType> root(new (std::nothrow) Root());
  if (!root) return E_OUTOFMEMORY;
  HRESULT hr = root->Init();
  if (FAILED(hr)) {
    root->Close();
    return hr;
  }
  return root->QueryInterface(iid, out);
}

}  // namespace

HRESULT CreateRootObject(IUnknown* outer, REFIID iid, void** out) {
  return CreateInitialisedRoot<FRootObjectType>(outer, iid, out);
}

HRESULT CreateLibraryRootObject(IUnknown* outer, REFIID iid, void** out) {
  return CreateInitialisedRoot<FLibraryRootObjectType>(outer, iid, out);
}

HRESULT FLibraryRootObjectType::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = CLSID_LibraryRootObjType;
  return S_OK;
}

FRootObjectType::FRootObjectType()
    : FObjectType(nullptr, OvTypeFlags::Object),
      externs_(this),
      rootFace_(std::make_unique<RootFace>(this)),
      fileFace_(std::make_unique<FileFace>(this)),
      dispatchFace_(std::make_unique<DispatchFace>(this)) {
  ++gLiveRoots;
}

FRootObjectType::~FRootObjectType() {
  ForgetFileStorage();
  if (currentStorage_ && currentStorage_ != null_.AsStorage()) currentStorage_->Release();
  if (moniker_) moniker_->Release();
  --gLiveRoots;
}

HRESULT FRootObjectType::Init() {
  libraryGuid_ = NewEngineGuid();
  docId_ = gNextUniqueId++;
  HRESULT hr = FObjectType::Init();
  if (FAILED(hr)) return hr;
  if (FTypePalette* palette = AsTypePalette(ownPalette_)) {
    palette->SetLibraryFinder([this](const char* name, IFTypeDescRecord** out) -> HRESULT {
      // Attached libraries in table order, or in reverse when the search-order word is 0.
      const std::size_t n = externs_.SlotCount();
      for (std::size_t k = 0; k < n; ++k) {
        FRootObjectType* library = externs_.LibraryAt(externs_.SearchOrder() ? k : n - 1 - k);
        if (!library || !library->OwnPalette()) continue;
        const HRESULT found = library->OwnPalette()->FindType(name, out);
        if (found >= 0) return found;
      }
      return E_FAIL;
    });
    palette->SetLibraryPalettes([this](LONG position, LONG* next) -> IFTypePalette* {
      *next = -1;
      for (std::size_t k = position < 0 ? 0 : static_cast<std::size_t>(position); k < externs_.SlotCount(); ++k)
        if (FRootObjectType* library = externs_.LibraryAt(k); library && library->OwnPalette()) {
          *next = static_cast<LONG>(k + 1);
          return library->OwnPalette();
        }
      return nullptr;
    });
  }
  return S_OK;
}

IFType* FRootObjectType::GetRoot() {
  for (std::size_t k = 0; k < externs_.SlotCount(); ++k)
    if (FRootObjectType* library = externs_.LibraryAt(k)) return static_cast<IFType*>(library);
  return nullptr;
}

HRESULT FRootObjectType::CreateOwnPalette() {
  return CreateTypePalette(this, &ownPalette_, 0);
}

HRESULT FRootObjectType::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = CLSID_UserRootObjType;
  return S_OK;
}

HRESULT FRootObjectType::QueryFace(REFIID iid, void** out) {
  IUnknown* face = nullptr;
  if (IsEqualIID(iid, IID_IFRoot))
    face = rootFace_.get();
  else if (IsEqualIID(iid, IID_IPersistFile))
    face = fileFace_.get();
  else if (IsEqualIID(iid, IID_IDispatch))
    face = dispatchFace_.get();
  else if (IsEqualIID(iid, IID_IFResourceDlls))
    // A tear-off over the document's resource library list; it holds the document.
    return CreateResourceDllsFace(static_cast<IFType*>(this), &resources_, reinterpret_cast<IFResourceDlls**>(out));
  else
    return FObjectType::QueryFace(iid, out);
  face->AddRef();
  *out = face;
  return S_OK;
}

// ---- Lifetime -----------------------------------------------------------------------------------

void FRootObjectType::CountInternalReferences(ULONG before) {
  if (refCount_ > before) internalRefs_ += refCount_ - before;
}

ULONG FRootObjectType::Release() {
  // The caller holds the last reference from outside: what is left are the root's own parts.
  if (!closing_ && refCount_ == internalRefs_ + 1) {
    Close();
    return FObjectType::Release();
  }
  return FObjectType::Release();
}

HRESULT FRootObjectType::Close() {
  if (closing_) return S_OK;
  closing_ = true;
  AddRef();  // parts let go of the root on the way
  if (rootInstance_) std::exchange(rootInstance_, nullptr)->Release();
  FObjectType::Close();
  sink_.Forget();
  ForgetFileStorage();
  textLock_.Release();
  if (currentStorage_ && currentStorage_ != null_.AsStorage()) currentStorage_->Release();
  currentStorage_ = nullptr;
  externs_.ReleaseAll();
  com::ComPtr<IRunningObjectTable> table;
  if (SUCCEEDED(GetRunningObjectTable(0, &table)) && table) {
    if (rotCookie_) table->Revoke(std::exchange(rotCookie_, 0));
    if (moniker_) std::exchange(moniker_, nullptr)->Release();
  }
  resources_.Clear();
  internalRefs_ = 0;
  closing_ = false;
  --refCount_;  // the guard, without the last-reference test
  return S_OK;
}

// ---- Ids ----------------------------------------------------------------------------------------

HRESULT FRootObjectType::IdToDesc(DWORD kind, IUnknown** out, DWORD id) {
  if (kind == 1 && id > kPaletteIdLimit) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return IdToDescFor(docId_, out, id);
  }
  return FObjectType::IdToDesc(kind, out, id);
}

HRESULT FRootObjectType::DescToId(DWORD kind, DWORD* id, IUnknown* desc, DWORD flag) {
  if (kind != 1) return FObjectType::DescToId(kind, id, desc, flag);
  return DescToIdFor(docId_, desc, id, flag);
}

HRESULT FRootObjectType::DescToIdFor(DWORD owner, IUnknown* desc, DWORD* id, DWORD flags) {
  if (!id) return E_POINTER;
  *id = 0;
  com::ComPtr<IFTypeDescRecord> record;
  if (!desc || FAILED(desc->QueryInterface(IID_IFTypeDescRecord, reinterpret_cast<void**>(record.GetAddressOf()))))
    return E_INVALIDARG;
  // The own palette first, then the attached libraries.
  if (FTypePalette* palette = AsTypePalette(ownPalette_))
    if (const DWORD slot = palette->SlotNumberOf(record.Get()); slot && slot <= kPaletteIdLimit) {
      *id = slot;
      return S_OK;
    }
  DWORD position = 0;
  HRESULT hr = externs_.DescToId(owner, record.Get(), &position, flags);
  if (FAILED(hr)) return hr;
  *id = kExternIdBase + position;
  return S_OK;
}

HRESULT FRootObjectType::IdToDescFor(DWORD owner, IUnknown** out, DWORD id) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (id == 0) return E_FAIL;
  if (id <= kPaletteIdLimit) {
    if (!ownPalette_) return E_FAIL;
    IFTypeDescRecord* record = nullptr;
    HRESULT hr = ownPalette_->IdToDesc(&record, id);
    *out = record;
    return hr;
  }
  return externs_.IdToDesc(owner, out, id - kExternIdBase);
}

HRESULT FRootObjectType::SaveExternsFor(DWORD owner, IStorage* storage) {
  if (!storage) return E_INVALIDARG;
  const std::u16string name = com::Utf8ToUtf16(externsName_);
  com::ComPtr<IStorage> sub;
  HRESULT hr = storage->OpenStorage(name.c_str(), nullptr, STGM_SHARE_EXCLUSIVE | STGM_READWRITE, nullptr, 0, &sub);
  if (FAILED(hr))
    hr = storage->CreateStorage(name.c_str(), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, 0, &sub);
  if (FAILED(hr)) return hr;
  hr = externs_.SaveFor(owner, sub.Get());
  if (SUCCEEDED(hr)) sub->Commit(0);
  return hr;
}

HRESULT FRootObjectType::LoadExternsFor(DWORD owner, IStorage* storage) {
  if (!storage) return E_INVALIDARG;
  const std::u16string name = com::Utf8ToUtf16(externsName_);
  com::ComPtr<IStorage> sub;
  if (FAILED(storage->OpenStorage(name.c_str(), nullptr, GetStorageMode(storage) | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                  &sub)) ||
      !sub)
    return S_OK;  // a missing sub-storage leaves the lists empty
  return externs_.LoadFor(owner, sub.Get());
}

// ---- The root instance --------------------------------------------------------------------------

HRESULT FRootObjectType::MakeRootInstance() {
  if (rootInstance_) return S_OK;
  auto* instance = new (std::nothrow) RootInstance(this, defaultValue_);
  if (!instance) return E_OUTOFMEMORY;
  instance->AddRef();
  OvStack* stack = OwnStack();
  OvStackItem item{nullptr, defaultValue_, -1, 0, 0};
  if (stack) instance->SetParentItem(stack, &item);
  rootInstance_ = instance;
  return S_OK;
}

HRESULT FRootObjectType::GetInstanceObject(OvStack*, OvStackItem*, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!rootInstance_) {
    const ULONG before = refCount_;
    HRESULT hr = MakeRootInstance();
    if (FAILED(hr)) return hr;
    CountInternalReferences(before);
  }
  return rootInstance_->QueryInterface(iid, out);
}

// ---- System types -------------------------------------------------------------------------------

HRESULT FRootObjectType::CreateSystemTypes() {
  struct SystemType {
    const char* name;
    int kind;
    DWORD flags;
  };
  static constexpr SystemType kTypes[] = {
      {"Integer", 1, 0},
      {"Single", 2, 0},
      {"Double", 3, 0},
      {"Boolean", 20, 0},
      {"String", 4, 0},
      {"LongString", 26, 0},
      {"File", 37, 0},
      {"PathToProperty", 19, 0},
      {"AnyType", 23, 0},
      {"DateTime", 27, 0},
      {"Currency", 28, 0},
      {"Variant", 8, 0},
      {"OleType", 35, OvTypeFlags::System},
      {"OleObject", 36, OvTypeFlags::System},
      {"Method", 39, OvTypeFlags::System},
      {"ArrayMember", 40, OvTypeFlags::System},
  };
  if (!ownPalette_) return E_FAIL;
  for (const SystemType& entry : kTypes) {
    FTypeBase* made = NewBuiltInType(entry.kind, this);
    if (!made) return E_OUTOFMEMORY;
    com::ComPtr<FTypeBase> type = com::ComPtr<FTypeBase>::Adopt(made);
    HRESULT hr = type->Init();
    if (FAILED(hr)) return hr;
    if (entry.flags) type->SetRawFlags(type->GetFlags() | entry.flags);
    com::ComPtr<IFTypeDescRecord> record;
    hr = ownPalette_->AddType(type.Get(), entry.name, &record);
    if (FAILED(hr)) return hr;
    if (std::strcmp(entry.name, "PathToProperty") == 0) type->SetFlags(type->GetFlags() | OvTypeFlags::Hidden);
  }
  for (const char* progId : {"CLSID_Database", "CLSID_RecordSet"}) {
    CLSID clsid{};
    if (FAILED(com::CLSIDFromProgIDUtf8(progId, &clsid))) continue;  // not registered: skipped
    if (std::strcmp(progId, "CLSID_RecordSet") == 0 && FAILED(EnsureRecordSetEnums(this))) return E_FAIL;
    com::ComPtr<IFTypeDescRecord> record;
    HRESULT hr = ovobj::ovCreateType(clsid, std::strcmp(progId, "CLSID_Database") == 0 ? "Database" : "RecordSet", this,
                                     &record);
    if (FAILED(hr)) return hr;
    if (FTypeBase* type = AsTypeBase(record->GetType())) type->SetRawFlags(type->GetFlags() | OvTypeFlags::System);
    // The entry and the document's own property of the type say System too, as they do once the
    // document is read back.
    if (FTypeDescRecord* entry = AsTypeDescRecord(record.Get()))
      entry->SetRecordFlags(entry->RawFlags() | OvTypeFlags::System);
    com::ComPtr<IFPropertyDesc> own;
    if (SUCCEEDED(FindProperty(&own, record->GetName())) && own && (own->GetFlags() & OvPropFlags::TypeProperty) &&
        own->GetType() == record->GetType())
      own->SetFlagsRaw(own->GetFlags() | OvPropFlags::System);
  }
  FTypeBase* member = NewBuiltInType(42, this);
  if (!member) return E_OUTOFMEMORY;
  com::ComPtr<FTypeBase> type = com::ComPtr<FTypeBase>::Adopt(member);
  HRESULT hr = type->Init();
  if (FAILED(hr)) return hr;
  type->SetRawFlags(type->GetFlags() | OvTypeFlags::System);
  com::ComPtr<IFTypeDescRecord> record;
  return ownPalette_->AddType(type.Get(), "RecordSetMember", &record);
}

// ---- Libraries and dependents -------------------------------------------------------------------

HRESULT FRootObjectType::AddDependent(FRootObjectType* document, BOOL exclusive) {
  if (!document) return E_INVALIDARG;
  externs_.AddDependentToAll(document);
  if (exclusive && !dependents_.empty()) return E_FAIL;
  if (!exclusive)
    for (Dependent& d : dependents_)
      if (d.document == document) {
        ++d.count;
        return S_OK;
      }
  dependents_.push_back({document, document->DocId(), 1});
  return S_OK;
}

HRESULT FRootObjectType::RemoveDependent(FRootObjectType* document) {
  auto it = dependents_.begin();
  while (it != dependents_.end() && it->document != document) ++it;
  if (it == dependents_.end()) return S_FALSE;
  if (it->count >= 2)
    --it->count;
  else
    dependents_.erase(it);
  externs_.RemoveDependentFromAll(document);
  return S_OK;
}

IFType* FRootObjectType::FindAttachedLibrary(const char* name) {
  return externs_.FindByName(name);
}

FRootObjectType* FRootObjectType::OpenLibrary(const char* name, com::ComPtr<IFRoot>* face, HRESULT* opened) {
  // Looked for beside the document being loaded first.
  *opened = ovobj::ovOpenRootEx(name, IID_IFRoot, reinterpret_cast<void**>(face->GetAddressOf()),
                                loadingFile_.empty() ? nullptr : loadingFile_.c_str());
  FRootObjectType* library = *face ? AsRoot(face->Get()) : nullptr;
  if (FAILED(*opened) || !library) {
    ReportMessage(this, "Unable to open parent root in file %s\n", name);
    return nullptr;
  }
  if (*opened == S_OK && openedByLoad_) openedByLoad_->push_back(*face);
  return library;
}

HRESULT FRootObjectType::SetBaseRoot(const char* name) {
  if (!name || !*name) return E_INVALIDARG;
  if (FileKindOf(name) != FileKind::Storage) {
    ReportMessage(this, "Could not attach to %s, can only attach to .dtl files\n", name);
    return 11;
  }
  if (text::equalsNoCase(name, currentFile_) || externs_.FindByName(name)) {
    ReportMessage(this, "Could not attach to %s, it is already attached\n", name);
    return 183;
  }
  com::ComPtr<IFRoot> face;
  HRESULT opened = S_OK;
  FRootObjectType* library = OpenLibrary(name, &face, &opened);
  if (!library) return E_FAIL;
  if (library->IsAttachedTo(this)) {
    ReportMessage(this, "Could not attach to %s, it would cause a cyclic link\n", name);
    library->RevokeFromROT(1);
    return 23;
  }
  if (FAILED(library->AddDependent(this, opened == S_OK))) {
    ReportMessage(this, "Could not attach to %s\n", name);
    library->Close();
    return E_FAIL;
  }
  externs_.AddEntry(name, static_cast<IFType*>(library), library->LibraryGuid(), -1);
  library->RememberContent();
  NotifyNamed(kNotifyLibraryAttached, name);
  return S_OK;
}

HRESULT FRootObjectType::AttachLibrary(const char* name, const GUID& guid, DWORD slot) {
  if (!name || !*name) return E_INVALIDARG;
  com::ComPtr<IFRoot> face;
  HRESULT opened = S_OK;
  FRootObjectType* library = OpenLibrary(name, &face, &opened);
  if (!library) return E_FAIL;
  if (!IsEqualGUID(library->LibraryGuid(), guid)) {
    ReportText(this, "Incompatible attachment\n");
    // Opened for this attachment only: it does not stay running once refused.
    if (opened == S_OK) library->RevokeFromROT(1);
    return E_FAIL;
  }
  if (FAILED(library->AddDependent(this, opened == S_OK))) {
    ReportMessage(this, "Could not attach to %s\n", name);
    library->Close();
    return E_FAIL;
  }
  externs_.AddEntry(name, static_cast<IFType*>(library), guid, static_cast<LONG>(slot));
  library->RememberContent();
  NotifyNamed(kNotifyLibraryAttached, name);
  return S_OK;
}

HRESULT FRootObjectType::DetachLibrary(FRootObjectType* library) {
  if (!library) return E_INVALIDARG;
  const std::string name = library->GetDisplayName();
  // The table knows the library under the name it was attached with.
  std::string entryName = name;
  for (std::size_t i = 0; i < externs_.SlotCount(); ++i)
    if (externs_.LibraryAt(i) == library) entryName = externs_.Slot(i)->name;
  HRESULT hr = externs_.RemoveEntry(entryName.c_str());
  if (SUCCEEDED(hr)) NotifyNamed(kNotifyLibraryDetached, entryName);
  return hr;
}

HRESULT FRootObjectType::EnumAttachedLibraries(IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::vector<com::ComPtr<IUnknown>> items;
  for (std::size_t i = 0; i < externs_.SlotCount(); ++i)
    if (FRootObjectType* library = externs_.LibraryAt(i)) {
      com::ComPtr<IUnknown> face;
      library->QueryInterface(IID_IFRoot, reinterpret_cast<void**>(face.GetAddressOf()));
      if (face) items.push_back(face);
    }
  auto* enumerator = new (std::nothrow) AttachedLibraryEnum(std::move(items));
  if (!enumerator) return E_OUTOFMEMORY;
  enumerator->AddRef();
  *out = enumerator;
  return S_OK;
}

BOOL FRootObjectType::IsAttachedTo(FRootObjectType* other) {
  if (other == this) return 1;
  for (std::size_t i = 0; i < externs_.SlotCount(); ++i)
    if (FRootObjectType* library = externs_.LibraryAt(i))
      if (library->IsAttachedTo(other)) return 1;
  return 0;
}

// ---- Names, messages, the running object table --------------------------------------------------

const char* FRootObjectType::GetDisplayName() const {
  if (!currentFile_.empty()) return currentFile_.c_str();
  if (!title_.empty()) return title_.c_str();
  return "Untitled";
}

HRESULT FRootObjectType::SetTitle(const char* text) {
  title_ = text ? text : "";
  return S_OK;
}

HRESULT FRootObjectType::PostMessage(const char* text, DWORD length) {
  if (textBeingRead_) textReportedAt_ = std::max(textReportedAt_, ovobj::ovLastTextLineEnd());
  return sink_.Post(text, length);
}

HRESULT FRootObjectType::RegisterInROT(const std::string& name) {
  com::ComPtr<IRunningObjectTable> table;
  HRESULT hr = GetRunningObjectTable(0, &table);
  if (FAILED(hr) || !table) return FAILED(hr) ? hr : E_FAIL;
  com::ComPtr<IMoniker> moniker;
  hr = CreateFileMoniker(com::Utf8ToUtf16(name).c_str(), &moniker);
  if (FAILED(hr)) return hr;
  DWORD cookie = 0;
  IUnknown* self = static_cast<IFType*>(this);
  hr = table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE | ROTFLAGS_ALLOWANYCLIENT, self, moniker.Get(), &cookie);
  if (FAILED(hr)) hr = table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, self, moniker.Get(), &cookie);
  if (FAILED(hr)) return hr;
  if (moniker_) moniker_->Release();
  moniker_ = moniker.Detach();
  rotCookie_ = cookie;
  return hr;
}

HRESULT FRootObjectType::RevokeFromROT(DWORD flag) {
  if (flag) externs_.RevokeAll();
  com::ComPtr<IRunningObjectTable> table;
  if (!moniker_ || !rotCookie_ || FAILED(GetRunningObjectTable(0, &table)) || !table) return S_FALSE;
  // The table's reference may be the one that keeps the document: let go of it last.
  AddRef();
  table->Revoke(std::exchange(rotCookie_, 0));
  Release();
  return S_OK;
}

HRESULT FRootObjectType::EditType(OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b, DWORD_PTR* out) {
  if (mode & kEditBrowser) {
    const OvWindow window = GetViewServices().ovCreateTypeBrowser(static_cast<IFType*>(this), parent,
                                                                  reinterpret_cast<const OvRect*>(a), mode, b);
    if (out) *out = window;
    return S_OK;
  }
  const std::string title = "Edit " + (currentFile_.empty() ? std::string("Object Type") : currentFile_);
  const DWORD_PTR result = GetViewServices().ovCreateTypePropertySheet(this, parent, a, mode, b, title.c_str());
  if (out) *out = result;
  return S_OK;
}

}  // namespace qm::objdb::engine
