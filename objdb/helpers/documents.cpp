// Creating types by class, opening documents by file name (with the search for a missing file),
// and the path texts of types: resolving them onto a stack and writing them from types and records.
// Not here: the steps of a path below the type level (each type's ResolvePath in the engine).
#include "objdb/helpers/ovobj.h"
#include "platform/com/runtime/activation.h"
#include "platform/com/core/bstr.h"
#include "platform/com/runtime/moniker.h"
#include "platform/registry/registry.h"
#include "platform/base/ascii.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace qm::ovobj {

using objdb::CLSID_UserRootObjType;
using objdb::IFRoot;
using objdb::IFTypePalette;

namespace {

// Files of extensions nobody registered open as documents of the engine's root class.
const bool gDefaultClassSet = [] {
  com::SetDefaultFileClass(CLSID_UserRootObjType);
  return true;
}();

// Where a missing document is looked for after its neighbour's folder: the folders of this value,
// separated by ";".
constexpr const char* kSettingsKey = "SOFTWARE\\Tessomar\\Tessomar Quillory";
constexpr const char* kLibraryPathValue = "LibraryPath";

bool IsFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

std::string_view FileNameOf(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// A message to the message sink of the document the type belongs to.
[[gnu::format(printf, 2, 3)]] void ReportToDocument(IFType* type, const char* format, ...) {
  if (!type) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  while (type->GetTypeDesc() && type->GetRoot()) type = type->GetRoot();
  com::ComPtr<IFRoot> root;
  if (FAILED(type->QueryInterface(objdb::IID_IFRoot, &root)) || !root) return;
  (void)root->PostMessageText(text, static_cast<DWORD>(std::strlen(text)));  // a sink that refuses loses it
}

HRESULT Rebase(OvStack* stack, IFType* root) {
  root->AddRef();  // the old root may be all that holds the new one
  ovClearStack(stack);
  HRESULT hr = ovInitStack(stack, root, 0, 0);
  root->Release();
  return hr;
}

com::ComPtr<IFTypePalette> PaletteOf(IFType* type, DWORD flag) {
  com::ComPtr<IUnknown> collection;
  com::ComPtr<IFTypePalette> palette;
  if (SUCCEEDED(type->GetCollection(1, &collection, 0, flag)) && collection)
    collection->QueryInterface(objdb::IID_IFTypePalette, &palette);
  return palette;
}

constexpr std::size_t kMaxNameLength = 31;

bool IsNameStart(char c) {
  return qm::text::isAsciiAlpha(c);
}
bool IsNameChar(char c) {
  return qm::text::isAsciiAlnum(c) || c == '_';
}

}  // namespace

HRESULT ovCoCreateInstance(REFCLSID clsid, IUnknown*, DWORD, REFIID iid, void** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  // A class id stored in a document must not load an arbitrary library: only the engine's own
  // classes and user types defined by a registered .dtl file are created.
  if (objdb::OvKindOf(clsid) == 0 && !IsEqualCLSID(clsid, objdb::CLSID_LocalString)) {
    auto dtl =
        registry::readString(registry::Hive::ClassesRoot, "CLSID\\" + com::GuidToString(clsid) + "\\DTLFile", "");
    if (!dtl) return REGDB_E_CLASSNOTREG;
  }
  com::ComPtr<IClassFactory> factory;
  if (FAILED(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &factory)) || !factory)
    return E_FAIL;
  return factory->CreateInstance(nullptr, iid, out);
}

HRESULT ovCreateType(CLSID clsid, const char* name, IFType* owner, IFTypeDescRecord** out) {
  if (!name || !owner || !out) return E_INVALIDARG;
  *out = nullptr;
  com::ComPtr<IFType> type;
  HRESULT hr = ovCoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, objdb::IID_IFType, &type);
  if (FAILED(hr)) return hr;
  com::ComPtr<IUnknown> collection;
  hr = owner->GetCollection(1, &collection, 0, 1);
  if (FAILED(hr)) return hr;
  com::ComPtr<IFTypePalette> palette;
  hr = collection ? collection->QueryInterface(objdb::IID_IFTypePalette, &palette) : E_FAIL;
  if (FAILED(hr)) return hr;
  return palette->AddType(type.Get(), name, out);
}

void ovFileNameFromPath(const char* path, std::string* name) {
  if (!name) return;
  *name = path ? std::string(FileNameOf(path)) : std::string();
}

BOOL ovFindCorrectPath(const char* path, std::string* found) {
  if (found) found->clear();
  if (!path) return 0;
  const std::string_view name = FileNameOf(path);
  if (name.empty() || name == "." || name == "..") return 0;
  auto folders = registry::readString(registry::Hive::LocalMachine, kSettingsKey, kLibraryPathValue);
  if (!folders) return 0;
  std::string_view rest = *folders;
  while (!rest.empty()) {
    const std::size_t semi = rest.find(';');
    std::string folder(rest.substr(0, semi));
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    // Only absolute folders: a relative one would search the current folder.
    if (folder.empty() || folder.front() != '/') continue;
    if (folder.back() != '/') folder += '/';
    std::string candidate = folder + std::string(name);
    if (IsFile(candidate)) {
      if (found) *found = candidate;
      return 1;
    }
  }
  return 0;
}

