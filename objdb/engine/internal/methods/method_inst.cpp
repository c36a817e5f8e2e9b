// Method instances and the script host (see method_inst.h).
#include "objdb/engine/internal/methods/method_inst.h"

#include "objdb/engine/internal/values/automation_guard.h"

#include "objdb/engine/internal/types/method_calls.h"
#include "objdb/engine/internal/types/names.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/messages.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "platform/base/thread_annotations.h"
#include "platform/com/core/bstr.h"
#include "platform/com/variant/variant.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/registry.h"
#include "platform/script/jscript_memory.h"
#include "platform/script/script_engine.h"

#include <algorithm>
#include <dlfcn.h>
#include <ffi.h>
#include <pthread.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>

namespace qm::objdb::engine {

namespace {

constexpr std::size_t kMaxWord = 31;
constexpr std::size_t kMaxKeptNames = 5;
constexpr std::size_t kMaxSpecName = 255;
constexpr const char* kSettingsKey = "SOFTWARE\\Tessomar\\Tessomar Quillory";
// The folder where user libraries of DLL-function methods are looked for after the document's own.
constexpr const char* kPluginPathValue = "PluginPath";
constexpr const char* kMethodTimeoutValue = "MethodTimeout";
constexpr const char* kMethodMemoryValue = "MethodMemoryLimit";
// What goes before a JScript body on its first line (see RunScript).
constexpr std::string_view kJScriptOpening = "(function(){";

std::string NarrowName(LPOLESTR name) {
  return com::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(name), com::OleStrLen(name)));
}

bool IsFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// The names a library name is tried under: "x.dll" also as "x.so" and "libx.so".
std::vector<std::string> CandidateNames(const std::string& name) {
  std::vector<std::string> names{name};
  if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".dll") == 0) {
    const std::string stem = name.substr(0, name.size() - 4);
    names.push_back(stem + ".so");
    names.push_back("lib" + stem + ".so");
  }
  return names;
}

void LogLibraryLoad(const std::string& path) {
  HANDLE source = RegisterEventSourceA(nullptr, "TMQ");
  if (!source) return;
  const std::string text = "Method library loaded: " + path;
  const char* texts[] = {text.c_str()};
  (void)ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, texts, nullptr);
  DeregisterEventSource(source);
}

// The object behind `base`: the base type's properties of the same value.
class FInstanceRef final : public IDispatch {
 public:
  FInstanceRef(IFInstance* target, IFType* baseType) : target_(target), type_(baseType) {
    target_->AddRef();
    target_->GetPath(&path_, &item_);
  }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDispatch)) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IDispatch*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++refCount_; }
  ULONG Release() override {
    const ULONG left = --refCount_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return E_NOTIMPL;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    if (!names || !names[0] || !ids) return E_INVALIDARG;
    *ids = -1;
    PropertyFolder* folder = Folder();
    if (!folder) return DISP_E_UNKNOWNNAME;
    DISPID id = -1;
    const HRESULT hr = folder->GetIdOfName(NarrowName(names[0]).c_str(), &id);
    if (SUCCEEDED(hr) && id >= 0) *ids = id;
    return hr;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                 UINT* argErr) override {
    PropertyFolder* folder = Folder();
    if (!folder || !path_.root) return DISP_E_MEMBERNOTFOUND;
    OvStackItem item = item_;
    const bool pushed = item.object && SUCCEEDED(ovobj::ovPushStackEx(&path_, &item, FALSE));
    const HRESULT hr = folder->InvokeId(&path_, &item, id, lcid, flags, params, result, excepInfo, argErr);
    if (pushed) ovobj::ovPopStack(&path_, FALSE);
    return hr;
  }

 private:
  ~FInstanceRef() {
    if (path_.root) ovobj::ovClearStack(&path_);
    if (item_.object) item_.object->Release();
    target_->Release();
  }
  PropertyFolder* Folder() const {
    FTypeBase* type = AsTypeBase(type_);
    return type ? type->Folder() : nullptr;
  }

  ULONG refCount_ = 0;
  IFInstance* target_;
  IFType* type_;
  OvStack path_{};
  OvStackItem item_{};
};

// Writes `value` into the argument the caller passed: through its reference, else into it.
HRESULT PutArgument(VARIANT* argument, const VARIANT* value) {
  if (!argument) return E_INVALIDARG;
  if (argument->vt == (VT_VARIANT | VT_BYREF))
    return argument->pvarVal ? VariantCopy(argument->pvarVal, value) : E_FAIL;
  if (argument->vt & VT_BYREF) {
    const VARTYPE target = static_cast<VARTYPE>(argument->vt & ~VT_BYREF);
    VARIANT converted;
    VariantInit(&converted);
    HRESULT hr = VariantChangeType(&converted, const_cast<VARIANT*>(value), 0, target);
    if (FAILED(hr)) return hr;
    switch (target) {
      case VT_I2:
        *argument->piVal = converted.iVal;
        break;
      case VT_I4:
        *argument->plVal = converted.lVal;
        break;
      case VT_R4:
        *argument->pfltVal = converted.fltVal;
        break;
      case VT_R8:
        *argument->pdblVal = converted.dblVal;
        break;
      case VT_BOOL:
        *argument->pboolVal = converted.boolVal;
        break;
      case VT_BSTR:
        SysFreeString(*argument->pbstrVal);
        *argument->pbstrVal = converted.bstrVal;
        converted.vt = VT_EMPTY;
        break;
      case VT_DISPATCH:
        if (*argument->ppdispVal) (*argument->ppdispVal)->Release();
        *argument->ppdispVal = converted.pdispVal;
        converted.vt = VT_EMPTY;
        break;
      default:
        VariantClear(&converted);
        return DISP_E_TYPEMISMATCH;
    }
    VariantClear(&converted);
    return S_OK;
  }
  return VariantCopy(argument, value);
}

