// The list of parties that want to hear of an object's changes: direct sinks (IFAdviseSink) and
// dispatch sinks (an automation object and one of its methods, for the changes of one value). A
// change is announced with a 32-bit code whose top byte names the category and whose low bits name
// the kinds within it; a sink hears a code when the top bytes are equal and the code and its mask
// have a common bit.
#pragma once

#include "objdb/engine_faces.h"
#include "objdb/interfaces.h"
#include "platform/base/thread_annotations.h"
#include "platform/com/variant/dispatch.h"

#include <memory>
#include <mutex>
#include <vector>

namespace qm::objdb::engine {

// Masks the engine registers with.
inline constexpr DWORD kAdviseMaskInstance = 0x10000001;       // the Advise member of instances
inline constexpr DWORD kAdviseMaskVirtualValue = 0x10000003;   // virtual-property connections, path instances
inline constexpr DWORD kAdviseMaskArrayInstance = 0x1000004C;  // the Advise member of array instances

// Dispatch-sink state bits.
inline constexpr DWORD kAdviseDisabled = 0x1;
inline constexpr DWORD kAdvisePending = 0x2;

// True when a sink registered with `mask` hears `code`.
constexpr bool AdviseMaskMatches(DWORD code, DWORD mask) {
  return (code >> 24) == (mask >> 24) && (code & mask) != 0;
}

class FAdviseHolder {
 public:
  FAdviseHolder();
  // `owner` is kept for the owner's use and never referenced.
  explicit FAdviseHolder(void* owner);
  // Frees the lists; the owner's close calls ReleaseAll first, which releases the sinks.
  ~FAdviseHolder();
  FAdviseHolder(const FAdviseHolder&) = delete;
  FAdviseHolder& operator=(const FAdviseHolder&) = delete;

  void* GetOwner() const { return owner_; }

  // Direct sinks. Cookies count from 1 in the direct list; a removed sink leaves its slot free for
  // the next registration. Both refuse (E_FAIL) while the holder closes.
  [[nodiscard]] HRESULT Advise(DWORD mask, OvValue valueHandle, IFAdviseSink* sink, DWORD* cookie);
  [[nodiscard]] HRESULT Unadvise(DWORD cookie);

  // Dispatch sinks: `methodName` (UTF-8; null reads as empty) is looked up on the target, whose
  // error is returned when it does not know it. Cookies count from 1 in the dispatch list.
  [[nodiscard]] HRESULT AdviseDispatch(OvValue valueHandle, IDispatch* target, DWORD mask, const char* methodName,
                                       LONG* cookie);
  [[nodiscard]] HRESULT UnadviseDispatch(LONG cookie);
  // S_FALSE for cookie 0.
  [[nodiscard]] HRESULT DisableAdvise(LONG cookie);
  // Calls the target once when a notification came while it was disabled. S_FALSE for cookie 0.
  [[nodiscard]] HRESULT EnableAdvise(LONG cookie);
  // S_OK when a notification is pending (the mark is cleared when `reset`), else S_FALSE.
  [[nodiscard]] HRESULT IsAdvisePending(LONG cookie, BOOL reset);

  // Hands the code to every matching sink: direct sinks first, then dispatch sinks listening to
  // `valueHandle`. Nothing happens while the process-wide advise state is 0. A sink may advise or
  // unadvise during its own call.
  HRESULT Notify(DWORD code, DWORD param, OvValue valueHandle, void* info, DWORD infoSize);
  // The owner closes: every direct sink hears kNotifyHolderClosing, every dispatch target is called
  // with False, and all are released.
  HRESULT ReleaseAll();

  // Two operations some owners forward that do nothing: S_OK, and 0 with E_FAIL.
  [[nodiscard]] HRESULT ReservedNoOp(DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR) { return S_OK; }
  [[nodiscard]] HRESULT ReservedQuery(DWORD_PTR* out) {
    if (out) *out = 0;
    return E_FAIL;
  }

  // For tests and diagnostics: registered records in each list.
  std::size_t DirectSinkCount() const;
  std::size_t DispatchSinkCount() const;

 private:
  struct DirectRecord {
    DWORD mask;
    DWORD cookie;
    OvValue valueHandle;
    DWORD reserved;
    IFAdviseSink* sink;  // one reference
  };
  struct DispatchRecord {
    DWORD mask;
    DWORD cookie;
    OvValue valueHandle;
    DWORD state;
    IDispatch* target;  // one reference
    DISPID dispid;
  };

  template <class Record>
  static DWORD PlaceRecord(std::vector<std::unique_ptr<Record>>& list, DWORD& hint, std::unique_ptr<Record> record);
  static void FreeSlot(DWORD cookie, DWORD& hint);
  DispatchRecord* FindDispatch(LONG cookie) REQUIRES(lock_);
  static void FireDispatchNotify(IDispatch* target, DISPID dispid, bool flag);

  std::vector<std::unique_ptr<DirectRecord>> directSinks_;
  DWORD directHint_ = 0;
  void* owner_ = nullptr;
  DWORD closing_ = 0;
  mutable qm::RecursiveMutex lock_;  // recursive: a called target may call back into the holder
  std::vector<std::unique_ptr<DispatchRecord>> dispatchSinks_ GUARDED_BY(lock_);
  DWORD dispatchHint_ GUARDED_BY(lock_) = 0;
};

}  // namespace qm::objdb::engine
