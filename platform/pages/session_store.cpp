// In-memory sessions (see session_store.h).
#include "platform/pages/session_store.h"

#include "platform/base/thread_annotations.h"

#include <random>

namespace qm::pages {

std::size_t sessionValueBytes(const VARIANT& value) {
  std::size_t bytes = sizeof(VARIANT);
  if ((value.vt & VT_TYPEMASK) == VT_BSTR && !(value.vt & VT_ARRAY)) {
    const BSTR text = (value.vt & VT_BYREF) ? (value.pbstrVal ? *value.pbstrVal : nullptr) : value.bstrVal;
    return bytes + 2u * SysStringLen(text);
  }
  if (!(value.vt & VT_ARRAY)) return bytes;
  SAFEARRAY* array = (value.vt & VT_BYREF) ? (value.pparray ? *value.pparray : nullptr) : value.parray;
  if (!array) return bytes;
  std::size_t count = 1;
  for (UINT d = 0; d < array->cDims; ++d) count *= array->rgsabound[d].cElements;
  bytes += count * array->cbElements;
  VARTYPE type = VT_EMPTY;
  if (FAILED(SafeArrayGetVartype(array, &type)) || !array->pvData) return bytes;
  if (type == VT_BSTR) {
    const auto* texts = static_cast<const BSTR*>(array->pvData);
    for (std::size_t i = 0; i < count; ++i) bytes += 2u * SysStringLen(texts[i]);
  } else if (type == VT_VARIANT) {
    const auto* elements = static_cast<const VARIANT*>(array->pvData);
    for (std::size_t i = 0; i < count; ++i) bytes += sessionValueBytes(elements[i]) - sizeof(VARIANT);
  }
  return bytes;
}

std::size_t sessionEntryBytes(const std::string& key, const std::string& name) {
  constexpr std::size_t kMapEntry = 96;   // a map node with its key's string
  constexpr std::size_t kListEntry = 64;  // a list node with its string
  return 2 * kMapEntry + kListEntry + key.size() + name.size();
}

SessionRecord::~SessionRecord() {
  if (storeBytes) *storeBytes -= bytes;
}

SessionStore::SessionStore(LONG defaultTimeoutMinutes, std::function<Clock::time_point()> now, std::size_t maxSessions,
                           SessionLimits limits)
    : defaultTimeout_(defaultTimeoutMinutes),
      now_(std::move(now)),
      maxSessions_(maxSessions ? maxSessions : 1),
      limits_(limits) {}

bool SessionStore::expired(const SessionRecord& record, Clock::time_point at) const {
  return record.abandoned || at - record.lastUsed > std::chrono::minutes(record.timeoutMinutes);
}

std::shared_ptr<SessionRecord> SessionStore::find(std::string_view id) {
  qm::MutexLock guard(lock_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return nullptr;
  auto at = now();
  if (expired(*it->second, at)) {
    sessions_.erase(it);
    return nullptr;
  }
  it->second->lastUsed = at;
  return it->second;
}

std::shared_ptr<SessionRecord> SessionStore::create() {
  // 128 bits from the system's random source, as 32 letters.
  static thread_local std::random_device random;
  std::string id;
  for (int i = 0; i < 4; ++i) {
    unsigned word = random();
    for (int k = 0; k < 8; ++k) {
      id += static_cast<char>('A' + (word & 0xF));
      word >>= 4;
    }
  }
  auto record = std::make_shared<SessionRecord>();
  record->id = id;
  record->timeoutMinutes = defaultTimeout_;
  record->limits = limits_;
  record->storeBytes = valueBytes_;
  qm::MutexLock guard(lock_);
  record->lastUsed = now();
  if (++createdSinceSweep_ >= 256 || sessions_.size() >= maxSessions_) {
    createdSinceSweep_ = 0;
    auto at = now();
    std::erase_if(sessions_, [&](const auto& entry) { return expired(*entry.second, at); });
  }
  // Full: the oldest sessions end first (visitors without a cookie cannot grow the store).
  while (sessions_.size() >= maxSessions_ && !created_.empty()) {
    sessions_.erase(created_.front());
    created_.pop_front();
  }
  if (created_.size() > 2 * maxSessions_) {
    std::erase_if(created_, [&](const std::string& old) REQUIRES(lock_) { return !sessions_.contains(old); });
  }
  sessions_[id] = record;
  created_.push_back(id);
  return record;
}

void SessionStore::abandon(const std::shared_ptr<SessionRecord>& session) {
  if (!session) return;
  qm::MutexLock guard(lock_);
  session->abandoned = true;
  sessions_.erase(session->id);
}

void SessionStore::sweep() {
  qm::MutexLock guard(lock_);
  auto at = now();
  std::erase_if(sessions_, [&](const auto& entry) { return expired(*entry.second, at); });
}

std::size_t SessionStore::size() {
  qm::MutexLock guard(lock_);
  return sessions_.size();
}

}  // namespace qm::pages
