// The objects the script runtime makes itself (see createRuntimeObject in script_engine.h), one
// file each: the Dictionary (script_dictionary.cpp) and RegExp (script_regexp.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/com/com.h"

namespace qm::script {

[[nodiscard]] HRESULT createDictionary(IDispatch** out);

// While it lives on a thread (the outermost one there), the Dictionaries made on that thread are
// the scope's. When it ends, those of them that nothing but other such Dictionaries holds (two that
// hold each other, one that holds itself), whatever their counts, let go of their keys and items
// and so go; those held from outside (a session's value, a variable of a running script) stay,
// with all they hold. A host opens one around a page and ends it after the page's engines.
class MadeDictionaries;
class RuntimeObjectsScope {
 public:
  RuntimeObjectsScope();
  ~RuntimeObjectsScope();
  RuntimeObjectsScope(const RuntimeObjectsScope&) = delete;
  RuntimeObjectsScope& operator=(const RuntimeObjectsScope&) = delete;

 private:
  std::shared_ptr<MadeDictionaries> made_;  // null inside an outer scope
};
// What CreateObject (VBScript) and ActiveXObject (JScript) make: the runtime's own objects
// (createRuntimeObject), else the host's factory's when it has one, else the COM registry's.
[[nodiscard]] HRESULT createScriptObject(
    std::string_view progId, const std::function<HRESULT(std::string_view progId, IDispatch** out)>& factory,
    IDispatch** out);
[[nodiscard]] HRESULT createRegExp(IDispatch** out);
// TypeName's answer for the runtime's own objects ("Dictionary", "IRegExp2", "IMatchCollection2",
// "IMatch2", "ISubMatches"), null for any other object.
const char* runtimeTypeName(IUnknown* object);
const char* dictionaryTypeName(IUnknown* object);
const char* regExpTypeName(IUnknown* object);

// What the script run going on on a thread allows, as its engine knows it: the runtime's own
// objects ask it inside long work (a regular expression over a long text), so that the run's time
// budget and the host's stop end the run there as well as between statements.
class RunLimits {
 public:
  // True once the run must stop: past its time budget, or the host asked it to end.
  virtual bool reached() = 0;

 protected:
  ~RunLimits() = default;
};
// Makes `limits` the calling thread's while it lives; the one before comes back after (a run
// may start inside another: a script calls an object whose method is a script of its own).
class RunLimitsScope {
 public:
  explicit RunLimitsScope(RunLimits* limits);
  ~RunLimitsScope();
  RunLimitsScope(const RunLimitsScope&) = delete;
  RunLimitsScope& operator=(const RunLimitsScope&) = delete;

 private:
  RunLimits* outer_;
};
// Whether the run on the calling thread must stop (false outside any run). Cheap enough for
// every step of a long loop: the limits themselves are asked once a millisecond at most.
bool runLimitReached();
// Makes runLimitReached() ask the limits afresh: the run went on after an error (out of memory)
// that its script handled.
void rearmRunLimits();

// Nanoseconds of a monotonic clock that is cheap to read and advances in steps of a few
// milliseconds: for loops that look at the time often.
std::int64_t coarseNanoseconds();
// Answers true at most once a millisecond or so, whenever asked: when an engine's loop asks its
// run's limits (the budget, the host's stop) by elapsed time rather than by counting its steps.
class LimitClock {
 public:
  bool due() {
    const std::int64_t now = coarseNanoseconds();
    if (now < next_) return false;
    next_ = now + kPeriod;
    return true;
  }
  void reset() { next_ = 0; }

 private:
  static constexpr std::int64_t kPeriod = 1'000'000;
  std::int64_t next_ = 0;
};

}  // namespace qm::script
