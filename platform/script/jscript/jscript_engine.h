// Internals of the JScript engine shared by its source files: the engine object (jscript_engine.cpp),
// the heaps that engines share (Realm, jscript_realm.cpp), the COM objects as script objects
// (jscript_host_objects.cpp) and the errors scripts get (jscript_errors.cpp). Not for use outside
// platform/script: others make an engine through script_engine.h.
#pragma once

#include <duktape.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/script/jscript/jscript_heap_budget.h"
#include "platform/script/jscript/jscript_internal.h"
#include "platform/script/runtime_objects.h"
#include "platform/script/script_engine.h"

// Added to Duktape's source by CMakeLists.txt: gives the object at idx room for count properties.
extern "C" void qm_duk_reserve_properties(duk_context* ctx, duk_idx_t idx, duk_uint32_t count);
// Also added there: defines the property `key` (a string) that the object at idx does not have yet,
// with the value on top of the stack (taken) and the duk_def_prop attribute flags given.
extern "C" void qm_duk_put_new_property(duk_context* ctx, duk_idx_t idx, void* key, duk_uint_t attributes);
// Also added there: marks the Proxy at idx as an Automation object, which typeof answers "object".
extern "C" void qm_duk_mark_comobject(duk_context* ctx, duk_idx_t idx);
// Defined in jscript_host_objects.cpp and called by the executor there: with an Automation object's
// proxy target and a member name on top of the stack, pushes a function that calls that member of
// the object it is called on with its arguments, and answers true; answers false, pushing nothing,
// when the object has no member of that name.
extern "C" duk_bool_t qm_duk_host_call_member(duk_context* ctx);
// Also added there: the pointer the object at idx holds under the name `key` (a string) as a property
// of its own, a wrapped Automation object's target's; null when none.
extern "C" void* qm_duk_own_pointer(duk_context* ctx, duk_idx_t idx, void* key);
// Also added there: the same pointer, which the object holds no more from now on (null in its place).
extern "C" void* qm_duk_take_own_pointer(duk_context* ctx, duk_idx_t idx, void* key);
// Also added there: makes the function on top of the stack (taken) the finalizer of the new object at idx.
extern "C" void qm_duk_set_new_finalizer(duk_context* ctx, duk_idx_t idx);
// Also added there: whether the Automation object's wrapper `proxy` is held by one reference only (the
// heap's) and it and its target are as they were made (the target with only the pointer under `key`
// as a property of its own; nothing defined on the Proxy, its extensibility or prototype changed).
extern "C" duk_bool_t qm_duk_wrapper_unused(duk_context* ctx, void* proxy, void* key);
// Also added there: makes the object at idx, which holds a pointer under `key` as a property of its
// own, hold `pointer` there instead, and answers true; false (nothing changed) when it holds none.
extern "C" duk_bool_t qm_duk_set_own_pointer(duk_context* ctx, duk_idx_t idx, void* key, void* pointer);
// Also added there: makes the target of the wrapper `proxy` hold `pointer` under `key`, a name it has.
extern "C" void qm_duk_set_target_pointer(duk_context* ctx, void* proxy, void* key, void* pointer);
// Also added there: the objects the object `ptr` reaches in one step (prototype, values,
// accessors) into out[0..room); answers how many.
extern "C" duk_size_t qm_duk_object_refs(duk_context* ctx, void* ptr, void** out, duk_size_t room);
// Also added there: the heap's write barrier. From now on every change the engine makes to one of
// the `count` objects at `sorted` (ascending addresses; the list must outlive the heap), or to a
// Proxy in front of one, marks the heap touched; qm_duk_watched_touched answers whether one was.
extern "C" void qm_duk_watch_objects(duk_context* ctx, void* const* sorted, duk_size_t count);
extern "C" duk_bool_t qm_duk_watched_touched(duk_context* ctx);
// Also added there: pushes a new object with the prototype and properties of the plain object
// `ptr` (the same table, each name and value referenced once more; a property whose value is `ptr`
// itself gets the new object instead). Answers false, with nothing pushed, when the table could
// not be laid out the same.
extern "C" duk_bool_t qm_duk_push_object_copy(duk_context* ctx, void* ptr);
// Also added there: pushes a closure of the loaded global code `program` bound to the thread's
// global environment; answers false, with nothing pushed, when `program` is not global code.
extern "C" duk_bool_t qm_duk_push_program_closure(duk_context* ctx, void* program);