// A library declares each method function with a text symbol "ovform_<function>": "dispatch" for a
// function called with the method's IDispatch, else its C form, the return code and the parameter
// codes in parentheses: v nothing, i int, d double, s UTF-8 text (const char*), w UTF-16 text
// (const char16_t*), I int* and D double* (out parameters written back to the caller's argument).
constexpr const char* kFormPrefix = "ovform_";
constexpr const char* kDispatchForm = "dispatch";

// What a form code or a declared type word holds: 'i' a whole number, 'd' a real, 's' text; 0 none.
char FormClass(char code) {
  switch (code) {
    case 'i':
    case 'I':
      return 'i';
    case 'd':
    case 'D':
      return 'd';
    case 's':
    case 'w':
      return 's';
    default:
      return 0;
  }
}

char TypeWordClass(const std::string& word) {
  for (const char* name : {"Integer", "Long", "Short", "Byte", "Boolean"})
    if (strcasecmp(word.c_str(), name) == 0) return 'i';
  if (strcasecmp(word.c_str(), "Double") == 0) return 'd';
  for (const char* name : {"String", "LongString"})
    if (strcasecmp(word.c_str(), name) == 0) return 's';
  return 0;
}

// How deep method calls nest on this thread (a method whose code calls a method, itself included).
thread_local int methodDepth = 0;

// Bytes of this thread's stack still free below the caller's frame; the most a size_t holds when
// the thread's stack cannot be learned.
std::size_t FreeStack() {
  thread_local const char* lowest = [] {
    const char* low = nullptr;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      void* address = nullptr;
      std::size_t size = 0;
      if (pthread_attr_getstack(&attributes, &address, &size) == 0) low = static_cast<const char*>(address);
      pthread_attr_destroy(&attributes);
    }
    return low;
  }();
  const char* here = static_cast<const char*>(__builtin_frame_address(0));
  if (!lowest || here <= lowest) return lowest ? 0 : SIZE_MAX;
  return static_cast<std::size_t>(here - lowest);
}

// A nested method call needs this much stack left for its engine and the calls back into objects.
constexpr std::size_t kNestedCallStack = 256u << 10;

MethodLimits& LimitsInForce() {
  thread_local MethodLimits limits;
  return limits;
}

// One budget for a whole call tree: the outermost method call fixes the deadline and the memory
// limit, and every method it calls, at any depth and in either language, runs until that deadline
// and within the memory the runs around it leave. A nested call that timed out, caught by its
// caller, leaves the caller past the same deadline, so the caller stops too.
struct CallTreeBudget {
  std::chrono::steady_clock::time_point deadline;
  bool timed = false;
  std::size_t heldOutside = 0;                    // bytes the enclosing method runs hold
  const com::AllocationMeter* counted = nullptr;  // the last enclosing run's meter counted in heldOutside
  // An enclosing JScript run: the thread's JScript engines share one heap, whose bytes are held
  // while a run nested in it goes.
  const script::ScriptEngine* jscriptRun = nullptr;
  HRESULT reported = S_OK;  // the failure a nested method has written messages for
};
thread_local CallTreeBudget callTree;

// The meter of the script run this thread is in (a VBScript run counts its values there).
const com::AllocationMeter* CurrentMeter() {
  com::AllocationMeter* meter = com::SetThreadAllocationMeter(nullptr);
  com::SetThreadAllocationMeter(meter);
  return meter;
}

// What a run starting at `start` may take: the time to the call tree's deadline (at least a
// millisecond: zero would mean no limit), or no limit when the tree has none.
std::chrono::milliseconds TimeLeftFrom(std::chrono::steady_clock::time_point start) {
  if (!callTree.timed) return std::chrono::milliseconds(0);
  // Rounded up: a run must not end before the deadline its caller checks.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(callTree.deadline - start);
  return std::max(left, std::chrono::milliseconds(1));
}

bool PastDeadline() {
  return callTree.timed && std::chrono::steady_clock::now() >= callTree.deadline;
}

// The memory a run starting now may take: the tree's limit less what the enclosing runs hold, the
// JScript heap's bytes among them (at least a byte, so a run with nothing left fails at its first
// value).
std::size_t MemoryLeft() {
  const std::size_t limit = LimitsInForce().memory;
  const std::size_t held =
      callTree.heldOutside + (callTree.jscriptRun ? script::jscriptHeapBytes(*callTree.jscriptRun) : 0);
  return held < limit ? limit - held : 1;
}

// The compiled method texts (see ClearCompiledMethodTexts); the map hashes the whole key, and
// equal hashes are told apart by the text itself.
struct CompiledTexts {
  struct Entry {
    std::shared_ptr<const script::CompiledScript> compiled;
    std::size_t bytes = 0;  // the compiled form's estimate and the key's two copies
  };
  qm::Mutex mutex;
  std::unordered_map<std::string, Entry> byText GUARDED_BY(mutex);
  std::deque<std::string> order GUARDED_BY(mutex);  // oldest first
  std::size_t bytes GUARDED_BY(mutex) = 0;          // of all entries
  std::size_t byteLimit GUARDED_BY(mutex) = kMaxCompiledMethodBytes;
};

CompiledTexts& Compiled() {
  static CompiledTexts texts;
  return texts;
}

