// The script-engine interface: what a host (the page engine, the object database's script methods)
// needs of a script language: add named COM objects, run code, call a script function, learn about
// errors with their line and column. One engine belongs to one thread at a time; engines are independent of
// each other, so many may run at once on different threads. The JScript engine on Duktape is made by
// createJScriptEngine, VBScript (an interpreter of our own) by createVBScriptEngine.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/com/com.h"

namespace qm::script {

// What went wrong in a script. `line` is the line in the code handed to run() (1-based), 0 when
// unknown. `hr` is the COM error a host object raised (with its source and description), or
// E_FAIL for a plain script error.
struct ScriptError {
  HRESULT hr = S_OK;
  std::string message;     // "TypeError: undefined not callable", or the object's description
  std::string source;      // "JScript runtime error", "JScript compilation error" or the COM source
  std::string sourceName;  // the name given to run()
  int line = 0;
  int column = 0;          // 1-based column of the error in its line, 0 when unknown
  std::string sourceLine;  // the text of that line, when known
};

// The error of a run that went past its time budget (HRESULT_FROM_WIN32(ERROR_TIMEOUT)).
constexpr HRESULT kScriptTimedOut = com::HresultOf(0x800705B4);

// How run() and call() ended.
enum class RunResult {
  Completed,  // the code ran to its end
  Aborted,    // the host's abort check answered true (Response.End and the like)
  Failed,     // a script error; see ScriptError
};

// A text compiled once by an engine, to be run by any engine of the same language: immutable, so
// engines on different threads may share it. See ScriptEngine::compile.
class CompiledScript {
 public:
  CompiledScript(std::string code, std::string sourceName)
      : code_(std::move(code)), sourceName_(std::move(sourceName)) {}
  virtual ~CompiledScript() = default;
  const std::string& code() const { return code_; }
  const std::string& sourceName() const { return sourceName_; }
  // About the bytes the compiled form holds in memory, its text included: what a cache of
  // compiled texts weighs it by.
  virtual std::size_t sizeEstimate() const { return sizeof(*this) + code_.capacity() + sourceName_.capacity(); }

 private:
  std::string code_;
  std::string sourceName_;
};

class ScriptEngine {
 public:
  virtual ~ScriptEngine() = default;

  // Compiles `code` without running it. A text that does not compile gives null and its error
  // (line, column and text, as run() gives them). The result runs in any engine of the same
  // language, set up as this one is (a context object or none), through runCompiled. The plain
  // form keeps the text, which runCompiled runs. Where an engine's compiling counts against the
  // time budget and the abort check inside run(), it does here too: past the budget null with the
  // time-out error, stopped null with no error.
  virtual std::shared_ptr<const CompiledScript> compile(std::string_view code, std::string_view sourceName,
                                                        ScriptError* error) {
    (void)error;
    return std::make_shared<CompiledScript>(std::string(code), std::string(sourceName));
  }
  // Runs a compiled text in the global scope, as run() runs its code.
  virtual RunResult runCompiled(const CompiledScript& compiled, ScriptError* error) {
    return run(compiled.code(), compiled.sourceName(), error);
  }

  // Makes `object` a global named `name` (holding a reference until the engine is destroyed).
  virtual void addNamedObject(std::string_view name, IDispatch* object) = 0;

  // The object whose members bare names reach before any implicit variable: reading `X` gets its
  // property X, `X = 1` puts it (a method host's parameters and its own name as the return
  // value). Script variables and procedures, and the language's own globals (JScript's String,
  // Boolean, Math...), still come first. Null removes it.
  virtual void setContextObject(IDispatch* object) = 0;

  // How CreateObject makes an object from a ProgID; unset, through the COM registry.
  virtual void setObjectFactory(std::function<HRESULT(std::string_view progId, IDispatch** out)> factory) {
    (void)factory;
  }

  // Compiles and runs `code` in the global scope. `sourceName` names it in errors.
  virtual RunResult run(std::string_view code, std::string_view sourceName, ScriptError* error) = 0;

  // Calls the global function `name` with `args` (first argument first). result may be null.
  // A missing function is a Failed result with hr DISP_E_UNKNOWNNAME.
  virtual RunResult call(std::string_view name, std::span<const VARIANT> args, VARIANT* result, ScriptError* error) = 0;

