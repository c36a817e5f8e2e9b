// The browser object's service methods: the visitor's country through the outside country component,
// the reverse name look-up of an address (bounded in time), the component's version text, download-time
// estimates, and the members kept for compatibility that only report that they are gone.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "component/object/browser_obj_rules.h"
#include "component/object/browser_obj_surface.h"
#include "component/object/country_component.h"
#include "component/object/definitions_loader.h"
#include "component/object/surface_messages.h"
#include "platform/base/thread_annotations.h"

namespace qm::component::object {

#if defined(__SANITIZE_THREAD__)
#define QM_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QM_THREAD_SANITIZER 1
#endif
#endif

namespace {
std::string ErrorDescriptionOfThread() {
  com::ComErrorText error = com::TakeComError();
  return error.description;
}

// getnameinfo is thread-safe; the C library guards its resolver state with internal locks that the
// thread sanitizer cannot see, so under that sanitizer look-ups take turns to keep its reports meaningful.
int LookUp(const sockaddr_in& address, char* host, socklen_t hostSize, char* service, socklen_t serviceSize) {
#if defined(QM_THREAD_SANITIZER)
  static qm::Mutex turns;
  qm::MutexLock turn(turns);
#endif
  return getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host, hostSize, service, serviceSize,
                     NI_NUMERICSERV);
}

// Reverse look-ups run on threads of their own, so a slow name server never holds a request thread for
// longer than the caller's timeout. A look-up that outlives its caller finishes in the background and its
// thread is joined by a later look-up; one still running when the process ends is left to end with it.
// The library pins itself in memory at its first look-up, so no unload can take the code from under a
// thread that is still running. While too many are running, a new look-up answers the address at once.
class ReverseLookups {
 public:
  static constexpr std::size_t kMaxRunning = 32;

  ~ReverseLookups() {
    qm::MutexLock lock(mutex_);
    reapFinished();
    for (Lookup& lookup : running_) lookup.thread.detach();
  }

  surface::HostNameResult resolve(std::uint32_t networkOrderAddress, std::chrono::milliseconds timeout) {
    auto state = std::make_shared<State>();
    {
      qm::MutexLock lock(mutex_);
      if (!pinned_) pinned_ = PinLibrary();
      reapFinished();
      if (running_.size() >= kMaxRunning) return {0, dotted(networkOrderAddress)};
      running_.push_back(Lookup{state, std::thread([state, networkOrderAddress] {
                                  sockaddr_in address{};
                                  address.sin_family = AF_INET;
                                  address.sin_port = htons(27015);
                                  address.sin_addr.s_addr = networkOrderAddress;
                                  char host[1025] = {};
                                  char service[32] = {};
                                  const int rc = LookUp(address, host, sizeof host, service, sizeof service);
                                  qm::MutexLock done(state->mutex);
                                  state->result = {rc, rc == 0 ? std::string(host) : std::string()};
                                  state->done = true;
                                  state->ready.NotifyAll();
                                })});
    }
    qm::MutexLock lock(state->mutex);
    if (!state->ready.WaitFor(state->mutex, timeout, [&]() REQUIRES(state->mutex) { return state->done; }))
      return {0, dotted(networkOrderAddress)};
    return state->result;
  }

 private:
  struct State {
    qm::Mutex mutex;
    qm::CondVar ready;
    bool done GUARDED_BY(mutex) = false;
    surface::HostNameResult result GUARDED_BY(mutex);
  };
  struct Lookup {
    std::shared_ptr<State> state;
    std::thread thread;
  };

  static std::string dotted(std::uint32_t networkOrderAddress) {
    in_addr address{};
    address.s_addr = networkOrderAddress;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
  }

  void reapFinished() REQUIRES(mutex_) {
    for (auto it = running_.begin(); it != running_.end();) {
      bool done;
      {
        qm::MutexLock lock(it->state->mutex);
        done = it->state->done;
      }
      if (done) {
        it->thread.join();
        it = running_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Loads this library once more, never to be unloaded (RTLD_NODELETE).
  static bool PinLibrary() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<const void*>(&PinLibrary), &info) || !info.dli_fname) return false;
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
  }