// The compiled form of `code` for `engine`: the kept one, else compiled by the engine and kept.
// Null when the text does not compile (`error` tells why; nothing is kept).
std::shared_ptr<const script::CompiledScript> CompiledText(MethodLanguage language, script::ScriptEngine* engine,
                                                           const std::string& code, const std::string& name,
                                                           script::ScriptError* error) {
  std::string key = language == MethodLanguage::VBScript ? "V" : "J";
  key += name;
  key += '\n';
  key += code;
  CompiledTexts& texts = Compiled();
  {
    qm::MutexLock lock(texts.mutex);
    if (auto it = texts.byText.find(key); it != texts.byText.end()) return it->second.compiled;
  }
  std::shared_ptr<const script::CompiledScript> compiled = engine->compile(code, name, error);
  if (!compiled) return nullptr;
  const std::size_t bytes = compiled->sizeEstimate() + 2 * (sizeof(std::string) + key.capacity());
  qm::MutexLock lock(texts.mutex);
  if (bytes > texts.byteLimit) return compiled;  // kept by this call only
  if (texts.byText.emplace(key, CompiledTexts::Entry{compiled, bytes}).second) {
    texts.order.push_back(std::move(key));
    texts.bytes += bytes;
    while (texts.order.size() > kMaxCompiledMethodTexts || texts.bytes > texts.byteLimit) {
      auto oldest = texts.byText.find(texts.order.front());
      texts.bytes -= oldest->second.bytes;
      texts.byText.erase(oldest);
      texts.order.pop_front();
    }
  }
  return compiled;
}

}  // namespace

void ClearCompiledMethodTexts() {
  CompiledTexts& texts = Compiled();
  qm::MutexLock lock(texts.mutex);
  texts.byText.clear();
  texts.order.clear();
  texts.bytes = 0;
}

std::size_t CompiledMethodTextCount() {
  CompiledTexts& texts = Compiled();
  qm::MutexLock lock(texts.mutex);
  return texts.byText.size();
}

std::size_t CompiledMethodTextBytes() {
  CompiledTexts& texts = Compiled();
  qm::MutexLock lock(texts.mutex);
  return texts.bytes;
}

std::size_t SetCompiledMethodByteLimit(std::size_t bytes) {
  CompiledTexts& texts = Compiled();
  qm::MutexLock lock(texts.mutex);
  return std::exchange(texts.byteLimit, bytes);
}

MethodLimits ReadMethodLimits() {
  MethodLimits limits;
  if (auto seconds = registry::readDword(registry::Hive::LocalMachine, kSettingsKey, kMethodTimeoutValue))
    limits.time = std::chrono::seconds(*seconds);
  if (auto megabytes = registry::readDword(registry::Hive::LocalMachine, kSettingsKey, kMethodMemoryValue);
      megabytes && *megabytes > 0)
    limits.memory = static_cast<std::size_t>(*megabytes) << 20;
  return limits;
}

// ---- Libraries -----------------------------------------------------------------------------------

namespace {

std::optional<std::string> CanonicalFolder(const std::string& folder) {
  std::error_code ec;
  if (folder.empty() || folder.front() != '/') return std::nullopt;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return std::nullopt;
  return canonical.string();
}

}  // namespace

std::optional<std::vector<std::string>> PluginPathFolders() {
  auto setting = registry::readString(registry::Hive::LocalMachine, kSettingsKey, kPluginPathValue);
  if (!setting) return std::nullopt;
  std::vector<std::string> folders;
  std::string_view rest = *setting;
  while (!rest.empty()) {
    const std::size_t semi = rest.find(';');
    if (auto folder = CanonicalFolder(std::string(rest.substr(0, semi)))) folders.push_back(*folder);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
  }
  return folders;
}

std::string InstallationFolder() {
  // Where the engine itself was loaded from.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&InstallationFolder), &info) && info.dli_fname)
    return CanonicalFolder(std::filesystem::path(info.dli_fname).parent_path().string()).value_or("");
  return {};
}

std::vector<std::string> MethodLibraryFolders() {
  if (auto folders = PluginPathFolders()) return *folders;
  std::vector<std::string> folders;
  if (std::string installation = InstallationFolder(); !installation.empty()) folders.push_back(installation);
  return folders;
}

std::string FindMethodLibrary(const std::string& name, std::string* refused) {
  if (refused) refused->clear();
  if (name.empty()) return {};
  const std::vector<std::string> folders = MethodLibraryFolders();
  auto allowed = [&folders](const std::string& full) {
    std::error_code ec;
    const std::string folder = std::filesystem::canonical(full, ec).parent_path().string();
    return !ec && std::find(folders.begin(), folders.end(), folder) != folders.end();
  };
  if (name.front() == '/') {
    const std::filesystem::path path(name);
    for (const std::string& candidate : CandidateNames(path.filename().string())) {
      const std::string full = (path.parent_path() / candidate).string();
      if (!IsFile(full)) continue;
      if (allowed(full)) return full;
      std::error_code ec;
      if (refused)
        *refused = "Method library " + std::filesystem::weakly_canonical(full, ec).string() +
                   " is not in a folder that method libraries may be loaded from\n";
      return {};
    }
    return {};
  }
  // A name with a folder part is not followed: only the file name is looked up.
  std::string fileName = name;
  if (const std::size_t slash = fileName.find_last_of("/\\"); slash != std::string::npos)
    fileName = fileName.substr(slash + 1);
  if (fileName.empty() || fileName == "." || fileName == "..") return {};
  for (const std::string& folder : folders)
    for (const std::string& candidate : CandidateNames(fileName)) {
      const std::string full = (std::filesystem::path(folder) / candidate).string();
      if (IsFile(full) && allowed(full)) return full;
    }
  return {};
}

void* MethodLibraryCache::Load(unsigned long long key, const std::string& name, std::string* refused) {
  if (refused) refused->clear();
  if (auto it = handles_.find(key); it != handles_.end() && it->second.handle && it->second.name == name)
    return it->second.handle;
  const std::string path = FindMethodLibrary(name, refused);
  if (path.empty()) return nullptr;
  // The path always has a folder part, so the loader searches nothing.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  LogLibraryLoad(path);
  Free(key);
  handles_[key] = Loaded{handle, name};
  return handle;
}

void MethodLibraryCache::Free(unsigned long long key) {
  auto it = handles_.find(key);
  if (it == handles_.end()) return;
  if (it->second.handle) dlclose(it->second.handle);
  handles_.erase(it);
}