HRESULT ovOpenRootEx(const char* path, REFIID iid, void** out, const char* neighbour) {
  if (!path || !*path || !out) return E_INVALIDARG;
  *out = nullptr;
  std::string target = path;
  const std::string neighbourFolder = neighbour ? FolderOf(neighbour) : std::string();
  // A relative path named by a document is relative to that document, never to the current folder.
  const bool relativeToNeighbour = !neighbourFolder.empty() && target.front() != '/';
  if (relativeToNeighbour || !IsFile(target)) {
    const std::string_view name = FileNameOf(path);
    std::string found;
    if (!neighbourFolder.empty() && !name.empty() && IsFile(neighbourFolder + std::string(name)))
      target = neighbourFolder + std::string(name);
    else if (ovFindCorrectPath(path, &found))
      target = found;
    else if (relativeToNeighbour)
      target = neighbourFolder + target;
  }
  com::ComPtr<IMoniker> moniker;
  HRESULT hr = CreateFileMoniker(com::Utf8ToUtf16(target).c_str(), &moniker);
  if (FAILED(hr)) return hr;
  com::ComPtr<IRunningObjectTable> table;
  com::ComPtr<IUnknown> running;
  if (SUCCEEDED(GetRunningObjectTable(0, &table)) && SUCCEEDED(table->GetObject(moniker.Get(), &running))) {
    hr = running->QueryInterface(iid, out);
    return SUCCEEDED(hr) ? S_FALSE : hr;
  }
  return BindMoniker(moniker.Get(), 0, iid, out);
}

HRESULT ovOpenRoot(const char* path, REFIID iid, void** out) {
  return ovOpenRootEx(path, iid, out, nullptr);
}

IDispatch* ovGetDispatchObject(const char*, const char* path) {
  if (!path) return nullptr;
  // Bound in this process whatever machine is named.
  com::ComPtr<IBindCtx> context;
  if (FAILED(CreateBindCtx(0, &context))) return nullptr;
  BIND_OPTS2 options{{sizeof(BIND_OPTS2), 0, STGM_READWRITE, 0}, 0, CLSCTX_INPROC_SERVER, 0, nullptr};
  if (FAILED(context->SetBindOptions(&options))) return nullptr;
  com::ComPtr<IMoniker> moniker;
  if (FAILED(CreateFileMoniker(com::Utf8ToUtf16(path).c_str(), &moniker))) return nullptr;
  IDispatch* disp = nullptr;
  if (FAILED(moniker->BindToObject(context.Get(), nullptr, IID_IDispatch, reinterpret_cast<void**>(&disp))))
    return nullptr;
  return disp;
}

HRESULT ovGetRootType(IFType* type, IFType** out) {
  if (!type || !out) return E_INVALIDARG;
  DWORD docId = 0;
  (void)type->GetDocId(&docId);
  IFType* current = type;
  for (IFType* up = current->GetRoot(); up; up = current->GetRoot()) {
    DWORD upDoc = 0;
    if (FAILED(up->GetDocId(&upDoc)) || upDoc != docId) break;
    current = up;
  }
  current->AddRef();
  *out = current;
  return S_OK;
}

HRESULT ovResolvePath(OvStack* stack, const char* path, const char** end) {
  if (!stack || !path) return E_INVALIDARG;
  const char* p = path;
  while (*p == ' ') ++p;
  if (end) *end = p;
  if (!*p) {
    ReportToDocument(stack->root, "Error: Empty Path\n");
    return E_FAIL;
  }
  if (const char* bang = std::strchr(p, '!')) {
    // The document part is looked for beside the document the stack stands in.
    std::string current;
    com::ComPtr<IFType> top;
    com::ComPtr<IFRoot> currentRoot;
    if (stack->root && SUCCEEDED(ovGetRootType(stack->root, &top)) &&
        SUCCEEDED(top->QueryInterface(objdb::IID_IFRoot, &currentRoot)) && currentRoot)
      (void)currentRoot->GetDocumentName(&current);  // a document without a name has no folder to search
    com::ComPtr<IFType> root;
    HRESULT hr = ovOpenRootEx(std::string(p, bang).c_str(), objdb::IID_IFType, &root, current.c_str());
    if (FAILED(hr) || !root) return E_FAIL;
    hr = Rebase(stack, root.Get());
    if (FAILED(hr)) return hr;
    p = bang + 1;
  } else if ((p[0] == '/' && p[1] == '/') || (p[0] == '\\' && p[1] == '\\')) {
    com::ComPtr<IFType> top;
    if (stack->root && SUCCEEDED(ovGetRootType(stack->root, &top))) {
      HRESULT hr = Rebase(stack, top.Get());
      if (FAILED(hr)) return hr;
    }
    p += 2;
  }
  while (*p == '/' || *p == '\\') {
    const char* afterSlash = ++p;
    while (*p == ' ') ++p;
    const char* nameStart = p;
    if (IsNameStart(*p))
      while (IsNameChar(*p)) ++p;
    if (p == nameStart || (*p && *p != '.' && *p != '/' && *p != '\\')) {
      if (end) *end = afterSlash;
      return E_FAIL;
    }
    const std::string name(nameStart, p);
    com::ComPtr<IFTypePalette> palette = stack->root ? PaletteOf(stack->root, 0) : nullptr;
    if (!palette) {
      if (end) *end = p;
      return E_FAIL;
    }
    com::ComPtr<IFTypeDescRecord> record;
    // Names have at most 31 characters: a longer one names no type.
    if (name.size() <= kMaxNameLength && SUCCEEDED(palette->FindType(name.c_str(), &record)) && record &&
        record->GetType()) {
      HRESULT hr = Rebase(stack, record->GetType());
      if (FAILED(hr)) return hr;
    }
  }
  if (end) *end = p;
  if (!*p) return S_OK;
  IFType* type = stack->top && stack->top->object ? stack->top->object->GetType() : stack->root;
  if (!type) return E_FAIL;
  return type->ResolvePath(stack, p, end, 0);
}