  qm::Mutex mutex_;
  std::list<Lookup> running_ GUARDED_BY(mutex_);
  bool pinned_ GUARDED_BY(mutex_) = false;
};

ReverseLookups& Lookups() {
  static ReverseLookups lookups;
  return lookups;
}
}  // namespace

namespace surface {

HostNameResult ResolveHostName(const std::string& address, std::chrono::milliseconds timeout) {
  // inet_addr's reading: an unparsable text gives the all-ones address.
  return Lookups().resolve(inet_addr(address.c_str()), timeout);
}

HRESULT ResolveIP(CBrowserObj& self, const VARIANT& address, VARIANT* result) {
  std::string text;
  const VARIANT* given = &address;
  if (given->vt == (VT_BYREF | VT_VARIANT) && given->pvarVal) given = given->pvarVal;
  if (given->vt == VT_BSTR) text = com::BstrToUtf8(given->bstrVal);
  if (text.empty()) {
    com::Bstr visitor;
    const HRESULT hr = self.get_IPAddr(visitor.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    text = visitor.Utf8();
  }
  HostNameResult host = ResolveHostName(text, kReverseLookupTimeout);
  if (host.error != 0)
    return CBrowserObj::reportError(FormatText(msg::kGetNameInfoFailed, static_cast<long>(host.error)), E_FAIL);
  return TextResult(host.host, result);
}

HRESULT DLLVersion(CBrowserObj& self, VARIANT* result) {
  return TextResult(self.runtime().versionText(), result);
}

HRESULT EstDownloadTimeSec(CBrowserObj& self, BSTR fileName, VARIANT* result) {
  if (!self.ExtendedCall) return CBrowserObj::reportError(msg::kSpeedTestNotRun, E_FAIL);
  DownloadEstimate estimate =
      GetFileSizeChecked(fileName ? com::BstrToUtf8(fileName) : std::string(), self.Values->ConnectionSpeed);
  result->vt = VT_I4;
  result->lVal = estimate.seconds;
  if (FAILED(estimate.hr)) return CBrowserObj::reportError(estimate.message, estimate.hr);
  return estimate.hr;
}

HRESULT EstDownloadTimeDesc(CBrowserObj& self, BSTR fileName, VARIANT* result) {
  if (!self.ExtendedCall) return CBrowserObj::reportError(msg::kSpeedTestNotRun, E_FAIL);
  DownloadEstimate estimate =
      GetFileSizeChecked(fileName ? com::BstrToUtf8(fileName) : std::string(), self.Values->ConnectionSpeed);
  if (!estimate.message.empty() || FAILED(estimate.hr)) {
    // A file that cannot be opened answers nothing, successfully; the message stays as error info.
    return CBrowserObj::reportError(estimate.message, estimate.hr);
  }
  return TextResult(DescribeDownloadTime(estimate.seconds), result);
}

HRESULT Unavailable(std::string_view message) {
  return CBrowserObj::reportError(message, E_FAIL);
}

}  // namespace surface

HRESULT CBrowserObj::get_Country(BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  com::ComPtr<ICountryObj> country;
  HRESULT hr = CoCreateInstance(CLSID_CountryObj, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&country));
  if (hr == REGDB_E_CLASSNOTREG) {
    std::string message(msg::kCountryNotRegistered1);
    message += msg::kCountryNotRegistered2;
    message += msg::kMakerWebAddress;
    message += msg::kCountryNotRegistered3;
    return reportError(message, E_FAIL);
  }
  if (FAILED(hr) || !country) {
    const std::string description = ErrorDescriptionOfThread();
    return reportError(std::string(msg::kCountryCreateFailed) + "\"" + description + "\".", E_FAIL);
  }
  com::Bstr address;
  hr = get_IPAddr(address.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return reportError(msg::kNoIpAddress, hr);
  if (!address) address = com::Bstr(u"");
  hr = country->Initialize(address.Get());
  if (FAILED(hr)) {
    country = nullptr;
    const std::string description = ErrorDescriptionOfThread();
    return reportError(std::string(msg::kCountryInitializeFailed) + "\"" + description + "\".", hr);
  }
  return country->get_CountryCode(result);
}

}  // namespace qm::component::object