void MethodLibraryCache::FreeAll() {
  for (auto& [key, loaded] : handles_)
    if (loaded.handle) dlclose(loaded.handle);
  handles_.clear();
}

// ---- The instance --------------------------------------------------------------------------------

FMethodInst::FMethodInst(MethodLanguage language, OvStack* path, OvStackItem* item, IFType* type, std::string text,
                         IFTypeDescRecord* returnType, const char* declaration, MethodLibraryCache* cache,
                         unsigned long long key)
    : FInstance(type, item ? item->data : 0),
      language_(language),
      text_(std::move(text)),
      declaration_(declaration ? declaration : ""),
      hasDeclaration_(declaration != nullptr),
      returnType_(returnType),
      cache_(cache),
      cacheKey_(key) {
  if (returnType_) returnType_->AddRef();
  SetParentItem(path, item);
  static_cast<void>(BindThis(path));  // a method made without a path has no owner to bind
}

FMethodInst::~FMethodInst() {
  CloseEngine();
  if (thisObject_) thisObject_->Release();
  if (returnType_) returnType_->Release();
}

void FMethodInst::CloseEngine() {
  engine_.reset();
}

HRESULT FMethodInst::QueryInterface(REFIID iid, void** out) {
  return FInstance::QueryInterface(iid, out);
}

std::string FMethodInst::MethodName() const {
  const char* name = parent_ ? parent_->GetName() : nullptr;
  return name ? name : "";
}

HRESULT FMethodInst::BindThis(OvStack* path) {
  if (!path || !path->root) return E_FAIL;
  IDispatch* found = nullptr;
  if (path->count && path->top) {
    OvStack copy{};
    if (FAILED(ovobj::ovCopyStack(path, &copy))) return E_FAIL;
    OvStackItem top = *copy.top;
    if (top.object) top.object->AddRef();
    ovobj::ovPopStack(&copy, FALSE);
    IFType* holderType = top.object ? top.object->GetType() : nullptr;
    if (holderType) holderType->GetInstanceObject(&copy, &top, IID_IDispatch, reinterpret_cast<void**>(&found));
    if (top.object) top.object->Release();
    ovobj::ovClearStack(&copy);
  } else if (path->root != type_) {
    OvStackItem rootItem{nullptr, path->rootValue, -1, 0, 0};
    path->root->GetInstanceObject(path, &rootItem, IID_IDispatch, reinterpret_cast<void**>(&found));
  }
  thisObject_ = found;
  return found ? S_OK : E_FAIL;
}

