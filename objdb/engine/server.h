// The engine as an in-process COM server: the live-object count that decides whether the library
// may be unloaded, the one class factory that serves every type kind, and the registry entries the
// library writes and removes itself. The exported entry points (DllGetClassObject and the rest) are
// plain C symbols defined in server.cpp.
#pragma once

#include "platform/com/runtime/class_factory.h"

#include <string>

namespace qm::objdb::engine {

// Roots and class factories raise the count while they live; interlocked, since factories and roots
// of different apartments share it.
__attribute__((visibility("default"))) void EngineObjectCreated();
__attribute__((visibility("default"))) void EngineObjectDestroyed();
__attribute__((visibility("default"))) LONG EngineLiveObjects();

// The kind a class id resolves to: the engine's own kinds by the kind table, else 100 when
// HKCR\CLSID\{clsid}\DTLFile names a document file of fewer than 255 bytes (its path in `dtlPath`);
// 0 when the class is not served.
int ResolveKind(REFCLSID clsid, std::string* dtlPath);

// Copies `source` to a new file in the temporary folder, named "ov" plus a unique part and the
// source's own extension (so the copy opens as the same file kind). E_FAIL when it cannot.
[[nodiscard]] HRESULT CopyToTemporaryFile(const std::string& source, std::string* copy);

// The registry entries of every kind (libraryPath: this library's full path). Registration goes
// on past a failing registry call and answers the first failure; unregistration passes over keys
// that are missing or still have subkeys and answers S_OK.
[[nodiscard]] HRESULT RegisterEngineServer(const std::string& libraryPath);
[[nodiscard]] HRESULT UnregisterEngineServer();
// What DllGetClassObject answers, for callers in this process that want this engine's class
// objects and no other library's entry point of the same name.
[[nodiscard]] HRESULT GetEngineClassObject(REFCLSID clsid, REFIID iid, void** out);

}  // namespace qm::objdb::engine

extern "C" {
[[nodiscard]] __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out);
[[nodiscard]] __attribute__((visibility("default"))) HRESULT DllCanUnloadNow();
[[nodiscard]] __attribute__((visibility("default"))) HRESULT DllRegisterServer();
[[nodiscard]] __attribute__((visibility("default"))) HRESULT DllUnregisterServer();
}