namespace qm::script::detail {

constexpr const char* kDispKey = DUK_HIDDEN_SYMBOL("qmDisp");
constexpr const char* kDispIdKey = DUK_HIDDEN_SYMBOL("qmDispId");
constexpr const char* kEnumKey = DUK_HIDDEN_SYMBOL("qmEnum");
constexpr const char* kAbortKey = DUK_HIDDEN_SYMBOL("qmAbort");
constexpr const char* kEngineKey = DUK_HIDDEN_SYMBOL("qmEngine");
constexpr const char* kHandlerKey = DUK_HIDDEN_SYMBOL("qmHandler");
constexpr const char* kBuiltinsKey = DUK_HIDDEN_SYMBOL("qmBuiltins");
constexpr const char* kLineKey = "qmLine";
// The global that holds the context object; code runs in `with (it) { ... }`, opened on the
// code's first line so that line numbers stay those of the code.
constexpr const char* kContextName = "__qmContext";

// JScript's "Out of memory" (error 7).
constexpr HRESULT kOutOfMemoryError = com::HresultOf(0x800A0007);

// --- errors (jscript_errors.cpp) ----------------------------------------------------------------

// The line and column (both 1-based; the column in UTF-16 units, as a Windows script engine counts
// them) of the byte at `offset` of `code`. Line ends are LF, CR LF and a lone CR.
struct TextPosition {
  int line = 1;
  int column = 1;
};
TextPosition textPositionOf(std::string_view code, std::size_t offset);
// The line of the innermost script function on the call stack (the caller of a native).
int callerLine(duk_context* ctx);
// Pushes a script Error for a failed COM call, with `number`, `description` and the line.
void pushComError(duk_context* ctx, HRESULT hr, const EXCEPINFO& info, const std::string& member);
// Pushes what ends a run when the host asked it to stop.
void pushAbort(duk_context* ctx);

// --- the engine ---------------------------------------------------------------------------------

// A COM reference held by a script value (a wrapper, an enumerator; a member function shares its
// wrapper's record and keeps the wrapper's target, which holds it, alive). The
// value's finalizer gives it up; an engine that ends first gives up at once every reference its
// values hold, so an engine on a shared heap (whose garbage is collected later) keeps no object
// alive past its end. The record belongs to the value and is freed by its finalizer, except for
// the wrappers of the engine's named objects: those the engine holds until it ends, and frees their
// records itself then (no script runs on their values afterwards, and they have no finalizer).
struct HeldReference {
  IUnknown* object = nullptr;
  HeldReference* prev = this;
  HeldReference* next = this;
  bool ownedByEngine = false;

