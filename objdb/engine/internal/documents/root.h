// FRootObjectType: one open document. It is the object type at the top of a document and owns its
// type palette, its property folders, the root instance through which the document is driven by
// member name, the attached libraries (other documents whose types it uses, with the extern ids of
// those types), the documents that attached it, the resource library lists and the link to the
// outside message sink. It opens from and saves to a file (a compound file or a text file, chosen
// by the name's extension) and registers itself in the running object table while it has a name.
#pragma once

#include "objdb/engine/internal/documents/extern_table.h"
#include "objdb/engine/internal/documents/resource_dlls.h"
#include "objdb/engine/internal/documents/text_file_lock.h"
#include "objdb/engine/internal/types/type_levels.h"
#include "objdb/engine/messages.h"
#include "platform/com/runtime/moniker.h"

#include <string>
#include <string_view>
#include <vector>

namespace qm::objdb::engine {

class RootInstance;

// The kind of a file name, by the text after its last ".".
enum class FileKind { None, Text, Storage, TypeLibrary };
FileKind FileKindOf(const std::string& name);

// The storage of a document that was never saved: every write succeeds and nothing is kept.
class NullStorage final : public IStorage, public IStream {
 public:
  // IUnknown (no reference counting; answers no interface)
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_FAIL;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  // IStorage
  HRESULT CreateStream(const OLECHAR*, DWORD, DWORD, DWORD, IStream** out) override;
  HRESULT OpenStream(const OLECHAR*, void*, DWORD, DWORD, IStream** out) override;
  HRESULT CreateStorage(const OLECHAR*, DWORD, DWORD, DWORD, IStorage** out) override;
  HRESULT OpenStorage(const OLECHAR*, IStorage*, DWORD, SNB, DWORD, IStorage** out) override;
  HRESULT CopyTo(DWORD, const IID*, SNB, IStorage*) override { return S_OK; }
  HRESULT MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*, DWORD) override { return S_OK; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** out) override;
  HRESULT DestroyElement(const OLECHAR*) override { return S_OK; }
  HRESULT RenameElement(const OLECHAR*, const OLECHAR*) override { return S_OK; }
  HRESULT SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*, const FILETIME*) override { return S_OK; }
  HRESULT SetClass(REFCLSID) override { return S_OK; }
  HRESULT SetStateBits(DWORD, DWORD) override { return S_OK; }
  HRESULT Stat(STATSTG* out, DWORD) override;
  // IStream
  HRESULT Read(void*, ULONG cb, ULONG* done) override;
  HRESULT Write(const void*, ULONG cb, ULONG* done) override;
  HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER* position) override;
  HRESULT SetSize(ULARGE_INTEGER) override { return S_OK; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override;
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return S_OK; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return S_OK; }
  HRESULT Clone(IStream** out) override;
  IStorage* AsStorage() { return this; }
  IStream* AsStream() { return this; }
};

class FRootObjectType : public FObjectType {
 public:
  FRootObjectType();

