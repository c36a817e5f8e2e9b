// qmregsvr: registers or unregisters an in-process server library, as regsvr32 does.
//   qmregsvr [-u] [-s] <library>
// Loads the library, calls its DllRegisterServer (or DllUnregisterServer with -u) and reports the
// result. The registry store is the one QM_REGISTRY_ROOT selects. Exit code 0 on success.
#include "platform/base/process_start.h"
#include "platform/com/com.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace qm::com {
namespace {

int Run(int argc, char** argv) {
  bool unregister = false;
  bool silent = false;
  const char* library = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-u") == 0 || std::strcmp(argv[i], "/u") == 0) {
      unregister = true;
    } else if (std::strcmp(argv[i], "-s") == 0 || std::strcmp(argv[i], "/s") == 0) {
      silent = true;
    } else if (!library) {
      library = argv[i];
    } else {
      library = nullptr;
      break;
    }
  }
  if (!library) {
    std::fprintf(stderr, "usage: qmregsvr [-u] [-s] <library>\n");
    return 2;
  }
  // A bare name would make dlopen search the system's paths instead of the given file.
  std::string path = std::strchr(library, '/') ? library : std::string("./") + library;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "qmregsvr: cannot load %s: %s\n", library, dlerror());
    return 3;
  }
  const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto entry = reinterpret_cast<PfnDllRegisterServer>(dlsym(handle, entryName));
  if (!entry) {
    std::fprintf(stderr, "qmregsvr: %s has no %s\n", library, entryName);
    dlclose(handle);
    return 4;
  }
  HRESULT hr = entry();
  dlclose(handle);
  if (FAILED(hr)) {
    std::fprintf(stderr, "qmregsvr: %s in %s failed: %s\n", entryName, library, HresultName(hr).c_str());
    return 5;
  }
  if (!silent) std::printf("%s in %s succeeded.\n", entryName, library);
  return 0;
}

}  // namespace
}  // namespace qm::com

int main(int argc, char** argv) {
  qm::IgnoreFileSizeSignal();
  return qm::com::Run(argc, argv);
}