  void linkAfter(HeldReference& head) {
    next = head.next;
    prev = &head;
    head.next->prev = this;
    head.next = this;
  }
  void unlink() {
    prev->next = next;
    next->prev = prev;
    prev = next = this;
  }
  void drop() {
    if (IUnknown* held = std::exchange(object, nullptr)) held->Release();
  }
};

// Runs f(ctx) inside duk_safe_call; answers the error (converted to text) or "" and leaves the
// stack as it was.
// `nargs` values on top of the stack move into the call (index 0 and up inside f).
template <class F>
bool runProtected(duk_context* ctx, F&& f, std::string* error, duk_idx_t nargs = 0) {
  using Fn = std::remove_reference_t<F>;
  auto trampoline = [](duk_context* c, void* udata) -> duk_ret_t {
    (*static_cast<Fn*>(udata))(c);
    return 0;
  };
  duk_int_t rc = duk_safe_call(ctx, trampoline, &f, nargs, 1);
  if (rc != DUK_EXEC_SUCCESS && error) *error = utf8At(ctx, -1);
  duk_pop(ctx);
  return rc == DUK_EXEC_SUCCESS;
}

class JScriptEngine;

// Heaps made on this thread (engines' own and shared ones).
extern thread_local std::size_t heapsMade;

// The heap that the engines made with JScriptOptions::sharedRealm or reusedHeap share on one
// thread. Its built-in objects are made once; each engine is a Duktape thread of the heap whose
// global object is its own, with a fresh copy of the standard globals. So an engine costs a thread
// and one object instead of a heap and all of its built-ins, and its globals go with its global
// object. The built-ins are either hardened (kHarden) so that no script can change them
// (Builtins::Frozen), or left as scripts know them (Builtins::Checked). Either way a write barrier
// in the engine watches them: a heap whose built-ins an engine's script changed (or touched in a
// way that might change them: the few changes a freeze lets through count too), or a checked heap
// that ran out of memory, takes no further engine.
class Realm {
 public:
  enum class Builtins { Frozen, Checked };
  Realm(std::size_t memoryLimit, Builtins builtins);
  ~Realm() { duk_destroy_heap(heap_); }
  Realm(const Realm&) = delete;
  Realm& operator=(const Realm&) = delete;

  // The calling thread's realm with that memory limit and kind, made on first use. A checked
  // realm serves one engine at a time: while the kept one is in use, a new one, not kept.
  static std::shared_ptr<Realm> forThisThread(std::size_t memoryLimit, Builtins builtins);

  std::size_t memoryLimit() const { return memoryLimit_; }
  HeapBudget& budget() { return *budget_; }
  // A thread with a new global object of its own, which names `engine` (under a hidden key); it
  // stays reachable until releaseThread(*id). A thread an engine has finished with is used again (its value
  // stack has grown to what scripts need): only the global object is new each time, and with it
  // everything a script can leave.
  duk_context* newThread(JScriptEngine* engine, unsigned long* id);
  // `spoiled`: the engine's run left the heap unfit for the next (it ran out of memory).
  void releaseThread(unsigned long id, bool spoiled);
  // The global code dumped in `bytecode` (named by `serial`, unique in the process) loaded in the
  // heap once and kept for the engines that run it later (see qm_duk_push_program_closure), while
  // the heap keeps few and small ones; null when it is not kept (the engine loads it itself).
  void* keptProgram(std::uint64_t serial, std::span<const unsigned char> bytecode);

 private:
  static std::vector<std::shared_ptr<Realm>>& threadRealms();
  // The objects a script can reach from the standard globals, kept in the heap's stash and watched
  // by its write barrier (see qm_duk_watch_objects).
  void recordBuiltins();
  bool builtinsUnchanged();

  // One property of the standard global object, as each engine's global object gets it.
  struct GlobalProperty {
    enum class Kind { Object, Number, Undefined, GlobalItself } kind = Kind::Object;
    void* key = nullptr;     // the name (a string the standard global object keeps alive)
    void* object = nullptr;  // Kind::Object: the (hardened) value
    double number = 0;       // Kind::Number
    duk_uint_t flags = 0;    // the duk_def_prop flags of its attributes
  };
  // Pushes a new object with the standard globals (as a copy of globalTemplate_ once it is made).
  void pushGlobalObject(duk_context* thread) const;
  void fillGlobal(duk_context* thread, JScriptEngine* engine) const;