  // Asked after every call into a host object; when it answers true the script stops (the
  // abort travels as an exception that script catch blocks see but cannot stop: every later call
  // into a host object throws it again) and run() answers Aborted.
  virtual void setAbortCheck(std::function<bool()> check) = 0;

  // The time a run() or call() may take, asked while it runs (so a script may change it, as
  // pages do through Server.ScriptTimeout) and counted from the run's start. Past it the script
  // stops with a Failed result whose hr is kScriptTimedOut; script catch blocks cannot hold it.
  // Zero or no answer: no limit.
  virtual void setTimeBudget(std::function<std::chrono::milliseconds()> budget) = 0;

  // The most bytes the last run's values took at once, as far as the engine knows (0: unknown):
  // a host may give memory back to the system after a run that took much.
  virtual std::size_t memoryPeak() const { return 0; }

  // The global `name` as a VARIANT (EMPTY when absent): a way for hosts to read script results.
  virtual HRESULT getGlobal(std::string_view name, VARIANT* value) = 0;
  // Sets the global `name` to a value (converted as arguments are: arrays become script arrays).
  // A value the engine cannot hold (past the memory limit) makes the next run() fail instead.
  virtual void putGlobal(std::string_view name, const VARIANT& value) = 0;
};

// The objects the script runtime makes itself for CreateObject and Server.CreateObject, whatever
// the COM registry holds: "Scripting.Dictionary" and "VBScript.RegExp" (ProgIDs compare ignoring
// case). Any other
// ProgID answers CO_E_CLASSSTRING, for the caller to try its own ways.
[[nodiscard]] HRESULT createRuntimeObject(std::string_view progId, IDispatch** out);

// The text of line `line` (1-based) of `code`, without its line break; empty past the end.
std::string sourceLineOf(std::string_view code, int line);

// JScript on Duktape. Numbers: a VT_I8 or VT_UI8 beyond 2^53 cannot be a script number without
// rounding and raises a RangeError instead; script dates and VT_DATE keep milliseconds both ways.
struct JScriptOptions {
  // Bytes the engine's heap may hold; past it allocations fail and the script gets an error
  // ("alloc failed") instead of the process running out of memory. Arrays a script hands to
  // COM count against the same budget.
  std::size_t memoryLimit = 64u << 20;
  // Engines made with this on one thread share one heap (and its memory limit), made and
  // hardened once, instead of each making its own: far cheaper to make, for hosts that make an
  // engine per call. Each still has its own global object with fresh standard globals, so no
  // script state passes between engines; the price is that the built-in objects are frozen
  // (a script cannot add to Object.prototype or replace Math.max; on an object of its own it
  // still assigns `toString`, `valueOf`, `constructor`, `toJSON`, `name` and `message`). Such
  // an engine must stay on the thread that made it.
  bool sharedRealm = false;
  // Engines made with this on one thread take turns on a heap kept for the thread, whose
  // built-in objects a script may change: each engine has its own global object with fresh
  // standard globals, and when an engine ends having changed a built-in object (or having run
  // out of memory) the heap is dropped and the thread's next engine gets a new one. So no script
  // state passes between engines, as with a heap of its own, and an engine costs a thread and
  // one object unless the script before it changed the built-ins. An engine made while another
  // is alive on the thread gets a heap of its own. Such an engine must stay on the thread that
  // made it. Ignored with sharedRealm.
  bool reusedHeap = false;
};

std::unique_ptr<ScriptEngine> createJScriptEngine(const JScriptOptions& options = {});
// How many heaps the JScript engines made on the calling thread so far: what tells a test that a
// kept heap was used again, or replaced.
std::size_t jscriptHeapsMadeOnThisThread();

// VBScript. Errors carry the language's numbers in `hr` as 0x800A0000 + number (13 type mismatch
// is 0x800A000D), compile errors their line and column before anything runs.
struct VBScriptOptions {
  // Bytes the texts and arrays a run makes may take in all (and one value at most); past it
  // the script gets error 7 (out of memory).
  std::size_t memoryLimit = 64u << 20;
};

std::unique_ptr<ScriptEngine> createVBScriptEngine(const VBScriptOptions& options = {});

}  // namespace qm::script
