// Engine messages: the one way the engine reports a problem. A message is formatted into at most
// 511 characters, handed up the reporting type's chain of roots to its document's root, and from
// there to the outside message sink that a program registers in the running object table under
// the file moniker "OvMessageSink". Not for results: every failure is also returned.
#pragma once

#include "objdb/interfaces.h"
#include "platform/com/core/unknown.h"

#include <string>

namespace qm::objdb::engine {

inline constexpr std::size_t kMaxMessageLength = 511;

// The outside message sink, implemented outside the engine: one method after IUnknown taking a
// narrow text and its length; its result is ignored.
struct IFMessageSink : IUnknown {
  virtual HRESULT OnMessage(const char* text, DWORD length) = 0;

 protected:
  ~IFMessageSink() = default;
};

// Formats with printf rules (cut to 511 characters) and hands the text to the document of the
// object. Nothing happens without an object, without a root that answers IFRoot, or without a sink.
void ReportMessage(IFType* object, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same for a text that is not a format.
void ReportText(IFType* object, const char* text);
// Reports each text in order, each as its own message and as text, not as a format.
void FormatMessageList(IFType* object, WORD count, const char* const* texts);

// The document root's side: finds the outside sink in the running object table on first use
// (again for each message while none is registered) and keeps it.
class OutsideMessageSink {
 public:
  [[nodiscard]] HRESULT Post(const char* text, DWORD length);
  void Forget() { sink_ = nullptr; }

 private:
  com::ComPtr<IFMessageSink> sink_;
};

// The text of the file moniker under which the outside sink is registered.
inline constexpr char16_t kMessageSinkMonikerText[] = u"OvMessageSink";

}  // namespace qm::objdb::engine

QM_INTERFACE_IID(qm::objdb::engine::IFMessageSink, qm::objdb::IID_IFMessageSink);