  std::size_t memoryLimit_;
  std::unique_ptr<HeapBudget> budget_;
  duk_context* heap_ = nullptr;
  std::vector<GlobalProperty> globals_;
  // A global object as each engine's starts, kept in the heap's stash; each engine's is a copy of
  // its property table.
  void* globalTemplate_ = nullptr;
  void* engineKey_ = nullptr;      // the hidden name under which a global object names its engine
  void* globalThisKey_ = nullptr;  // "globalThis"
  // The threads by id (null: a free id), kept alive by an array in the heap's stash (threadList_).
  std::vector<duk_context*> threads_;
  std::vector<unsigned long> freeIds_;
  void* threadList_ = nullptr;
  void* idleGlobal_ = nullptr;       // the global object of idle threads (kept in the heap's stash)
  std::vector<unsigned long> idle_;  // threads no engine uses
  // Programs loaded in the heap (keptProgram), in the slots of an array in the heap's stash.
  struct KeptProgram {
    std::uint64_t serial = 0;
    void* function = nullptr;  // null: a free slot
    std::size_t bytes = 0;     // about what it holds
    std::uint64_t lastUse = 0;
  };
  static constexpr std::size_t kKeptPrograms = 16;
  std::array<KeptProgram, kKeptPrograms> programs_;
  std::size_t programBytes_ = 0;
  std::uint64_t programUses_ = 0;
  void* programList_ = nullptr;
  unsigned released_ = 0;                // engines ended since the last collection
  std::size_t heldAfterCollection_ = 0;  // the heap's bytes in use after its last collection
  std::size_t heldWhenMade_ = 0;         // ... and when it was made
  Builtins builtins_;
  std::vector<void*> builtinObjects_;  // sorted by address, as the write barrier searches them
  unsigned engines_ = 0;               // engines alive in the heap
  bool discarded_ = false;             // takes no further engine
};

class JScriptEngine final : public ScriptEngine {
 public:
  explicit JScriptEngine(const JScriptOptions& options);
  ~JScriptEngine() override;

  void addNamedObject(std::string_view name, IDispatch* object) override;
  void setContextObject(IDispatch* object) override {
    addNamedObject(kContextName, object);
    context_ = object;
  }
  // The context object, held by its global; null when there is none.
  IDispatch* contextObject() const { return context_; }
  RunResult run(std::string_view code, std::string_view sourceName, ScriptError* error) override;
  RunResult call(std::string_view name, std::span<const VARIANT> args, VARIANT* result, ScriptError* error) override;
  void setAbortCheck(std::function<bool()> check) override { abortCheck_ = std::move(check); }
  void setObjectFactory(std::function<HRESULT(std::string_view progId, IDispatch** out)> factory) override {
    factory_ = std::move(factory);
  }
  // What `new ActiveXObject(progId)` makes: the script runtime's own objects, else the host's
  // factory's, else the COM registry's.
  [[nodiscard]] HRESULT createObject(std::string_view progId, IDispatch** out) {
    return createScriptObject(progId, factory_, out);
  }
  void setTimeBudget(std::function<std::chrono::milliseconds()> budget) override { timeBudget_ = std::move(budget); }
  std::size_t memoryPeak() const override { return realm_ ? realm_->budget().peak() : budget_->peak(); }
  // The bytes its heap holds now (a shared heap's: every engine's on it).
  std::size_t memoryHeld() const { return realm_ ? realm_->budget().used() : budget_->used(); }
  std::size_t setMemoryHeldOutside(std::size_t bytes) { return budget().setHeldOutside(bytes); }
  HRESULT getGlobal(std::string_view name, VARIANT* value) override;
  void putGlobal(std::string_view name, const VARIANT& value) override;

  bool aborted() {
    if (!abortCheck_) return false;
    if (!abortSeen_) abortSeen_ = abortCheck_();
    return abortSeen_;
  }

  std::shared_ptr<const CompiledScript> compile(std::string_view code, std::string_view sourceName,
                                                ScriptError* error) override;
  RunResult runCompiled(const CompiledScript& compiled, ScriptError* error) override;

  HeldReference& heldReferences() { return held_; }
  // Whether the run must end now (past its budget, or the host asked it to stop).
  bool limitsReached() { return budget().expired(); }
  // Whether the objects the run made take the heap past its memory limit (the run then ends as
  // when the heap itself runs out), and what makes that end's error with their memory left aside.
  bool objectsPastLimit() { return budget().objectsPastLimit(); }
  template <class Make>
  void outsideObjectLimit(const Make& make) {
    HeapBudget::ObjectsAside aside(budget());
    make();
  }