HRESULT FMethodInst::BindParameters(DISPPARAMS* params) {
  parameters_.clear();
  if (!params) return S_OK;
  const UINT count = params->cArgs;
  std::size_t at = 0;
  const std::string& text = declaration_;
  auto isSeparator = [](char c) { return c == ' ' || c == ',' || c == '\n' || c == '\r' || c == '\t'; };
  auto nextWord = [&](std::string* word) {
    while (at < text.size() && isSeparator(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !isSeparator(text[at])) ++at;
    *word = text.substr(start, std::min(at - start, kMaxWord));
    return !word->empty();
  };
  while (parameters_.size() < count) {
    Parameter parameter;
    if (!nextWord(&parameter.typeWord) || !nextWord(&parameter.name)) break;
    parameter.argument = &params->rgvarg[count - 1 - parameters_.size()];
    parameters_.push_back(std::move(parameter));
  }
  return S_OK;
}

HRESULT FMethodInst::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
  if (!names || !names[0] || !ids) return E_INVALIDARG;
  const std::string name = NarrowName(names[0]);
  if (ovobj::ovGetTraceLevel() == 2) {
    accessedNames_.push_back(name);
    if (accessedNames_.size() > kMaxKeptNames) accessedNames_.pop_front();
  }
  if (NamesEqual(name, "this")) {
    *ids = kDispThis;
    return S_OK;
  }
  if (NamesEqual(name, "base")) {
    *ids = kDispBase;
    return S_OK;
  }
  if (parent_ && parent_->GetName() && NamesEqual(name, parent_->GetName())) {
    *ids = kDispOwnName;
    return S_OK;
  }
  // Declared parameters answer by number whether or not an argument is bound to them.
  {
    std::size_t at = 0;
    const std::string& text = declaration_;
    auto isSeparator = [](char c) { return c == ' ' || c == ',' || c == '\n' || c == '\r' || c == '\t'; };
    for (DISPID number = 1;; ++number) {
      std::string words[2];
      bool complete = true;
      for (std::string& word : words) {
        while (at < text.size() && isSeparator(text[at])) ++at;
        const std::size_t start = at;
        while (at < text.size() && !isSeparator(text[at])) ++at;
        word = text.substr(start, std::min(at - start, kMaxWord));
        if (word.empty()) complete = false;
      }
      if (!complete) break;
      if (NamesEqual(name, words[1])) {
        *ids = number;
        return S_OK;
      }
    }
  }
  if (thisObject_) {
    DISPID id = DISPID_UNKNOWN;
    if (SUCCEEDED(thisObject_->GetIDsOfNames(iid, names, count, lcid, &id))) {
      if (id >= 0) {
        *ids = id + kDispThisObjectBase;
        return S_OK;
      }
      auto known = std::find(negativeIds_.begin(), negativeIds_.end(), id);
      if (known == negativeIds_.end()) known = negativeIds_.insert(negativeIds_.end(), id);
      *ids = kDispThisObjectNegative - static_cast<DISPID>(known - negativeIds_.begin());
      return S_OK;
    }
  }
  *ids = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

HRESULT FMethodInst::MakeBase(VARIANT* result) {
  if (!thisObject_) return E_FAIL;
  com::ComPtr<IFInstance> target;
  if (FAILED(thisObject_->QueryInterface(IID_IFInstance, reinterpret_cast<void**>(target.GetAddressOf()))))
    return E_FAIL;
  IFType* owner = parent_ ? parent_->GetOwner() : nullptr;
  IFTypeDescRecord* baseRecord = owner ? owner->GetBaseType() : nullptr;
  IFType* baseType = baseRecord ? baseRecord->GetType() : nullptr;
  auto* ref = new (std::nothrow) FInstanceRef(target.Get(), baseType);
  if (!ref) return E_OUTOFMEMORY;
  ref->AddRef();
  VariantInit(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = ref;
  return S_OK;
}

HRESULT FMethodInst::Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                            EXCEPINFO* excepInfo, UINT* argErr) {
  return AnswerOutOfMemory(GetType(), excepInfo, [&]() -> HRESULT {
    const HRESULT hr = InvokeName(id, iid, lcid, flags, params, result, excepInfo, argErr);
    if (FAILED(hr) && result_) lastNameError_ = hr;
    return hr;
  });
}

HRESULT FMethodInst::InvokeName(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                EXCEPINFO* excepInfo, UINT* argErr) {
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  const VARIANT* putValue = put && params && params->cArgs ? &params->rgvarg[0] : nullptr;
  switch (id) {
    case kDispThis:
      if (result) {
        VariantInit(result);
        if (thisObject_) {
          thisObject_->AddRef();
          result->vt = VT_DISPATCH;
          result->pdispVal = thisObject_;
        }
      }
      return S_OK;
    case kDispBase:
      return result ? MakeBase(result) : S_OK;
    case kDispOwnName:
      if (!result_) return S_OK;
      if (put) return putValue ? VariantCopy(result_, putValue) : DISP_E_PARAMNOTOPTIONAL;
      return DISP_E_MEMBERNOTFOUND;
    default:
      break;
  }
  if (id <= kDispThisObjectNegative) {
    const auto index = static_cast<std::size_t>(kDispThisObjectNegative - id);
    if (!thisObject_ || index >= negativeIds_.size()) return DISP_E_MEMBERNOTFOUND;
    return thisObject_->Invoke(negativeIds_[index], iid, lcid, flags, params, result, excepInfo, argErr);
  }
  if (id >= kDispThisObjectBase) {
    if (!thisObject_) return DISP_E_MEMBERNOTFOUND;
    return thisObject_->Invoke(id - kDispThisObjectBase, iid, lcid, flags, params, result, excepInfo, argErr);
  }
  if (id >= 1 && id < kDispThisObjectBase) {
    const auto number = static_cast<std::size_t>(id);
    if (number > parameters_.size()) return E_INVALIDARG;
    VARIANT* argument = parameters_[number - 1].argument;
    if (put) return putValue ? PutArgument(argument, putValue) : DISP_E_PARAMNOTOPTIONAL;
    if (!result) return S_OK;
    VariantInit(result);
    return VariantCopyInd(result, argument);
  }
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT FMethodInst::StoreReturnValue(const VARIANT& value, OvValue* outValue) {
  *outValue = 0;
  IFType* type = returnType_ ? returnType_->GetType() : nullptr;
  if (!type) return E_FAIL;
  // The value goes into a value of its own, never into the return type's default value.
  std::string text;
  if (value.vt != VT_EMPTY) {
    VARIANT converted;
    VariantInit(&converted);
    if (FAILED(VariantChangeType(&converted, const_cast<VARIANT*>(&value), 0, VT_BSTR))) {
      ReportText(type_, "Unable to set return value\n");
      return E_FAIL;
    }
    text = com::Utf16ToUtf8(com::BstrView(converted.bstrVal));
    VariantClear(&converted);
  }
  OvStack* stack = ownStack_.root ? &ownStack_ : nullptr;
  OvStackItem item{returnType_, 0, -1, 0, 0};
  const HRESULT hr = type->StringToValue(stack, &item, text.c_str(), TRUE, 0);
  if (FAILED(hr) || !item.data) {
    ReportText(type_, "Unable to set return value\n");
    return FAILED(hr) ? hr : E_FAIL;
  }
  *outValue = item.data;
  return S_OK;
}

HRESULT FMethodInst::Run(OvValue* outValue, DISPPARAMS* params, VARIANT* result) {
  CountMethodCallBegun();
  const HRESULT hr = RunCounted(outValue, params, result);
  if (FAILED(hr)) RecordMethodFailure(hr);
  return hr;
}

HRESULT FMethodInst::RunCounted(OvValue* outValue, DISPPARAMS* params, VARIANT* result) {
  const std::string name = MethodName();
  if (language_ == MethodLanguage::None) return E_FAIL;
  if (language_ != MethodLanguage::CFunction && ovobj::ovGetTraceLevel() > 0)
    ReportMessage(type_, "%s()", name.c_str());
  if (language_ != MethodLanguage::CFunction && !returnType_) {
    ReportText(type_, "ReturnType must be set before invoking the method");
    return E_FAIL;
  }
  // A method that calls itself (its code reading its own name on `this`, or two methods calling
  // each other) would nest without end: past a depth, or with too little stack left for another
  // engine, the nested call is refused with the engines' own stack error.
  if (methodDepth >= kMaxMethodDepth || (methodDepth > 0 && FreeStack() < kNestedCallStack)) {
    ReportMessage(type_, "Out of stack space: method %s is called from within %d method calls\n", name.c_str(),
                  methodDepth);
    return kMethodOutOfStack;
  }
  // The limits are read at the outermost call; the calls it makes share them (see CallTreeBudget).
  const CallTreeBudget outer = callTree;
  if (methodDepth == 0) {
    const MethodLimits& limits = LimitsInForce() = ReadMethodLimits();
    callTree = CallTreeBudget{};
    callTree.timed = limits.time.count() > 0;
    if (callTree.timed) callTree.deadline = std::chrono::steady_clock::now() + limits.time;
  } else if (const com::AllocationMeter* meter = CurrentMeter(); meter && meter != callTree.counted) {
    // The caller's run holds its values while this one runs (a run of another language between
    // them leaves the thread's meter as it was: it is counted once).
    callTree.heldOutside += static_cast<std::size_t>(std::max(meter->bytes, 0LL));
    callTree.counted = meter;
  }
  // A call made past the tree's deadline (its caller got past it between two checks) runs nothing.
  if (methodDepth > 0 && PastDeadline()) {
    callTree.heldOutside = outer.heldOutside;
    callTree.counted = outer.counted;
    return script::kScriptTimedOut;
  }
  ++methodDepth;
  struct DepthGuard {
    CallTreeBudget outer;
    ~DepthGuard() {
      --methodDepth;
      // The deadline stays the tree's; what this call counted of its caller is its own.
      callTree.heldOutside = outer.heldOutside;
      callTree.counted = outer.counted;
    }
  } depthGuard{outer};
  VARIANT local;
  VariantInit(&local);
  result_ = result ? result : &local;
  VariantInit(result_);
  lastNameError_ = S_OK;
  HRESULT hr = BindParameters(params);
  if (SUCCEEDED(hr)) {
    if (returnType_) returnType_->AdjustUseCount(TRUE);
    hr = language_ == MethodLanguage::CFunction ? RunFunction() : RunScript(result_);
    if (returnType_) returnType_->AdjustUseCount(FALSE);
  }
  // Whole numbers reach automation callers as VT_I4, whichever width the engine gave them.
  // Widening a whole number in place cannot fail.
  if (SUCCEEDED(hr) && (result_->vt == VT_I2 || result_->vt == VT_UI1))
    (void)VariantChangeType(result_, result_, 0, VT_I4);
  if (SUCCEEDED(hr) && outValue) hr = StoreReturnValue(*result_, outValue);
  result_ = nullptr;
  VariantClear(&local);
  return hr;
}

HRESULT FMethodInst::RunScript(VARIANT*) {
  const std::string name = MethodName();
  // An engine made for another place in a call tree has another memory limit (a JScript engine's
  // is its thread's heap's, the tree's limit).
  const std::size_t memory = language_ == MethodLanguage::VBScript ? MemoryLeft() : LimitsInForce().memory;
  if (engine_ && engineMemory_ != memory) engine_.reset();
  if (!engine_) {
    // A method's JScript engine lives on its thread's shared heap: a fresh global object per call
    // instead of a new heap with all of its built-ins (that heap's one limit holds for every
    // JScript run of the tree).
    if (language_ == MethodLanguage::VBScript) {
      script::VBScriptOptions options;
      options.memoryLimit = memory;
      engine_ = script::createVBScriptEngine(options);
    } else {
      script::JScriptOptions shared;
      shared.sharedRealm = true;
      shared.memoryLimit = LimitsInForce().memory;
      engine_ = script::createJScriptEngine(shared);
    }
    if (!engine_) {
      ReportText(type_, "Cannot create Script Engine");
      return E_FAIL;
    }
    engineMemory_ = memory;
    // A method that loops for ever ends with the engines' time-out error, at the call tree's
    // deadline.
    engine_->setTimeBudget([this] { return TimeLeftFrom(runStart_); });
    // Past the deadline a call returning into the script stops it, whatever catches errors there:
    // the time-out of a nested call is not the caller's to catch.
    engine_->setAbortCheck([] { return PastDeadline(); });
    engine_->addNamedObject("Method", SelfDispatch());
    engine_->setContextObject(SelfDispatch());
  }
  if (text_.empty()) {
    ReportMessage(type_, "Script not found in %s\n", name.c_str());
    return E_FAIL;
  }
  std::string code = text_;
  if (language_ == MethodLanguage::JScript && thisObject_) {
    // `this` is a keyword in JScript: the body runs as a function called on the object. Nothing
    // goes before the body's first line, so line numbers stay.
    engine_->addNamedObject("__qmThis", thisObject_);
    code = std::string(kJScriptOpening) + code + "\n}).call(__qmThis);";
  }
  script::ScriptError error;
  std::shared_ptr<const script::CompiledScript> compiled = CompiledText(language_, engine_.get(), code, name, &error);
  runStart_ = std::chrono::steady_clock::now();
  const HRESULT reportedBefore = std::exchange(callTree.reported, S_OK);
  const script::ScriptEngine* jscriptBefore = callTree.jscriptRun;
  // The first JScript run of a tree has what the VBScript runs around it hold counted against the
  // thread's heap (a JScript run further in already has them in the heap it shares).
  const bool outermostJScript = language_ == MethodLanguage::JScript && !jscriptBefore;
  if (outermostJScript) callTree.jscriptRun = engine_.get();
  script::RunResult outcome = script::RunResult::Failed;
  {
    std::optional<script::JScriptBytesHeldOutside> held;
    if (outermostJScript) held.emplace(*engine_, callTree.heldOutside);
    if (compiled) outcome = engine_->runCompiled(*compiled, &error);
  }
  callTree.jscriptRun = jscriptBefore;
  const HRESULT nestedReported = std::exchange(callTree.reported, reportedBefore);
  if (outcome == script::RunResult::Completed) return S_OK;
  if (outcome == script::RunResult::Aborted && PastDeadline()) error.hr = script::kScriptTimedOut;
  // A name that refused the code tells the caller more than the engine's own error number; but a
  // time-out is the whole call tree's.
  const HRESULT failure = FAILED(lastNameError_) && error.hr != script::kScriptTimedOut ? lastNameError_
                          : FAILED(error.hr)                                            ? error.hr
                                                                                        : E_FAIL;
  // One failure, one chain of messages: a method that fails because a method it called failed
  // (and wrote its messages) passes the failure on without messages of its own.
  if (FAILED(nestedReported) && failure == nestedReported) {
    callTree.reported = failure;
    return failure;
  }
  callTree.reported = failure;
  // A line past the method's own text is one of the host's code around it: no line is named then.
  const int methodLines = 1 + static_cast<int>(std::count(text_.begin(), text_.end(), '\n'));
  if (error.line > methodLines) error.line = 0;
  if (error.line > 0) {
    // Our engines count lines and columns from 1, as the message does; a column of 0 is unknown
    // (a JScript runtime error). The wrapper's opening goes before the body's first line.
    int column = error.line == 1 && error.column > 0 && language_ == MethodLanguage::JScript && thisObject_
                     ? std::max(1, error.column - static_cast<int>(kJScriptOpening.size()))
                     : error.column;
    if (column <= 0) {
      // A runtime error the engine knows only by its line: placed where that line's statement starts.
      const std::string line = script::sourceLineOf(text_, error.line);
      column = 1 + static_cast<int>(std::min(line.find_first_not_of(" \t"), line.size()));
    }
    ReportMessage(type_, "Error in script %s: line %d character position %d\n", name.c_str(), error.line, column);
  }
  const std::string sourceLine = error.line > 0 ? script::sourceLineOf(text_, error.line) : std::string();
  if (!sourceLine.empty()) ReportMessage(type_, "Error in script %s: \"%s\"\n", name.c_str(), sourceLine.c_str());
  if (error.line <= 0 && sourceLine.empty()) ReportMessage(type_, "Unknown Error in script %s\n", name.c_str());
  if (ovobj::ovGetTraceLevel() == 2) {
    ReportText(type_, "Last few variables accessed:");
    for (const std::string& accessed : accessedNames_) ReportText(type_, accessed.c_str());
    accessedNames_.clear();
  }
  return failure;
}

HRESULT FMethodInst::RunFunction() {
  // The function text: a library name, a comma, a function name.
  const std::size_t comma = text_.find(',');
  std::string library = text_.substr(0, comma == std::string::npos ? text_.size() : comma);
  while (!library.empty() && (library.back() == ' ' || library.back() == '\t')) library.pop_back();
  std::string function;
  if (comma != std::string::npos) {
    std::size_t at = comma + 1;
    while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\t')) ++at;
    while (at < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at])) || text_[at] == '_'))
      function += text_[at++];
  }
  if (library.size() > kMaxSpecName) library.resize(kMaxSpecName);
  if (function.size() > kMaxSpecName) function.resize(kMaxSpecName);
  if (library.empty() || function.empty()) {
    ReportText(type_, "Invalid C Function specification");
    return E_FAIL;
  }
  MethodLibraryCache scratch;
  MethodLibraryCache* cache = cache_ ? cache_ : &scratch;
  std::string refused;
  void* handle = cache->Load(cacheKey_, library, &refused);
  if (!handle) {
    if (!refused.empty()) ReportText(type_, refused.c_str());
    ReportText(type_, "Unable to load dll");
    return E_FAIL;
  }
  // Only a function its library declares a method function is called, in the form declared: any
  // other exported function (abort, free ...) is refused. Shared objects have no ordinals either.
  const bool byName = !std::isdigit(static_cast<unsigned char>(function[0]));
  void* symbol = byName ? dlsym(handle, function.c_str()) : nullptr;
  const char* form = byName ? static_cast<const char*>(dlsym(handle, (kFormPrefix + function).c_str())) : nullptr;
  if (!symbol || !form) {
    ReportText(type_, "Unable to load function");
    return E_FAIL;
  }
  if (std::strcmp(form, kDispatchForm) == 0) {
    ffi_cif cif;
    ffi_type* argumentTypes[] = {&ffi_type_pointer};
    if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, 1, &ffi_type_void, argumentTypes) != FFI_OK) return E_FAIL;
    IDispatch* self = SelfDispatch();
    void* arguments[] = {&self};
    ffi_call(&cif, FFI_FN(symbol), nullptr, arguments);
    return S_OK;
  }
  return CallTypedFunction(symbol, function, form);
}