int ovTypeToPath(std::string* buffer, IFType* type) {
  if (!buffer || !type) return 0;
  IFTypeDescRecord* record = type->GetTypeDesc();
  if (!record) {
    com::ComPtr<IFRoot> root;
    std::string name;
    if (FAILED(type->QueryInterface(objdb::IID_IFRoot, &root)) || !root || FAILED(root->GetDocumentName(&name)))
      return 0;
    *buffer = name;
    return 1;
  }
  IFType* above = type->GetRoot();
  if (!above) return 0;
  std::string path;
  const int kind = ovTypeToPath(&path, above);
  if (kind == 0) return 0;
  path += kind == 1 ? "!" : "\\";
  path += record->GetName();
  *buffer = path;
  return 2;
}

HRESULT ovTypeDescToPath(std::string* buffer, IFTypeDescRecord* record) {
  if (!buffer) return E_INVALIDARG;
  if (!record) return E_FAIL;
  buffer->clear();
  IFType* holder = record->GetOwner();
  std::string path;
  const int kind = holder ? ovTypeToPath(&path, holder) : 0;
  if (kind == 0) return E_FAIL;
  path += kind == 1 ? "!" : "\\";
  path += record->GetName();
  *buffer = path;
  return 2;
}

HRESULT ovTypeDescToPathWithoutRoot(std::string* buffer, IFTypeDescRecord* record, BOOL last) {
  if (!buffer) return E_INVALIDARG;
  if (!record) return S_OK;
  // It fails only on a null buffer, and this one is not.
  if (IFType* holder = record->GetOwner())
    static_cast<void>(ovTypeDescToPathWithoutRoot(buffer, holder->GetTypeDesc(), 0));
  *buffer += record->GetName();
  if (!last) *buffer += '\\';
  return S_OK;
}

HRESULT ovPathToTypeDescFromType(IFType* type, const char* path, IFTypeDescRecord** out) {
  if (!type || !path || !out) return E_INVALIDARG;
  *out = nullptr;
  if (!*path) {
    // The starting type stands for itself through its own record (none for a root).
    if ((*out = type->GetTypeDesc())) (*out)->AddRef();
    return S_OK;
  }
  IFType* current = type;
  com::ComPtr<IFTypeDescRecord> record;
  std::string_view rest = path;
  while (true) {
    const std::size_t slash = rest.find('\\');
    const std::string segment(rest.substr(0, slash));
    com::ComPtr<IFTypePalette> palette = current ? PaletteOf(current, 0) : nullptr;
    record = nullptr;
    if (!palette || FAILED(palette->FindType(segment.c_str(), &record)) || !record) return S_OK;  // not found
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
    current = record->GetType();
  }
  *out = record.Detach();
  return S_OK;
}

HRESULT ovPathToTypeDesc(const char* path, IFTypeDescRecord** out) {
  if (!path || !out) return E_INVALIDARG;
  *out = nullptr;
  const std::string_view text = path;
  const std::size_t bang = text.find('!');
  if (bang == std::string_view::npos || bang + 1 == text.size()) return E_FAIL;
  com::ComPtr<IFType> root;
  HRESULT hr = ovOpenRoot(std::string(text.substr(0, bang)).c_str(), objdb::IID_IFType, &root);
  if (FAILED(hr)) return hr;
  if (!root) return E_FAIL;
  return ovPathToTypeDescFromType(root.Get(), std::string(text.substr(bang + 1)).c_str(), out);
}

}  // namespace qm::ovobj