 private:
  // A compiled text as Duktape's bytecode, loaded into each engine that runs it.
  struct CompiledBytecode final : CompiledScript {
    using CompiledScript::CompiledScript;
    std::vector<unsigned char> bytecode;
    std::uint64_t serial = 0;  // names it among the programs a kept heap keeps loaded
    bool withContext = false;  // compiled inside `with` over the context object
    std::size_t sizeEstimate() const override { return CompiledScript::sizeEstimate() + bytecode.capacity(); }
  };

  // Compiles `code` (inside `with` when there is a context object) in a protected call and leaves
  // the function, its bytecode buffer (`dump`) or the error on the stack.
  duk_int_t compileOnStack(std::string_view code, std::string_view sourceName, bool dump);
  // The error's line and column from the compiler's offset (when it left one) and its text.
  void placeError(std::string_view code, ScriptError* error) const;
  RunResult finish(duk_int_t rc, std::string_view sourceName, ScriptError* error);
  // Whether the error on top of the stack is Duktape's for memory it could not get.
  bool ranOutOfMemory();
  RunResult setupFailed(std::string_view sourceName, ScriptError* error);

  HeapBudget& budget() { return realm_ ? realm_->budget() : *budget_; }
  // Pushes the wrapper of a named object, whose reference the engine holds until it ends.
  void wrapNamedObject(duk_context* ctx, IDispatch* object);
  // The named objects the host added since the engine last reached its heap, put on the global object
  // in one protected call before anything else reaches it (or by putGlobal's, inside a protected call).
  void addPendingNamedObjects();
  void putPendingNamedObjects(duk_context* ctx);

  std::shared_ptr<Realm> realm_;        // the shared heap the engine lives in, or null
  unsigned long realmThread_ = 0;       // the engine's thread in it
  std::unique_ptr<HeapBudget> budget_;  // the budget of the engine's own heap
  duk_context* ctx_ = nullptr;
  HeldReference held_;  // the COM references the engine's values hold
  // The records of the references its first named objects' wrappers hold (the engine's own: never
  // freed on their own, given up with held_).
  std::array<HeldReference, 8> namedHeld_;
  std::size_t namedHeldUsed_ = 0;
  struct PendingNamedObject {
    std::string name;
    com::ComPtr<IDispatch> object;
  };
  static constexpr std::size_t kPendingNamedObjects = 8;
  std::vector<PendingNamedObject> pendingNamed_;  // added, not yet on the global object
  std::function<bool()> abortCheck_;
  std::function<bool()> stopCheck_ = [this] { return aborted(); };  // asked with the time budget
  std::function<HRESULT(std::string_view, IDispatch**)> factory_;
  std::function<std::chrono::milliseconds()> timeBudget_;
  bool abortSeen_ = false;
  std::string setupError_;        // a value the host set up could not be made (see putGlobal)
  IDispatch* context_ = nullptr;  // when set, code runs inside `with` over it
  long compileOffset_ = -1;       // byte offset in the compiled text of the last compile error, or -1
  bool ranOutOfMemory_ = false;   // a run or the host's setup went past the memory limit
};

// --- COM objects as script objects (jscript_host_objects.cpp) -----------------------------------

// Installs on a new heap the proxy handler of COM wrappers, the natives the prelude uses and the
// prelude (Enumerator, VBArray, getVarDate, ActiveXObject, ScriptEngine).
void prepareHeap(duk_context* ctx);
// A COM object as a script object (a Proxy), and the object behind a wrapper (null when none).
// `untilEngineEnds`: the engine holds the object until it ends (its named objects), not the
// wrapper's finalizer.
void wrapDispatch(duk_context* ctx, IDispatch* disp, bool untilEngineEnds = false);
// The same with a record of the reference the caller keeps (and has linked and counted): the
// wrapper takes no reference of its own and has no finalizer. Such wrappers (the named objects') are
// kept by the heap and serve again, for another record, once nothing holds them and no script
// changed them.
void wrapWithRecord(duk_context* ctx, HeldReference* held);
// Keeps the value on top of the stack (left there) in the heap stash's array under `key`, at `index`.
void keepInHeapStash(duk_context* ctx, const char* key, std::size_t index);
IDispatch* unwrapDispatch(duk_context* ctx, duk_idx_t idx);

}  // namespace qm::script::detail