HRESULT FMethodInst::CallTypedFunction(void* symbol, const std::string& function, const std::string& form) {
  // The form: the return code, then the parameter codes in parentheses ("i(ids)").
  const std::size_t open = form.find('(');
  const std::string returnCode = form.substr(0, open);
  const std::string codes = open == std::string::npos || form.back() != ')'
                                ? std::string("?")
                                : form.substr(open + 1, form.size() - open - 2);
  // The declared parameters, all of them (a call binds only as many as it has arguments).
  std::vector<std::string> typeWords;
  {
    std::size_t at = 0;
    auto isSeparator = [](char c) { return c == ' ' || c == ',' || c == '\n' || c == '\r' || c == '\t'; };
    for (;;) {
      std::string words[2];
      for (std::string& word : words) {
        while (at < declaration_.size() && isSeparator(declaration_[at])) ++at;
        const std::size_t begin = at;
        while (at < declaration_.size() && !isSeparator(declaration_[at])) ++at;
        word = declaration_.substr(begin, at - begin);
      }
      if (words[0].empty() || words[1].empty()) break;
      typeWords.push_back(words[0]);
    }
  }
  const char* returnName = returnType_ ? returnType_->GetName() : nullptr;
  bool matches = returnCode.size() == 1 && codes.size() == typeWords.size() &&
                 (returnCode == "v" || FormClass(returnCode[0]) == TypeWordClass(returnName ? returnName : ""));
  for (std::size_t k = 0; matches && k < codes.size(); ++k)
    matches = FormClass(codes[k]) != 0 && FormClass(codes[k]) == TypeWordClass(typeWords[k]);
  if (!matches) {
    ReportMessage(type_, "Function %s has the form %s, which the method's declaration does not match\n",
                  function.c_str(), form.c_str());
    ReportText(type_, "Unable to load function");
    return E_FAIL;
  }
  if (parameters_.size() < codes.size()) {
    ReportMessage(type_, "Function %s takes %d arguments\n", function.c_str(), static_cast<int>(codes.size()));
    return DISP_E_BADPARAMCOUNT;
  }
  // One slot per argument, sized before any pointer into it is taken.
  struct Slot {
    std::int32_t integer = 0;
    double real = 0;
    std::string narrow;
    std::u16string wide;
    const void* pointer = nullptr;
  };
  std::vector<Slot> slots(codes.size());
  std::vector<ffi_type*> types(codes.size());
  std::vector<void*> values(codes.size());
  for (std::size_t k = 0; k < codes.size(); ++k) {
    Slot& slot = slots[k];
    const VARIANT* argument = parameters_[k].argument;
    const char code = codes[k];
    const VARTYPE target = code == 'i' || code == 'I' ? VT_I4 : code == 'd' || code == 'D' ? VT_R8 : VT_BSTR;
    VARIANT converted;
    VariantInit(&converted);
    const HRESULT hr = VariantChangeType(&converted, const_cast<VARIANT*>(argument), 0, target);
    if (FAILED(hr)) return hr;
    switch (code) {
      case 'i':
        slot.integer = converted.lVal;
        types[k] = &ffi_type_sint32;
        values[k] = &slot.integer;
        break;
      case 'd':
        slot.real = converted.dblVal;
        types[k] = &ffi_type_double;
        values[k] = &slot.real;
        break;
      case 'I':
      case 'D':
        slot.integer = code == 'I' ? converted.lVal : 0;
        slot.real = code == 'D' ? converted.dblVal : 0;
        slot.pointer = code == 'I' ? static_cast<const void*>(&slot.integer) : static_cast<const void*>(&slot.real);
        types[k] = &ffi_type_pointer;
        values[k] = &slot.pointer;
        break;
      case 's':
        slot.narrow = com::Utf16ToUtf8(com::BstrView(converted.bstrVal));
        slot.pointer = slot.narrow.c_str();
        types[k] = &ffi_type_pointer;
        values[k] = &slot.pointer;
        break;
      case 'w':
        slot.wide = std::u16string(com::BstrView(converted.bstrVal));
        slot.pointer = slot.wide.c_str();
        types[k] = &ffi_type_pointer;
        values[k] = &slot.pointer;
        break;
    }
    VariantClear(&converted);
  }
  const char ret = returnCode[0];
  ffi_type* returnFfi = ret == 'i'   ? &ffi_type_sint32
                        : ret == 'd' ? &ffi_type_double
                        : ret == 'v' ? &ffi_type_void
                                     : &ffi_type_pointer;
  ffi_cif cif;
  if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, static_cast<unsigned>(codes.size()), returnFfi, types.data()) != FFI_OK)
    return E_FAIL;
  // Room for any return value; an integer comes back widened to ffi_arg.
  union {
    ffi_arg integer;
    double real;
    void* pointer;
  } returned{};
  ffi_call(&cif, FFI_FN(symbol), &returned, values.data());
  // Out parameters go back to the caller's arguments; nothing the function handed out is freed.
  for (std::size_t k = 0; k < codes.size(); ++k) {
    if (codes[k] != 'I' && codes[k] != 'D') continue;
    VARIANT value;
    VariantInit(&value);
    value.vt = codes[k] == 'I' ? VT_I4 : VT_R8;
    if (codes[k] == 'I')
      value.lVal = slots[k].integer;
    else
      value.dblVal = slots[k].real;
    const HRESULT hr = PutArgument(parameters_[k].argument, &value);
    if (FAILED(hr)) {
      ReportText(type_, "Unable to set out parameters\n");
      return hr;
    }
  }
  VariantClear(result_);
  switch (ret) {
    case 'i':
      result_->vt = VT_I4;
      result_->lVal = static_cast<std::int32_t>(returned.integer);
      break;
    case 'd':
      result_->vt = VT_R8;
      result_->dblVal = returned.real;
      break;
    case 's':
      result_->vt = VT_BSTR;
      result_->bstrVal = com::SysAllocStringUtf8(returned.pointer ? static_cast<const char*>(returned.pointer) : "");
      break;
    case 'w': {
      const auto* text = static_cast<const char16_t*>(returned.pointer);
      result_->vt = VT_BSTR;
      result_->bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text ? text : u""),
                                           text ? static_cast<UINT>(std::char_traits<char16_t>::length(text)) : 0);
      break;
    }
    default:
      break;
  }
  return S_OK;
}

