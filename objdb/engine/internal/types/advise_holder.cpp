// Advise holders: the direct-sink list (used on the apartment's thread only) and the dispatch-sink
// list under a recursive lock. Sinks may advise or unadvise while they are being called, so both
// lists are walked by index with the size read again after every call, and a sink is held by a
// reference of our own for the length of its call.
#include "objdb/engine/internal/types/advise_holder.h"

#include "objdb/helpers/ovobj.h"
#include "platform/base/thread_annotations.h"
#include "platform/com/dispatch/dispatch_call.h"

#include <array>
#include <utility>

namespace qm::objdb::engine {

FAdviseHolder::FAdviseHolder() = default;

FAdviseHolder::FAdviseHolder(void* owner) : owner_(owner) {}

FAdviseHolder::~FAdviseHolder() = default;

// A new record goes into the first free slot at or after the hint, else at the end; the hint then
// becomes its cookie.
template <class Record>
DWORD FAdviseHolder::PlaceRecord(std::vector<std::unique_ptr<Record>>& list, DWORD& hint,
                                 std::unique_ptr<Record> record) {
  std::size_t slot = hint;
  while (slot < list.size() && list[slot]) ++slot;
  const auto cookie = static_cast<DWORD>(slot + 1);
  record->cookie = cookie;
  if (slot < list.size()) {
    list[slot] = std::move(record);
  } else {
    list.push_back(std::move(record));
  }
  hint = cookie;
  return cookie;
}

void FAdviseHolder::FreeSlot(DWORD cookie, DWORD& hint) {
  if (hint >= cookie) hint = cookie - 1;
}

HRESULT FAdviseHolder::Advise(DWORD mask, OvValue valueHandle, IFAdviseSink* sink, DWORD* cookie) {
  if (closing_) return E_FAIL;
  if (!sink) return E_POINTER;
  auto record = std::make_unique<DirectRecord>(DirectRecord{mask, 0, valueHandle, 0, sink});
  sink->AddRef();
  const DWORD placed = PlaceRecord(directSinks_, directHint_, std::move(record));
  if (cookie) *cookie = placed;
  return S_OK;
}

HRESULT FAdviseHolder::Unadvise(DWORD cookie) {
  if (closing_ || cookie < 1) return E_FAIL;
  if (cookie > directSinks_.size() || !directSinks_[cookie - 1]) return S_OK;
  std::unique_ptr<DirectRecord> record = std::move(directSinks_[cookie - 1]);
  FreeSlot(cookie, directHint_);
  // Released after the slot is emptied: the release may run code that uses this holder.
  record->sink->Release();
  return S_OK;
}

HRESULT FAdviseHolder::AdviseDispatch(OvValue valueHandle, IDispatch* target, DWORD mask, const char* methodName,
                                      LONG* cookie) {
  if (cookie) *cookie = 0;
  if (!target) return E_POINTER;
  // In-process targets need no call security; a proxy layer would set it here.
  DISPID dispid = DISPID_UNKNOWN;
  HRESULT hr = com::GetDispId(target, std::string_view(methodName ? methodName : ""), &dispid);
  if (FAILED(hr)) return hr;
  // A lookup that succeeds without naming a method (the default member 0, or no id at all) is a
  // failure, not a registration that never fires.
  if (dispid == DISPID_VALUE || dispid == DISPID_UNKNOWN) return DISP_E_UNKNOWNNAME;
  qm::RecursiveMutexLock guard(lock_);
  auto record = std::make_unique<DispatchRecord>(DispatchRecord{mask, 0, valueHandle, 0, target, dispid});
  target->AddRef();
  const DWORD placed = PlaceRecord(dispatchSinks_, dispatchHint_, std::move(record));
  if (cookie) *cookie = static_cast<LONG>(placed);
  return S_OK;
}

FAdviseHolder::DispatchRecord* FAdviseHolder::FindDispatch(LONG cookie) {
  if (cookie < 1 || static_cast<std::size_t>(cookie) > dispatchSinks_.size()) return nullptr;
  return dispatchSinks_[static_cast<std::size_t>(cookie) - 1].get();
}

HRESULT FAdviseHolder::UnadviseDispatch(LONG cookie) {
  if (cookie < 1) return E_FAIL;
  qm::RecursiveMutexLock guard(lock_);
  if (!FindDispatch(cookie)) return S_OK;
  std::unique_ptr<DispatchRecord> record = std::move(dispatchSinks_[static_cast<std::size_t>(cookie) - 1]);
  FreeSlot(static_cast<DWORD>(cookie), dispatchHint_);
  if (record->target) record->target->Release();
  return S_OK;
}

HRESULT FAdviseHolder::DisableAdvise(LONG cookie) {
  if (cookie == 0) return S_FALSE;
  qm::RecursiveMutexLock guard(lock_);
  if (DispatchRecord* record = FindDispatch(cookie)) record->state |= kAdviseDisabled;
  return S_OK;
}

HRESULT FAdviseHolder::EnableAdvise(LONG cookie) {
  if (cookie == 0) return S_FALSE;
  qm::RecursiveMutexLock guard(lock_);
  DispatchRecord* record = FindDispatch(cookie);
  if (!record) return S_OK;
  record->state &= ~kAdviseDisabled;
  if ((record->state & kAdvisePending) && record->target) {
    // The mark is cleared before the call so that a notification arriving during it is kept.
    record->state &= ~kAdvisePending;
    com::ComPtr<IDispatch> target(record->target);
    FireDispatchNotify(target.Get(), record->dispid, true);
  }
  return S_OK;
}

HRESULT FAdviseHolder::IsAdvisePending(LONG cookie, BOOL reset) {
  if (cookie == 0) return S_FALSE;
  qm::RecursiveMutexLock guard(lock_);
  DispatchRecord* record = FindDispatch(cookie);
  if (!record || !(record->state & kAdvisePending)) return S_FALSE;
  if (reset) record->state &= ~kAdvisePending;
  return S_OK;
}

void FAdviseHolder::FireDispatchNotify(IDispatch* target, DISPID dispid, bool flag) {
  if (!target || !dispid) return;
  VARIANT argument{};
  argument.vt = VT_BOOL;
  argument.boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
  DISPPARAMS params{&argument, nullptr, 1, 0};
  // The target's answer changes nothing here.
  (void)target->Invoke(dispid, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
}

HRESULT FAdviseHolder::Notify(DWORD code, DWORD param, OvValue valueHandle, void* info, DWORD infoSize) {
  if (ovobj::ovGetAdviseState() == 0) return S_OK;
  for (std::size_t i = 0; i < directSinks_.size(); ++i) {
    DirectRecord* record = directSinks_[i].get();
    if (!record || !record->sink || !AdviseMaskMatches(code, record->mask)) continue;
    com::ComPtr<IFAdviseSink> sink(record->sink);
    const DWORD cookie = record->cookie;
    (void)sink->OnNotify(code, param, cookie, info, infoSize);
  }
  qm::RecursiveMutexLock guard(lock_);
  for (std::size_t i = 0; i < dispatchSinks_.size(); ++i) {
    DispatchRecord* record = dispatchSinks_[i].get();
    if (!record || !AdviseMaskMatches(code, record->mask)) continue;
    if (record->state & kAdviseDisabled) {
      record->state |= kAdvisePending;
    } else if (valueHandle == 0 || valueHandle != record->valueHandle) {
      continue;
    } else if (record->target) {
      com::ComPtr<IDispatch> target(record->target);
      FireDispatchNotify(target.Get(), record->dispid, true);
    } else {
      record->state |= kAdvisePending;
    }
  }
  return S_OK;
}

HRESULT FAdviseHolder::ReleaseAll() {
  closing_ = 1;
  for (std::size_t i = 0; i < directSinks_.size(); ++i) {
    std::unique_ptr<DirectRecord> record = std::move(directSinks_[i]);
    if (!record) continue;
    std::array<BYTE, kHolderClosingInfoSize> info{};
    if (record->sink) {
      (void)record->sink->OnNotify(kNotifyHolderClosing, 1, record->cookie, info.data(), kHolderClosingInfoSize);
      record->sink->Release();
    }
  }
  directSinks_.clear();
  directHint_ = 0;
  {
    qm::RecursiveMutexLock guard(lock_);
    for (std::size_t i = 0; i < dispatchSinks_.size(); ++i) {
      std::unique_ptr<DispatchRecord> record = std::move(dispatchSinks_[i]);
      if (!record || !record->target) continue;
      FireDispatchNotify(record->target, record->dispid, false);
      record->target->Release();
    }
    dispatchSinks_.clear();
    dispatchHint_ = 0;
  }
  closing_ = 0;
  return S_OK;
}

std::size_t FAdviseHolder::DirectSinkCount() const {
  std::size_t n = 0;
  for (const auto& record : directSinks_) n += record ? 1 : 0;
  return n;
}

std::size_t FAdviseHolder::DispatchSinkCount() const {
  qm::RecursiveMutexLock guard(lock_);
  std::size_t n = 0;
  for (const auto& record : dispatchSinks_) n += record ? 1 : 0;
  return n;
}

}  // namespace qm::objdb::engine
