// The engine's class factory and entry points: class id -> kind -> a new, initialised object; user
// types defined by a registered document file (kind 100) get a private copy of that file; the
// registry entries of every kind, the type and method templates the browser offers, and the file
// extensions of documents.
#include "objdb/engine/server.h"

#include "objdb/engine/internal/data/kinds_built_in.h"
#include "objdb/engine/internal/documents/root.h"
#include "objdb/engine/internal/documents/root_factory_hook.h"
#include "objdb/engine/internal/kinds/kinds_more.h"
#include "objdb/ids.h"
#include "platform/base/file_write.h"
#include "platform/base/utf8.h"
#include "platform/com/runtime/activation.h"
#include "platform/com/runtime/persist.h"
#include "platform/com/runtime/storage.h"
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <vector>

namespace qm::objdb::engine {

namespace {

std::atomic<LONG> g_liveObjects{0};

constexpr std::size_t kMaxDtlPathBytes = 255;  // the value with its terminator must fit 255 bytes

}  // namespace

void EngineObjectCreated() {
  g_liveObjects.fetch_add(1);
}

void EngineObjectDestroyed() {
  g_liveObjects.fetch_sub(1);
}

LONG EngineLiveObjects() {
  return g_liveObjects.load();
}

// Until the root document's own file is linked in, its kinds are not available.
__attribute__((weak)) HRESULT CreateRootObject(IUnknown*, REFIID, void** out) {
  if (out) *out = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

__attribute__((weak)) HRESULT CreateLibraryRootObject(IUnknown*, REFIID, void** out) {
  if (out) *out = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

int ResolveKind(REFCLSID clsid, std::string* dtlPath) {
  if (const int kind = OvKindOf(clsid)) return kind;
  const auto path =
      qm::registry::readString(qm::registry::Hive::ClassesRoot, "CLSID\\" + com::GuidToString(clsid) + "\\DTLFile", "");
  if (!path || path->empty() || path->size() + 1 > kMaxDtlPathBytes) return 0;
  if (dtlPath) *dtlPath = *path;
  return 100;
}

HRESULT CopyToTemporaryFile(const std::string& source, std::string* copy) {
  const std::size_t slash = source.find_last_of("/\\");
  const std::size_t dot = source.rfind('.');
  const std::string extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash) ? source.substr(dot) : ".tmp";
  const char* tmp = std::getenv("TMPDIR");
  std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/ovXXXXXX" + extension;
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return E_FAIL;
  const int out = ::mkstemps(name.data(), static_cast<int>(extension.size()));
  if (out < 0) {
    ::close(in);
    return E_FAIL;
  }
  bool ok = files::CopyAll(in, out) == 0;
  ::close(in);
  if (::close(out) != 0) ok = false;
  if (!ok) {
    ::unlink(name.c_str());
    return E_FAIL;
  }
  *copy = std::move(name);
  return S_OK;
}

namespace {

// Closes and drops an object whose creation failed part way.
void Discard(IUnknown* object) {
  if (!object) return;
  IFType* type = nullptr;
  if (SUCCEEDED(object->QueryInterface(IID_IFType, reinterpret_cast<void**>(&type))) && type) {
    type->Close();
    type->Release();
  }
  object->Release();
}

// Makes the object of a kind, initialised and asked for `iid`; a root or a library root by their own
// makers.
HRESULT CreateKindObject(int kind, REFIID iid, void** out) {
  switch (kind) {
    case 13:
      return E_UNEXPECTED;
    case 9:
      return CreateRootObject(nullptr, iid, out);
    case 21:
      return CreateLibraryRootObject(nullptr, iid, out);
    default:
      break;
  }
  FTypeBase* type = nullptr;
  try {
    type = NewBuiltInType(kind, nullptr);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Kinds whose code is not part of this engine yet.
  if (!type) return CLASS_E_CLASSNOTAVAILABLE;
  HRESULT hr = type->Init();
  if (SUCCEEDED(hr)) hr = type->QueryInterface(iid, out);
  if (FAILED(hr)) {
    type->Close();
    type->Release();
    return hr;
  }
  type->Release();
  return S_OK;
}

// A user type's document loads a private copy of the registered file, read only; the copy is made
// before the root (a file that cannot be copied makes nothing) and its name is removed as soon as
// the load has read it, so no copy is left behind whatever becomes of the object.
HRESULT CreateUserTypeDocument(const std::string& registeredFile, REFIID iid, void** out) {
  std::string copy;
  if (FAILED(CopyToTemporaryFile(registeredFile, &copy))) return E_FAIL;
  IUnknown* root = nullptr;
  HRESULT hr = CreateRootObject(nullptr, iid, reinterpret_cast<void**>(&root));
  if (SUCCEEDED(hr)) {
    com::ComPtr<IPersistFile> file;
    hr = root->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.GetAddressOf()));
    if (SUCCEEDED(hr)) {
      const std::u16string name = qm::text::utf8ToUtf16(copy);
      hr = file->Load(reinterpret_cast<LPCOLESTR>(name.c_str()), STGM_READ | STGM_SHARE_DENY_WRITE);
    }
  }
  ::unlink(copy.c_str());
  if (FAILED(hr)) {
    Discard(root);
    return hr;
  }
  *out = root;
  return S_OK;
}

class TypeClassFactory final : public IClassFactory {
 public:
  explicit TypeClassFactory(REFCLSID clsid) : clsid_(clsid) { EngineObjectCreated(); }
  TypeClassFactory(const TypeClassFactory&) = delete;
  TypeClassFactory& operator=(const TypeClassFactory&) = delete;
  ~TypeClassFactory() { EngineObjectDestroyed(); }

  bool Resolve() {
    kind_ = ResolveKind(clsid_, &dtlPath_);
    return kind_ != 0;
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG Release() override {
    const LONG left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (kind_ == 100) return CreateUserTypeDocument(dtlPath_, iid, out);
    return CreateKindObject(kind_, iid, out);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  CLSID clsid_;
  int kind_ = 0;
  std::string dtlPath_;
  std::atomic<LONG> refs_{0};
};

// ---- registration ------------------------------------------------------------------------------

constexpr const char* kMakerKey = "SOFTWARE\\Tessomar";
constexpr const char* kProductKey = "SOFTWARE\\Tessomar\\Tessomar Quillory";
constexpr const char* kDocumentClass = "Dynamic Type Library";

struct Template {
  const char* name;
  const char* clsid;
};

// The templates the browser offers for new types and new methods, in the order they are written.
constexpr Template kTypeTemplates[] = {
    {"Object Type with Nesting", "{0A2E6C76-BDBD-11ce-B473-CAB837A117FF}"},
    {"Array Type", "{0A2E6C6D-BDBD-11ce-B473-CAB837A117FF}"},
    {"Static Enum Type", "{8ffac1A8-61D6-11d0-AE2E-000000000000}"},
    {"Flags Enum Type", "{8ffac1AB-61D6-11d0-AE2E-000000000000}"},
    {"Recordset with Parameters", "{26CD3EC0-D2E3-11d0-BEF4-00207810640D}"},
};
constexpr Template kMethodTemplates[] = {
    {"VBScript Method", "{8EE981A0-61D6-11d0-AE2E-000000000000}"},
    {"JScript Method", "{8EE981A1-61D6-11d0-AE2E-000000000000}"},
    {"C DLL Method", "{8EE981A3-61D6-11d0-AE2E-000000000000}"},
};
// Unregistration also removes a template key older versions wrote.
constexpr const char* kOldTypeTemplates[] = {"Object Type"};

struct RegisteredClass {
  const char* progId;
  int bitmap;  // ToolboxBitmap32 resource id; 0: none
};

// Every registered class, in the order registration writes them.
constexpr RegisteredClass kRegisteredClasses[] = {
    {"CLSID_Int", 140},
    {"CLSID_Float", 142},
    {"CLSID_Double", 143},
    {"CLSID_String", 141},
    {"CLSID_ObjType", 231},
    {"CLSID_ArrayType", 230},
    {"CLSID_NamedCollectionType", 0},
    {"CLSID_PathType", 149},
    {"CLSID_Bool", 150},
    {"CLSID_UserRootObjType", 0},
    {"CLSID_LocalString", 0},
    {"CLSID_ParamObjType", 231},
    {"CLSID_AnyType", 148},
    {"CLSID_LongString", 146},
    {"CLSID_VBScriptType", 151},
    {"CLSID_JavaScriptType", 237},
    {"CLSID_CDB_CFunctionType", 236},
    {"CLSID_DateTimeType", 145},
    {"CLSID_CurrencyType", 144},
    {"CLSID_OleType", 235},
    {"CLSID_OleObject", 0},
    {"CLSID_ResourceString", 0},
    {"CLSID_ResourcePicture", 0},
    {"CLSID_FileType", 152},
    {"CLSID_StaticEnumType", 155},
    {"CLSID_ScriptType", 238},
    {"CLSID_ArrayMember", 157},
    {"CLSID_FlagsEnumType", 159},
    {"CLSID_RecordSetMember", 158},
    {"CLSID_RecordSet", 239},
    {"CLSID_Database", 130},
    {"CLSID_Variant", 160},
};

CLSID ClassOfProgId(std::string_view progId) {
  if (progId == "CLSID_LocalString") return CLSID_LocalString;
  for (const OvKind& k : kOvKinds)
    if (k.progId && progId == k.progId) return k.clsid;
  return GUID{};
}

// Remembers the first failing registry call; registration goes on past it.
struct Writer {
  LSTATUS first = ERROR_SUCCESS;

  std::optional<qm::registry::Key> Create(qm::registry::Hive hive, const std::string& path) {
    LSTATUS error = ERROR_SUCCESS;
    auto key = qm::registry::Key::create(hive, path, &error);
    if (!key) Note(error != ERROR_SUCCESS ? error : ERROR_CANTWRITE);
    return key;
  }
  bool Set(const std::optional<qm::registry::Key>& key, std::string_view name, std::string_view text) {
    if (!key) return false;
    return Note(key->setString(name, text));
  }
  bool Note(LSTATUS status) {
    if (status != ERROR_SUCCESS && first == ERROR_SUCCESS) first = status;
    return status == ERROR_SUCCESS;
  }
};

void RegisterTypeClass(Writer& w, const RegisteredClass& entry, const std::string& libraryPath) {
  using qm::registry::Hive;
  const std::string clsid = com::GuidToString(ClassOfProgId(entry.progId));
  const bool isRoot = std::string_view(entry.progId) == "CLSID_UserRootObjType";
  w.Set(w.Create(Hive::ClassesRoot, std::string(entry.progId) + "\\CLSID"), "", clsid);

  const std::string classKey = "CLSID\\" + clsid;
  const auto key = w.Create(Hive::ClassesRoot, classKey);
  if (!w.Set(key, "", entry.progId)) return;
  if (isRoot) w.Set(key, "AppID", clsid);
  const auto inproc = w.Create(Hive::ClassesRoot, classKey + "\\InprocServer32");
  w.Set(inproc, "", libraryPath);
  if (isRoot) w.Set(inproc, "ThreadingModel", "Apartment");
  w.Set(w.Create(Hive::ClassesRoot, classKey + "\\ProgID"), "", entry.progId);
  if (entry.bitmap != 0)
    w.Set(w.Create(Hive::ClassesRoot, classKey + "\\ToolboxBitmap32"), "",
          libraryPath + "," + std::to_string(entry.bitmap));
  if (isRoot) {
    const auto appId = w.Create(Hive::ClassesRoot, "AppID\\" + clsid);
    w.Set(appId, "RunAs", "Interactive User");
    w.Set(appId, "DllSurrogate", "");
  }
}

// Deletes one key that has no subkeys left; a missing key or one that still has subkeys is passed over.
void DeleteKey(HKEY hive, const std::string& path) {
  (void)RegDeleteKeyA(hive, path.c_str());  // failures are passed over by design
}

void UnregisterTypeClass(const RegisteredClass& entry) {
  const std::string clsid = com::GuidToString(ClassOfProgId(entry.progId));
  DeleteKey(HKEY_CLASSES_ROOT, std::string(entry.progId) + "\\CLSID");
  DeleteKey(HKEY_CLASSES_ROOT, entry.progId);
  const std::string classKey = "CLSID\\" + clsid;
  for (const char* sub : {"LocalServer32", "InprocServer32", "ProgID", "ToolboxBitmap32"})
    DeleteKey(HKEY_CLASSES_ROOT, classKey + "\\" + sub);
  DeleteKey(HKEY_CLASSES_ROOT, classKey);
  if (std::string_view(entry.progId) == "CLSID_UserRootObjType") DeleteKey(HKEY_CLASSES_ROOT, "AppID\\" + clsid);
}

}  // namespace

HRESULT RegisterEngineServer(const std::string& libraryPath) {
  using qm::registry::Hive;
  Writer w;
  const std::string product = kProductKey;
  for (const Template& t : kTypeTemplates)
    w.Set(w.Create(Hive::LocalMachine, product + "\\Types\\" + t.name), "ClassID", t.clsid);
  for (const Template& t : kMethodTemplates)
    w.Set(w.Create(Hive::LocalMachine, product + "\\Methods\\" + t.name), "ClassID", t.clsid);

  w.Set(w.Create(Hive::ClassesRoot, ".dtl"), "", kDocumentClass);
  w.Set(w.Create(Hive::ClassesRoot, std::string(kDocumentClass) + "\\CLSID"), "",
        "{0A2E6C74-BDBD-11ce-B473-CAB837A117FF}");
  w.Set(w.Create(Hive::ClassesRoot, ".dtx"), "", kDocumentClass);

  for (const RegisteredClass& entry : kRegisteredClasses) RegisterTypeClass(w, entry, libraryPath);
  return w.first == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(w.first);
}

HRESULT UnregisterEngineServer() {
  const std::string product = kProductKey;
  for (const char* name : kOldTypeTemplates) DeleteKey(HKEY_LOCAL_MACHINE, product + "\\Types\\" + name);
  for (const Template& t : kTypeTemplates) DeleteKey(HKEY_LOCAL_MACHINE, product + "\\Types\\" + t.name);
  DeleteKey(HKEY_LOCAL_MACHINE, product + "\\Types");
  for (const Template& t : kMethodTemplates) DeleteKey(HKEY_LOCAL_MACHINE, product + "\\Methods\\" + t.name);
  DeleteKey(HKEY_LOCAL_MACHINE, product + "\\Methods");
  DeleteKey(HKEY_LOCAL_MACHINE, product + "\\1.0");
  DeleteKey(HKEY_LOCAL_MACHINE, product);
  DeleteKey(HKEY_LOCAL_MACHINE, kMakerKey);

  DeleteKey(HKEY_CLASSES_ROOT, ".dtl");
  DeleteKey(HKEY_CLASSES_ROOT, ".dtx");
  const std::string document = kDocumentClass;
  for (const char* sub : {"\\CLSID", "\\shell\\open\\command", "\\shell\\open", "\\shell"})
    DeleteKey(HKEY_CLASSES_ROOT, document + sub);
  DeleteKey(HKEY_CLASSES_ROOT, document);

  for (const RegisteredClass& entry : kRegisteredClasses) UnregisterTypeClass(entry);
  return S_OK;
}

}  // namespace qm::objdb::engine

using namespace qm::objdb::engine;

namespace qm::objdb::engine {

HRESULT GetEngineClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualIID(iid, IID_IClassFactory) && !IsEqualIID(iid, IID_IUnknown)) return E_NOINTERFACE;
  auto* factory = new (std::nothrow) TypeClassFactory(clsid);
  if (!factory) return E_OUTOFMEMORY;
  if (!factory->Resolve()) {
    delete factory;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  factory->AddRef();
  *out = static_cast<IClassFactory*>(factory);
  return S_OK;
}

}  // namespace qm::objdb::engine

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return qm::objdb::engine::GetEngineClassObject(clsid, iid, out);
}

extern "C" HRESULT DllCanUnloadNow() {
  // A live document holds the library as a live factory does.
  return EngineLiveObjects() != 0 || LiveRootCount() != 0 ? S_FALSE : S_OK;
}

extern "C" HRESULT DllRegisterServer() {
  // Named by a function of this library that no other loaded library can interpose.
  return RegisterEngineServer(qm::com::ModulePathOf(reinterpret_cast<const void*>(&CopyToTemporaryFile)));
}

extern "C" HRESULT DllUnregisterServer() {
  return UnregisterEngineServer();
}