HRESULT NewMethodInstance(MethodLanguage language, OvStack* path, OvStackItem* item, IFType* type,
                          const std::string& text, IFTypeDescRecord* returnType, const char* declaration,
                          MethodLibraryCache* cache, unsigned long long key, FMethodInst** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* instance =
      new (std::nothrow) FMethodInst(language, path, item, type, text, returnType, declaration, cache, key);
  if (!instance) return E_OUTOFMEMORY;
  instance->AddRef();
  *out = instance;
  return S_OK;
}

HRESULT RunMethodOnce(MethodLanguage language, OvStack* path, OvStackItem* item, IFType* type, const std::string& text,
                      IFTypeDescRecord* returnType, const char* declaration, MethodLibraryCache* cache,
                      unsigned long long key, OvValue* outValue, DISPPARAMS* params, VARIANT* result) {
  FMethodInst* instance = nullptr;
  HRESULT hr = NewMethodInstance(language, path, item, type, text, returnType, declaration, cache, key, &instance);
  if (FAILED(hr)) return hr;
  hr = instance->Run(outValue, params, result);
  // The engine goes first and drops its references; the instance goes with the last reference,
  // whoever holds it.
  instance->CloseEngine();
  instance->Release();
  return hr;
}

}  // namespace qm::objdb::engine