  // IFType positions the root overrides.
  ULONG Release() override;
  // The root of the first attached library, or null (walks up the roots stop at a document change).
  IFType* GetRoot() override;
  HRESULT IdToDesc(DWORD kind, IUnknown** out, DWORD id) override;
  HRESULT DescToId(DWORD kind, DWORD* id, IUnknown* desc, DWORD flag) override;
  HRESULT Close() override;
  HRESULT GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) override;
  HRESULT InitDefaultValue(IStorage* storage) override;  // IPersistStorage::InitNew
  HRESULT Init() override;
  HRESULT GetClassID(CLSID* out) override;
  HRESULT EditType(OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b, DWORD_PTR* out) override;
  HRESULT SaveDescriptor(IStream* stream) override;
  HRESULT LoadDescriptor(IStream* stream) override;
  HRESULT SaveAsText(IStream* stream) override;
  HRESULT LoadAsText(IStream* stream) override;
  HRESULT LoadFromStorage(IStorage* storage) override;
  HRESULT SaveToStorage(IStorage* storage, BOOL sameAsLoad) override;
  HRESULT SaveCompleted(IStorage* storage) override;
  HRESULT HandsOffStorage() override;
  HRESULT CreateOwnPalette() override;

  // IPersistFile
  [[nodiscard]] HRESULT LoadFile(const char* name);
  [[nodiscard]] HRESULT SaveFile(const char* name, BOOL remember);
  [[nodiscard]] HRESULT GetCurFile(std::string* out) const;
  bool IsFileDirty() const { return (storageState_ & 1) != 0; }

  // The root's own operations.
  virtual HRESULT CreateSystemTypes();
  [[nodiscard]] HRESULT AddDependent(FRootObjectType* document, BOOL exclusive);
  HRESULT RemoveDependent(FRootObjectType* document);
  IFType* FindAttachedLibrary(const char* name);
  // S_OK, E_FAIL or one of the plain codes 11 (not a storage file), 23 (a cycle), 183 (attached).
  virtual HRESULT SetBaseRoot(const char* name);
  [[nodiscard]] HRESULT DetachLibrary(FRootObjectType* library);
  const char* GetDisplayName() const;
  [[nodiscard]] HRESULT SetTitle(const char* text);
  [[nodiscard]] HRESULT AttachLibrary(const char* name, const GUID& guid, DWORD slot);
  HRESULT RevokeFromROT(DWORD flag);
  [[nodiscard]] HRESULT DescToIdFor(DWORD owner, IUnknown* desc, DWORD* id, DWORD flags);
  [[nodiscard]] HRESULT IdToDescFor(DWORD owner, IUnknown** out, DWORD id);
  [[nodiscard]] HRESULT SaveExternsFor(DWORD owner, IStorage* storage);
  [[nodiscard]] HRESULT LoadExternsFor(DWORD owner, IStorage* storage);
  [[nodiscard]] HRESULT EnumAttachedLibraries(IUnknown** out);
  BOOL IsAttachedTo(FRootObjectType* other);
  [[nodiscard]] HRESULT PostMessage(const char* text, DWORD length);
  DWORD GetTextLoadMark() const { return textLoadMark_; }

  // The member "InitializeFrom": a new document filled from a text file, which it does not keep.
  [[nodiscard]] HRESULT InitializeFromText(const char* name);
  // The text load of a file into this document.
  [[nodiscard]] HRESULT LoadText(const char* name);
  // Refuses a text file that holds no document, or that was cut short, before anything is read.
  [[nodiscard]] HRESULT CheckTextFile(const char* name, std::string_view bytes);

  const GUID& LibraryGuid() const { return libraryGuid_; }
  DWORD DocId() const { return docId_; }
  NullStorage* Null() { return &null_; }
  ExternTable& Externs() { return externs_; }
  ResourceDllList& Resources() { return resources_; }
  const std::string& InstanceDataName() const { return instanceDataName_; }
  const std::string& ExternsName() const { return externsName_; }
  const std::string& CurrentFile() const { return currentFile_; }
  IStorage* FileStorage() const { return fileStorage_; }
  IStorage* CurrentStorage() const { return currentStorage_; }
  bool IsRegistered() const { return rotCookie_ != 0; }
  RootInstance* Instance() const { return rootInstance_; }
  bool OpenedReadOnly() const { return (flags_ & 0x2000) != 0; }
  // Whether the document changed since it was loaded or last saved (libraries are saved only then).
  bool ChangedSinceSave();
  // Takes the present content as the saved one (a library when attached or saved).
  void RememberContent();

 protected:
  ~FRootObjectType() override;
  HRESULT QueryFace(REFIID iid, void** out) override;

 private:
  struct RootFace;
  struct FileFace;
  struct DispatchFace;
  [[nodiscard]] HRESULT MakeRootInstance();
  // The library of that name, opened or found running (`opened` S_OK or S_FALSE); null after the
  // message when it cannot be opened.
  FRootObjectType* OpenLibrary(const char* name, com::ComPtr<IFRoot>* face, HRESULT* opened);
  [[nodiscard]] HRESULT RegisterInROT(const std::string& name);
  // Writes the text file `name`; with `keep`, the document holds the new file's lock afterwards.
  [[nodiscard]] HRESULT SaveText(const std::string& name, bool keep);
  // The failure of a save of `target`, named with the file and its reason.
  void ReportSaveFailure(const std::string& target, HRESULT hr);
  [[nodiscard]] HRESULT SaveInstanceData(IStorage* parent);
  [[nodiscard]] HRESULT LoadInstanceData(IStorage* parent);
  void ForgetFileStorage();
  void NotifyNamed(DWORD code, const std::string& name);
  void CountInternalReferences(ULONG before);
  // A digest of the document's text form (terminators made fixed), to tell a change.
  std::size_t ContentMark();

  GUID libraryGuid_{};
  std::string title_;
  bool closing_ = false;
  ULONG internalRefs_ = 0;
  struct Dependent {
    FRootObjectType* document;  // not referenced: it drops itself before it goes
    DWORD docId;
    DWORD count;
  };
  std::vector<Dependent> dependents_;
  RootInstance* rootInstance_ = nullptr;  // one reference
  OutsideMessageSink sink_;
  NullStorage null_;
  ExternTable externs_;
  ResourceDllList resources_{this};
  DWORD textLoadMark_ = 1;

  std::string currentFile_;
  std::string loadingFile_;
  // While a text file is read: its stream, and the end of the furthest line that was the last one
  // read when a reader reported a message. Readers seek back after a refusal, so the stream's own
  // place at the end names an earlier line than the one refused.
  IStream* textBeingRead_ = nullptr;
  ULONGLONG textReportedAt_ = 0;
  IStorage* fileStorage_ = nullptr;     // one reference
  TextFileLock textLock_;               // the .dtx file that is the document's, while it is
  IStorage* currentStorage_ = nullptr;  // one reference, or the null storage
  IMoniker* moniker_ = nullptr;         // one reference
  DWORD rotCookie_ = 0;
  std::string instanceDataName_;
  std::string externsName_;
  std::size_t savedMark_ = 0;  // the content mark at the last load or save
  bool markValid_ = false;
  std::vector<com::ComPtr<IFRoot>>* openedByLoad_ = nullptr;  // the libraries the running load opened itself

  std::unique_ptr<RootFace> rootFace_;
  std::unique_ptr<FileFace> fileFace_;
  std::unique_ptr<DispatchFace> dispatchFace_;
};

// A library root: a root document that is itself only a library of types. It has no system types
// of its own and attaches no library; everything else is the root's.
class FLibraryRootObjectType final : public FRootObjectType {
 public:
  HRESULT GetClassID(CLSID* out) override;
  HRESULT CreateSystemTypes() override { return S_OK; }
  HRESULT SetBaseRoot(const char*) override { return E_FAIL; }

 protected:
  ~FLibraryRootObjectType() override = default;
};

// The engine's root behind an interface pointer of a root, or null.
FRootObjectType* AsRoot(IUnknown* object);

// How many roots are alive in the process (the server may not unload while any is).
LONG LiveRootCount();

// Makes a root document object: constructed, initialised (GUID and document id), asked for `iid`.
// CLASS_E_NOAGGREGATION with an outer object.
[[nodiscard]] HRESULT CreateRootObject(IUnknown* outer, REFIID iid, void** out);
// The same for a library root (kind 21).
[[nodiscard]] HRESULT CreateLibraryRootObject(IUnknown* outer, REFIID iid, void** out);

}  // namespace qm::objdb::engine
