// JScript on Duktape: a Duktape heap per engine, or one heap a thread's engines share (see Realm), COM
// objects bridged in as JavaScript objects.
//
// A COM object appears as a Proxy over a native function (so `obj(args)` reaches its default
// member). Reading a member does a property get; a member that cannot be read without arguments
// (a method, or a property with parameters) reads as a function that invokes it. Calling a member
// with arguments whose property-get form fails with "member not found" or "bad parameter count"
// is retried as a property put of the last argument: that is how `Session("a", 1)` or
// `cookie.Item("k", "v")` write parameterised properties, which JavaScript cannot assign to.
//
// Duktape is built into this library as C++ with DUK_USE_CPP_EXCEPTIONS (see CMakeLists.txt), so
// an engine error unwinds C++ frames and their destructors run. The natives still do their C++
// work in a helper that returns before anything is thrown, and the thin wrapper throws. Whatever
// pushes values outside a script run does it inside duk_safe_call: an error outside a protected
// call would end the process.
#include "platform/script/script_engine.h"
#include "platform/script/jscript_internal.h"
#include "platform/script/runtime_objects.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/com/dispatch/dispatch_call.h"
#include "platform/com/dispatch/enum_variant.h"
#include "platform/com/core/error_info.h"
#include "platform/com/variant/ole_date.h"
#include "platform/com/variant/safearray.h"

// Added to Duktape's source by CMakeLists.txt: gives the object at idx room for count properties.
extern "C" void qm_duk_reserve_properties(duk_context* ctx, duk_idx_t idx, duk_uint32_t count);
// Also added there: marks the Proxy at idx as an Automation object, which typeof answers "object".
extern "C" void qm_duk_mark_comobject(duk_context* ctx, duk_idx_t idx);
// Also added there: the objects the object `ptr` reaches in one step (prototype, values,
// accessors) into out[0..room); answers how many.
extern "C" duk_size_t qm_duk_object_refs(duk_context* ctx, void* ptr, void** out, duk_size_t room);
// Also added there: what a script can see of the object `ptr` (flags, prototype, properties) as
// words in out[0..room); answers how many words it takes.
extern "C" duk_size_t qm_duk_object_state(duk_context* ctx, void* ptr, duk_uint64_t* out, duk_size_t room);
// Also added there: whether the object `ptr` is as the words at `expected` (of `room`) record it;
// `used` gets how many words its record takes.
extern "C" duk_bool_t qm_duk_object_state_equal(duk_context* ctx, void* ptr, const duk_uint64_t* expected,
                                                duk_size_t room, duk_size_t* used);

namespace qm::script {
namespace {

using namespace detail;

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
// What the code is wrapped in when there is a context object: its opening, before the first line.
std::string contextOpening() {
  return std::string("with (") + kContextName + ") {";
}

// Classic JScript's Enumerator over a COM collection (or a script array), its VBArray over an
// array that came from a SAFEARRAY (bounds and dimensions kept; a script array wraps as one
// dimension from 0), Date's getVarDate (a date that crosses to COM as VT_DATE; typeof gives "date" for it, as for a
// VT_DATE that arrives) and ActiveXObject (an
// Automation object by its ProgID, as CreateObject makes it in VBScript), ScriptEngine(). The engine's own
// `Duktape` object (garbage collection, internals) is no business of pages: it goes.
constexpr const char* kPrelude = R"JS(
delete this.Duktape;
function Enumerator(c) {
    if (c instanceof Array) {
        var a = c, i = 0;
        this._n = { reset: function () { i = 0; }, next: function () { return i < a.length ? [a[i++]] : []; } };
    } else {
        this._n = __qmEnum(c);
    }
    this.moveFirst();
}
Enumerator.prototype._step = function () { var r = this._n.next(); this._done = r.length == 0; this._item = r[0]; };
Enumerator.prototype.moveFirst = function () { this._n.reset(); this._step(); };
Enumerator.prototype.atEnd = function () { return this._done; };
Enumerator.prototype.moveNext = function () { if (!this._done) this._step(); };
Enumerator.prototype.item = function () { return this._done ? undefined : this._item; };
function VBArray(a) {
    if (!(a instanceof Array)) throw new TypeError('VBArray expected');
    if (!(this instanceof VBArray)) return new VBArray(a);
    this._a = a;
    this._b = __qmBounds(a) || [0, a.length - 1];
}
VBArray.prototype.toArray = function () { return this._a.slice(); };
VBArray.prototype.dimensions = function () { return this._b.length / 2; };
VBArray.prototype._bound = function (d, upper) {
    d = d === undefined ? 1 : d;
    if (d < 1 || d > this.dimensions()) throw new RangeError('Subscript out of range');
    return this._b[2 * d - (upper ? 1 : 2)];
};
VBArray.prototype.lbound = function (d) { return this._bound(d, false); };
VBArray.prototype.ubound = function (d) { return this._bound(d, true); };
VBArray.prototype.getItem = function () {
    var n = this.dimensions(), at = 0, size = 1;
    if (arguments.length != n) throw new RangeError('Subscript out of range');
    for (var d = 0; d < n; ++d) {
        var lo = this._b[2 * d], hi = this._b[2 * d + 1], i = arguments[d];
        if (!(i >= lo && i <= hi)) throw new RangeError('Subscript out of range');
        at += (i - lo) * size;
        size *= hi - lo + 1;
    }
    return this._a[at];
};
Date.prototype.getVarDate = function () { return __qmVarDate(new Date(this.getTime())); };
function ActiveXObject(name, location) { return __qmActiveX(String(name)); }
function ScriptEngine() { return 'JScript'; }
)JS";

class JScriptEngine;

// JScript's "Out of memory" (error 7).
constexpr HRESULT kOutOfMemoryError = HresultOf(0x800A0007);

// --- errors -------------------------------------------------------------------------------------

// The line and column (both 1-based; the column in UTF-16 units, as a Windows script engine counts
// them) of the byte at `offset` of `code`. Line ends are LF, CR LF and a lone CR.
struct TextPosition {
  int line = 1;
  int column = 1;
};

TextPosition textPositionOf(std::string_view code, std::size_t offset) {
  TextPosition position;
  const std::size_t end = std::min(offset, code.size());
  for (std::size_t i = 0; i < end; ++i) {
    const auto byte = static_cast<unsigned char>(code[i]);
    if (byte == '\n' || (byte == '\r' && (i + 1 >= code.size() || code[i + 1] != '\n'))) {
      ++position.line;
      position.column = 1;
    } else if ((byte & 0xC0) != 0x80) {
      position.column += byte >= 0xF0 ? 2 : 1;  // a character past U+FFFF is two units
    }
  }
  return position;
}

// The line of the innermost script function on the call stack (the caller of a native).
int callerLine(duk_context* ctx) {
  for (int level = -1; level >= -8; --level) {
    duk_inspect_callstack_entry(ctx, level);
    if (duk_is_undefined(ctx, -1)) {
      duk_pop(ctx);
      return 0;
    }
    duk_get_prop_string(ctx, -1, "lineNumber");
    int line = duk_get_int(ctx, -1);
    duk_pop_2(ctx);
    if (line > 0) return line;
  }
  return 0;
}

// Pushes a script Error for a failed COM call, with `number`, `description` and the line.
void pushComError(duk_context* ctx, HRESULT hr, const EXCEPINFO& info, const std::string& member) {
  std::string description;
  std::string source;
  if (hr == DISP_E_EXCEPTION) {
    if (info.scode) hr = info.scode;
    description = BstrToUtf8(info.bstrDescription);
    source = BstrToUtf8(info.bstrSource);
  } else {
    ComErrorText text = TakeComError();
    if (text.present) {
      description = text.description;
      source = text.source;
    }
  }
  if (description.empty()) {
    char buffer[96];
    const char* what = hr == DISP_E_UNKNOWNNAME || hr == DISP_E_MEMBERNOTFOUND
                           ? "Object doesn't support this property or method"
                       : hr == DISP_E_BADPARAMCOUNT ? "Wrong number of arguments or invalid property assignment"
                       : hr == DISP_E_TYPEMISMATCH  ? "Type mismatch"
                                                    : "Automation error";
    std::snprintf(buffer, sizeof buffer, "%s (0x%08X)", what, static_cast<unsigned>(hr));
    description = buffer;
    if (!member.empty()) description += ": '" + member + "'";
  }
  int line = callerLine(ctx);
  duk_push_error_object(ctx, DUK_ERR_ERROR, "%s", description.c_str());
  duk_push_int(ctx, hr);
  duk_put_prop_string(ctx, -2, "number");
  duk_push_string(ctx, description.c_str());
  duk_put_prop_string(ctx, -2, "description");
  duk_push_string(ctx, source.c_str());
  duk_put_prop_string(ctx, -2, "source");
  duk_push_int(ctx, line);
  duk_put_prop_string(ctx, -2, kLineKey);
}

void pushAbort(duk_context* ctx) {
  duk_push_object(ctx);
  duk_push_true(ctx);
  duk_put_prop_string(ctx, -2, kAbortKey);
  duk_push_string(ctx, "The page ended.");
  duk_put_prop_string(ctx, -2, "message");
}

// --- the engine ---------------------------------------------------------------------------------

// The heap's allocator: plain malloc with a byte budget. Each block carries its size in front.
// It also keeps the run's time budget, which Duktape's execution-timeout check asks.
class HeapBudget final : public RunLimits {
 public:
  explicit HeapBudget(std::size_t limit) : limit_(limit) {}

  std::size_t available() const { return used_ < limit_ ? limit_ - used_ : 0; }
  bool charge(std::size_t bytes) {
    if (bytes > available()) return false;
    used_ += bytes;
    charged_ += bytes;
    return true;
  }
  std::size_t charged() const { return charged_; }
  void release(std::size_t bytes) {
    used_ -= bytes;
    charged_ -= bytes;
  }

  // What a run replaces: a run may start inside another one of the same heap (a shared heap's
  // engines call each other through COM), and the outer run's budget comes back when it ends.
  struct RunState {
    const std::function<std::chrono::milliseconds()>* budget = nullptr;
    const std::function<bool()>* stop = nullptr;
    std::chrono::steady_clock::time_point start;
    bool timedOut = false;
    bool armed = false;
    bool refused = false;
  };
  // `stop` answers true when the host asks the run to end: the run then ends as at its budget.
  [[nodiscard]] RunState startRun(const std::function<std::chrono::milliseconds()>* budget,
                                  const std::function<bool()>* stop) {
    RunState outer{budget_, stop_, start_, timedOut_, armed_, refused_};
    budget_ = budget && *budget ? budget : nullptr;
    stop_ = stop && *stop ? stop : nullptr;
    start_ = std::chrono::steady_clock::now();
    timedOut_ = false;
    armed_ = false;
    refused_ = false;
    peak_ = used_;
    return outer;
  }
  void endRun(const RunState& outer) {
    budget_ = outer.budget;
    stop_ = outer.stop;
    start_ = outer.start;
    timedOut_ = outer.timedOut;
    armed_ = outer.armed;
    refused_ = outer.refused || refused_;
  }
  bool timedOut() const { return timedOut_; }
  std::size_t peak() const { return peak_; }
  // Whether the run asked for memory past the limit.
  bool refused() const { return refused_; }
  // While the script runs inside the run's protected call: only there may the timeout check
  // throw. The engine's own work before and after (reading the error, converting the result)
  // calls into Duktape outside any protected call, where a throw would end the process. The
  // runtime's objects the script calls meanwhile ask the same limits.
  class Armed {
   public:
    explicit Armed(HeapBudget& budget)
        : budget_(budget), outer_(std::exchange(budget.armed_, true)), limits_(&budget) {}
    ~Armed() { budget_.armed_ = outer_; }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;

   private:
    HeapBudget& budget_;
    bool outer_;
    RunLimitsScope limits_;
  };
  // True once the run is past its budget; stays true until the run ends, so catch blocks in
  // the script cannot keep it going.
  bool expired() {
    if (!armed_) return false;
    if (timedOut_) return true;
    if (stop_ && (*stop_)()) return timedOut_ = true;
    if (!budget_) return false;
    std::chrono::milliseconds limit = (*budget_)();
    if (limit.count() <= 0) return false;
    timedOut_ = std::chrono::steady_clock::now() - start_ > limit;
    return timedOut_;
  }

  bool reached() override { return expired(); }

  static void* alloc(void* self, duk_size_t size) { return static_cast<HeapBudget*>(self)->resize(nullptr, size); }
  static void* realloc(void* self, void* ptr, duk_size_t size) {
    return static_cast<HeapBudget*>(self)->resize(ptr, size);
  }
  static void free(void* self, void* ptr) {
    if (!ptr) return;
    auto* budget = static_cast<HeapBudget*>(self);
    char* base = static_cast<char*>(ptr) - kHeader;
    budget->used_ -= header(base).size;
    budget->release(base);
  }

  // A shared heap keeps freed small blocks by size class for its next allocations: its engines
  // make and drop the same objects call after call, which the C allocator's general lists serve
  // slowly once a collection has freed many blocks of many sizes.
  void keepFreedBlocks() { keep_ = true; }
  ~HeapBudget() {
    for (auto& blocks : kept_)
      for (char* base : blocks) std::free(base);
  }
  HeapBudget(const HeapBudget&) = delete;
  HeapBudget& operator=(const HeapBudget&) = delete;

 private:
  // Each block starts with its size and the room it has.
  struct Header {
    std::size_t size;
    std::size_t room;
  };
  static constexpr std::size_t kHeader = alignof(std::max_align_t);
  static_assert(sizeof(Header) <= kHeader);
  static constexpr std::size_t kSmallest = 32;  // size classes: 32, 64, ... 4096 bytes
  static constexpr std::size_t kClasses = 8;
  static constexpr std::size_t kKeptBytesPerClass = 512u << 10;  // at most 4 MB kept in all

  static Header header(const char* base) {
    Header h;
    std::memcpy(&h, base, sizeof h);
    return h;
  }
  static void setHeader(char* base, std::size_t size, std::size_t room) {
    const Header h{size, room};
    std::memcpy(base, &h, sizeof h);
  }
  // The class of a block of `size` bytes, or kClasses when it is larger than the largest.
  static std::size_t classOf(std::size_t size) {
    std::size_t c = 0;
    for (std::size_t room = kSmallest; room < size && c < kClasses; room <<= 1) ++c;
    return c;
  }

  char* take(std::size_t size) {
    if (keep_) {
      const std::size_t c = classOf(size);
      if (c < kClasses) {
        if (!kept_[c].empty()) {
          char* base = kept_[c].back();
          kept_[c].pop_back();
          return base;
        }
        const std::size_t room = kSmallest << c;
        char* base = static_cast<char*>(std::malloc(room + kHeader));
        if (base) setHeader(base, 0, room);
        return base;
      }
    }
    char* base = static_cast<char*>(std::malloc(size + kHeader));
    if (base) setHeader(base, 0, size);
    return base;
  }
  void release(char* base) {
    const std::size_t room = header(base).room;
    const std::size_t c = classOf(room);
    if (keep_ && c < kClasses && (kSmallest << c) == room && kept_[c].size() * room < kKeptBytesPerClass) {
      kept_[c].push_back(base);
      return;
    }
    std::free(base);
  }

  void* resize(void* ptr, std::size_t size) {
    char* base = ptr ? static_cast<char*>(ptr) - kHeader : nullptr;
    const Header old = base ? header(base) : Header{0, 0};
    if (size == 0) {
      free(this, ptr);
      return nullptr;
    }
    if (size > old.size && (size - old.size > limit_ || used_ + (size - old.size) > limit_)) {
      refused_ = true;
      return nullptr;
    }
    char* grown = nullptr;
    if (base && size <= old.room && (keep_ || size == old.size)) {
      grown = base;
    } else if (!keep_ || (base && classOf(old.room) == kClasses && classOf(size) == kClasses)) {
      grown = static_cast<char*>(std::realloc(base, size + kHeader));
      if (!grown) return nullptr;
      setHeader(grown, size, size);
    } else {
      grown = take(size);
      if (!grown) return nullptr;
      if (base) {
        std::memcpy(grown + kHeader, base + kHeader, std::min(old.size, size));
        release(base);
      }
    }
    setHeader(grown, size, header(grown).room);
    used_ = used_ - old.size + size;
    peak_ = std::max(peak_, used_);
    return grown + kHeader;
  }

  bool keep_ = false;
  std::array<std::vector<char*>, kClasses> kept_;
  std::size_t limit_;
  std::size_t used_ = 0;
  std::size_t charged_ = 0;
  const std::function<std::chrono::milliseconds()>* budget_ = nullptr;
  const std::function<bool()>* stop_ = nullptr;
  std::chrono::steady_clock::time_point start_;
  bool timedOut_ = false;
  bool armed_ = false;
  bool refused_ = false;
  std::size_t peak_ = 0;  // the most the heap held since the last run started
};

// A COM reference held by a script value (a wrapper, a member function, an enumerator). The
// value's finalizer gives it up; an engine that ends first gives up at once every reference its
// values hold, so an engine on a shared heap (whose garbage is collected later) keeps no object
// alive past its end. The record belongs to the value and is freed by its finalizer.
struct HeldReference {
  IUnknown* object = nullptr;
  HeldReference* prev = this;
  HeldReference* next = this;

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

thread_local std::size_t heapsMade = 0;

// Room for globals a host or script adds to the standard ones before a global object grows, and
// the threads a shared heap keeps for later engines.
constexpr std::size_t kGlobalSpare = 8;
constexpr std::size_t kIdleThreads = 16;
// A shared heap collects its garbage after this many engines have ended, instead of when Duktape
// would (after allocations of about fifty times what the heap holds): engines leave their global
// objects and closures behind in cycles, which only a collection frees, and small regular
// collections hand those blocks back while they are still in the heap's kept lists.
constexpr unsigned kCollectEvery = 32;

// The heap that the engines made with JScriptOptions::sharedRealm or reusedHeap share on one
// thread. Its built-in objects are made once; each engine is a Duktape thread of the heap whose
// global object is its own, with a fresh copy of the standard globals. So an engine costs a thread
// and one object instead of a heap and all of its built-ins, and its globals go with its global
// object. The built-ins are either hardened (kHarden) so that no script can change them
// (Builtins::Frozen), or left as scripts know them and compared, when an engine ends, with what
// they were when the heap was made (Builtins::Checked): a heap whose built-ins an engine's script
// changed, or which ran out of memory, takes no further engine.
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
  // A thread with a new global object of its own, whose stash names `engine`; it stays reachable
  // until releaseThread(*id). A thread an engine has finished with is used again (its value
  // stack has grown to what scripts need): only the global object is new each time, and with it
  // everything a script can leave.
  duk_context* newThread(JScriptEngine* engine, unsigned long* id);
  // `spoiled`: the engine's run left the heap unfit for the next (it ran out of memory).
  void releaseThread(unsigned long id, bool spoiled);

 private:
  static std::vector<std::shared_ptr<Realm>>& threadRealms();
  // Checked realms: the objects a script can reach from the standard globals, kept in the heap's
  // stash, and what they hold (see qm_duk_object_state).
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
  void fillGlobal(duk_context* thread, JScriptEngine* engine) const;

  std::size_t memoryLimit_;
  std::unique_ptr<HeapBudget> budget_;
  duk_context* heap_ = nullptr;
  void* handler_ = nullptr;  // the proxy handler of COM wrappers, shared by the engines
  std::vector<GlobalProperty> globals_;
  unsigned long nextThread_ = 0;
  std::vector<unsigned long> idle_;  // threads no engine uses, kept in the heap's stash
  unsigned released_ = 0;            // engines ended since the last collection
  Builtins builtins_;
  std::vector<void*> builtinObjects_;
  std::vector<duk_uint64_t> builtinState_;
  unsigned engines_ = 0;    // engines alive in the heap
  bool discarded_ = false;  // takes no further engine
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
  HRESULT createObject(std::string_view progId, IDispatch** out) { return createScriptObject(progId, factory_, out); }
  void setTimeBudget(std::function<std::chrono::milliseconds()> budget) override { timeBudget_ = std::move(budget); }
  std::size_t memoryPeak() const override { return realm_ ? realm_->budget().peak() : budget_->peak(); }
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

 private:
  // A compiled text as Duktape's bytecode, loaded into each engine that runs it.
  struct CompiledBytecode final : CompiledScript {
    using CompiledScript::CompiledScript;
    std::vector<unsigned char> bytecode;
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

  std::shared_ptr<Realm> realm_;        // the shared heap the engine lives in, or null
  unsigned long realmThread_ = 0;       // the engine's thread in it
  std::unique_ptr<HeapBudget> budget_;  // the budget of the engine's own heap
  duk_context* ctx_ = nullptr;
  HeldReference held_;  // the COM references the engine's values hold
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

JScriptEngine* engineOf(duk_context* ctx) {
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, kEngineKey);
  auto* engine = static_cast<JScriptEngine*>(duk_get_pointer(ctx, -1));
  duk_pop_2(ctx);
  return engine;
}

// True (with the abort marker pushed) when the host asked to stop: no further object calls run.
bool abortPending(duk_context* ctx) {
  JScriptEngine* engine = engineOf(ctx);
  if (!engine || !engine->aborted()) return false;
  pushAbort(ctx);
  return true;
}

// Result of a native's C++ half: >= 0 values returned, kThrow means "an error is on the stack".
constexpr duk_ret_t kThrow = -1000;

duk_ret_t finishNative(duk_context* ctx, duk_ret_t rc) {
  if (rc == kThrow) (void)duk_throw(ctx);
  return rc;
}

// Invokes a member and pushes its result (or an error / the abort marker, returning kThrow).
duk_ret_t invokeAndPush(duk_context* ctx, IDispatch* disp, DISPID id, WORD flags, std::vector<Variant>& args,
                        const std::string& member, bool retryAsPut) {
  if (abortPending(ctx)) return kThrow;
  std::vector<VARIANT> raw;
  raw.reserve(args.size());
  for (auto& a : args) raw.push_back(*a.Get());
  Variant result;
  EXCEPINFO info{};
  HRESULT hr = InvokeDispatch(disp, id, flags, raw, result.Get(), &info);
  if (FAILED(hr) && retryAsPut && !raw.empty() && (hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_BADPARAMCOUNT)) {
    EXCEPINFO putInfo{};
    HRESULT putHr = InvokeDispatch(disp, id, DISPATCH_PROPERTYPUT, raw, nullptr, &putInfo);
    if (SUCCEEDED(putHr)) {
      ClearExcepInfo(&info);
      hr = putHr;
      result.Clear();
    } else {
      ClearExcepInfo(&putInfo);
    }
  }
  JScriptEngine* engine = engineOf(ctx);
  if (engine && engine->aborted()) {
    ClearExcepInfo(&info);
    pushAbort(ctx);
    return kThrow;
  }
  if (FAILED(hr) && engine && engine->limitsReached()) {
    // The object stopped because the run must (a RegExp past the run's budget): the run ends
    // with its timeout, which catch blocks cannot hold.
    ClearExcepInfo(&info);
    duk_push_error_object(ctx, DUK_ERR_RANGE_ERROR, "execution timeout");
    return kThrow;
  }
  if (FAILED(hr)) {
    pushComError(ctx, hr, info, member);
    ClearExcepInfo(&info);
    return kThrow;
  }
  ClearExcepInfo(&info);
  pushVariant(ctx, *result.Get());
  return 1;
}

void collectArgs(duk_context* ctx, duk_idx_t from, duk_idx_t count, std::vector<Variant>& args) {
  args.resize(static_cast<std::size_t>(count));
  for (duk_idx_t i = 0; i < count; ++i) toVariant(ctx, from + i, args[static_cast<std::size_t>(i)]);
}

// The COM object a script value holds under `key` (a wrapper's or member function's object, an
// enumerator), or null.
IUnknown* heldObject(duk_context* ctx, duk_idx_t idx, const char* key) {
  if (!duk_is_object(ctx, idx)) return nullptr;
  IUnknown* object = nullptr;
  if (duk_get_prop_string(ctx, idx, key)) {
    if (auto* held = static_cast<HeldReference*>(duk_get_pointer(ctx, -1))) object = held->object;
  }
  duk_pop(ctx);
  return object;
}

IDispatch* unwrapDispatch(duk_context* ctx, duk_idx_t idx) {
  return static_cast<IDispatch*>(heldObject(ctx, idx, kDispKey));
}

// Finalizer of the values that hold a COM reference: gives it up (unless the engine already did)
// and frees the record.
duk_ret_t releaseHeld(duk_context* ctx) {
  for (const char* key : {kDispKey, kEnumKey}) {
    if (duk_get_prop_string(ctx, 0, key)) {
      if (auto* held = static_cast<HeldReference*>(duk_get_pointer(ctx, -1))) {
        held->drop();
        held->unlink();
        delete held;
      }
      duk_push_pointer(ctx, nullptr);
      duk_put_prop_string(ctx, 0, key);
    }
    duk_pop(ctx);
  }
  return 0;
}

// Makes the value on top of the stack hold `object` (taking a reference) under `key`.
void holdReference(duk_context* ctx, const char* key, IUnknown* object) {
  auto* held = new HeldReference;
  held->object = object;
  object->AddRef();
  if (JScriptEngine* engine = engineOf(ctx)) held->linkAfter(engine->heldReferences());
  duk_push_pointer(ctx, held);
  duk_put_prop_string(ctx, -2, key);
  duk_push_c_function(ctx, releaseHeld, 1);
  duk_set_finalizer(ctx, -2);
}

void attachDispatch(duk_context* ctx, IDispatch* disp) {
  holdReference(ctx, kDispKey, disp);
}

duk_ret_t memberCallImpl(duk_context* ctx) {
  duk_push_current_function(ctx);
  IDispatch* disp = unwrapDispatch(ctx, -1);
  duk_get_prop_string(ctx, -1, kDispIdKey);
  DISPID id = duk_get_int(ctx, -1);
  duk_get_prop_string(ctx, -2, "name");
  std::string name = utf8At(ctx, -1);
  duk_pop_3(ctx);
  if (!disp) return 0;
  HeapChargeScope charges(ctx);
  std::vector<Variant> args;
  collectArgs(ctx, 0, duk_get_top(ctx), args);
  return invokeAndPush(ctx, disp, id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, name, true);
}
duk_ret_t memberCall(duk_context* ctx) {
  return finishNative(ctx, memberCallImpl(ctx));
}

void pushMemberFunction(duk_context* ctx, IDispatch* disp, DISPID id, std::u16string_view name) {
  duk_push_c_function(ctx, memberCall, DUK_VARARGS);
  attachDispatch(ctx, disp);
  duk_push_int(ctx, id);
  duk_put_prop_string(ctx, -2, kDispIdKey);
  duk_push_string(ctx, "name");
  pushText(ctx, name);
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE);
}

// toString / valueOf / Symbol.toPrimitive of a wrapper: its default member's value.
duk_ret_t defaultValueImpl(duk_context* ctx) {
  duk_push_this(ctx);
  IDispatch* disp = unwrapDispatch(ctx, -1);
  duk_pop(ctx);
  if (!disp) {
    duk_push_string(ctx, "[object]");
    return 1;
  }
  std::vector<Variant> none;
  duk_ret_t rc = invokeAndPush(ctx, disp, DISPID_VALUE, DISPATCH_PROPERTYGET, none, "", false);
  if (rc == kThrow) return rc;
  if (duk_is_object(ctx, -1)) {
    duk_pop(ctx);
    duk_push_string(ctx, "[object]");
  }
  duk_push_current_function(ctx);
  bool asString = duk_get_prop_string(ctx, -1, "qmString") && duk_get_boolean(ctx, -1);
  duk_pop_2(ctx);
  if (asString && !duk_is_undefined(ctx, -1)) duk_to_string(ctx, -1);
  return 1;
}
duk_ret_t defaultValue(duk_context* ctx) {
  return finishNative(ctx, defaultValueImpl(ctx));
}

// Proxy traps. Their arguments: get (target, key, receiver), set (target, key, value, receiver),
// has (target, key), apply (target, this, args).
duk_ret_t trapGetImpl(duk_context* ctx) {
  IDispatch* disp = unwrapDispatch(ctx, 0);
  if (!disp || duk_is_symbol(ctx, 1)) {
    // Symbol.toPrimitive is a symbol; answer it with the default value, others undefined.
    duk_get_global_string(ctx, "Symbol");
    duk_get_prop_string(ctx, -1, "toPrimitive");
    bool toPrimitive = disp && duk_strict_equals(ctx, 1, -1);
    duk_pop_2(ctx);
    if (toPrimitive) {
      duk_push_c_function(ctx, defaultValue, 1);
      return 1;
    }
    duk_push_undefined(ctx);
    return 1;
  }
  if (abortPending(ctx)) return kThrow;
  std::u16string name = textAt(ctx, 1);
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = GetDispId(disp, std::u16string_view(name), &id);
  if (FAILED(hr)) {
    if (name == u"toString" || name == u"valueOf") {
      duk_push_c_function(ctx, defaultValue, 0);
      duk_push_boolean(ctx, name == u"toString");
      duk_put_prop_string(ctx, -2, "qmString");
      return 1;
    }
    duk_push_undefined(ctx);
    return 1;
  }
  Variant result;
  EXCEPINFO info{};
  hr = InvokeDispatch(disp, id, DISPATCH_PROPERTYGET, {}, result.Get(), &info);
  if (hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_PARAMNOTOPTIONAL ||
      hr == DISP_E_PARAMNOTFOUND) {
    ClearExcepInfo(&info);
    TakeComError();
    pushMemberFunction(ctx, disp, id, name);
    return 1;
  }
  JScriptEngine* engine = engineOf(ctx);
  if (engine && engine->aborted()) {
    ClearExcepInfo(&info);
    pushAbort(ctx);
    return kThrow;
  }
  if (FAILED(hr) && engine && engine->limitsReached()) {
    // The object stopped because the run must (a RegExp past the run's budget): the run ends
    // with its timeout, which catch blocks cannot hold.
    ClearExcepInfo(&info);
    duk_push_error_object(ctx, DUK_ERR_RANGE_ERROR, "execution timeout");
    return kThrow;
  }
  if (FAILED(hr)) {
    pushComError(ctx, hr, info, Utf16ToUtf8(name));
    ClearExcepInfo(&info);
    return kThrow;
  }
  pushVariant(ctx, *result.Get());
  return 1;
}
duk_ret_t trapGet(duk_context* ctx) {
  return finishNative(ctx, trapGetImpl(ctx));
}

duk_ret_t trapSetImpl(duk_context* ctx) {
  IDispatch* disp = unwrapDispatch(ctx, 0);
  if (!disp || duk_is_symbol(ctx, 1)) {
    duk_push_false(ctx);
    return 1;
  }
  if (abortPending(ctx)) return kThrow;
  std::u16string name = textAt(ctx, 1);
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = GetDispId(disp, std::u16string_view(name), &id);
  if (FAILED(hr)) {
    EXCEPINFO none{};
    pushComError(ctx, hr, none, Utf16ToUtf8(name));
    return kThrow;
  }
  HeapChargeScope charges(ctx);
  std::vector<Variant> args(1);
  toVariant(ctx, 2, args[0]);
  WORD flags = args[0].Type() == VT_DISPATCH ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT;
  std::vector<VARIANT> raw{*args[0].Get()};
  EXCEPINFO info{};
  hr = InvokeDispatch(disp, id, flags, raw, nullptr, &info);
  if (FAILED(hr) && flags == DISPATCH_PROPERTYPUTREF) {
    ClearExcepInfo(&info);
    hr = InvokeDispatch(disp, id, DISPATCH_PROPERTYPUT, raw, nullptr, &info);
  }
  JScriptEngine* engine = engineOf(ctx);
  if (engine && engine->aborted()) {
    ClearExcepInfo(&info);
    pushAbort(ctx);
    return kThrow;
  }
  if (FAILED(hr) && engine && engine->limitsReached()) {
    // The object stopped because the run must (a RegExp past the run's budget): the run ends
    // with its timeout, which catch blocks cannot hold.
    ClearExcepInfo(&info);
    duk_push_error_object(ctx, DUK_ERR_RANGE_ERROR, "execution timeout");
    return kThrow;
  }
  if (FAILED(hr)) {
    pushComError(ctx, hr, info, Utf16ToUtf8(name));
    ClearExcepInfo(&info);
    return kThrow;
  }
  duk_push_true(ctx);
  return 1;
}
duk_ret_t trapSet(duk_context* ctx) {
  return finishNative(ctx, trapSetImpl(ctx));
}

// Whether the global object itself has `key` (at `idx`): the language's built-ins, the host's named
// objects and the script's own globals.
bool globalHasOwn(duk_context* ctx, duk_idx_t idx) {
  idx = duk_normalize_index(ctx, idx);
  duk_push_global_object(ctx);
  duk_dup(ctx, idx);
  duk_get_prop_desc(ctx, -2, 0);
  const bool own = !duk_is_undefined(ctx, -1);
  duk_pop_2(ctx);
  return own;
}

duk_ret_t trapHas(duk_context* ctx) {
  IDispatch* disp = unwrapDispatch(ctx, 0);
  bool found = false;
  if (disp && !duk_is_symbol(ctx, 1)) {
    // Bare names reach the context object's members only where the global scope has no such name,
    // so `String(x)` or `new Boolean(b)` stay the language's even when the object answers the name.
    JScriptEngine* engine = engineOf(ctx);
    if (engine && disp == engine->contextObject() && globalHasOwn(ctx, 1)) {
      duk_push_false(ctx);
      return 1;
    }
    std::u16string name = textAt(ctx, 1);
    DISPID id = DISPID_UNKNOWN;
    found = SUCCEEDED(GetDispId(disp, std::u16string_view(name), &id));
  }
  duk_push_boolean(ctx, found);
  return 1;
}

duk_ret_t trapApplyImpl(duk_context* ctx) {
  IDispatch* disp = unwrapDispatch(ctx, 0);
  if (!disp) return 0;
  HeapChargeScope charges(ctx);
  std::vector<Variant> args;
  auto count = static_cast<duk_idx_t>(duk_get_length(ctx, 2));
  args.resize(static_cast<std::size_t>(count));
  for (duk_idx_t i = 0; i < count; ++i) {
    duk_get_prop_index(ctx, 2, static_cast<duk_uarridx_t>(i));
    toVariant(ctx, -1, args[static_cast<std::size_t>(i)]);
    duk_pop(ctx);
  }
  return invokeAndPush(ctx, disp, DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, "", true);
}
duk_ret_t trapApply(duk_context* ctx) {
  return finishNative(ctx, trapApplyImpl(ctx));
}

duk_ret_t wrapperTarget(duk_context*) {
  return 0;
}

void wrapDispatch(duk_context* ctx, IDispatch* disp) {
  duk_push_c_function(ctx, wrapperTarget, DUK_VARARGS);
  attachDispatch(ctx, disp);
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, kHandlerKey);
  duk_remove(ctx, -2);
  duk_push_proxy(ctx, 0);
  qm_duk_mark_comobject(ctx, -1);
}

void installHandler(duk_context* ctx) {
  duk_push_global_stash(ctx);
  duk_push_object(ctx);
  duk_push_c_function(ctx, trapGet, 3);
  duk_put_prop_string(ctx, -2, "get");
  duk_push_c_function(ctx, trapSet, 4);
  duk_put_prop_string(ctx, -2, "set");
  duk_push_c_function(ctx, trapHas, 2);
  duk_put_prop_string(ctx, -2, "has");
  duk_push_c_function(ctx, trapApply, 3);
  duk_put_prop_string(ctx, -2, "apply");
  duk_put_prop_string(ctx, -2, kHandlerKey);
  duk_pop(ctx);
}

// --- enumeration --------------------------------------------------------------------------------

IEnumVARIANT* enumOfThis(duk_context* ctx) {
  duk_push_this(ctx);
  auto* e = static_cast<IEnumVARIANT*>(heldObject(ctx, -1, kEnumKey));
  duk_pop(ctx);
  return e;
}

duk_ret_t enumNextImpl(duk_context* ctx) {
  IEnumVARIANT* e = enumOfThis(ctx);
  duk_push_array(ctx);
  if (!e) return 1;
  Variant item;
  ULONG fetched = 0;
  if (e->Next(1, item.Get(), &fetched) == S_OK && fetched == 1) {
    pushVariant(ctx, *item.Get());
    duk_put_prop_index(ctx, -2, 0);
  }
  return 1;
}
duk_ret_t enumNext(duk_context* ctx) {
  return finishNative(ctx, enumNextImpl(ctx));
}

duk_ret_t enumReset(duk_context* ctx) {
  if (IEnumVARIANT* e = enumOfThis(ctx)) e->Reset();
  return 0;
}

duk_ret_t newEnumImpl(duk_context* ctx) {
  IDispatch* disp = unwrapDispatch(ctx, 0);
  if (!disp) {
    duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR, "Enumerator needs a collection");
    return kThrow;
  }
  std::vector<Variant> none;
  Variant result;
  EXCEPINFO info{};
  HRESULT hr = InvokeDispatch(disp, DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, result.Get(), &info);
  ComPtr<IEnumVARIANT> e;
  if (SUCCEEDED(hr)) {
    IUnknown* unk = result.Type() == VT_UNKNOWN    ? result->punkVal
                    : result.Type() == VT_DISPATCH ? static_cast<IUnknown*>(result->pdispVal)
                                                   : nullptr;
    hr = unk ? unk->QueryInterface(IID_PPV_ARGS(&e)) : DISP_E_TYPEMISMATCH;
  }
  if (FAILED(hr)) {
    pushComError(ctx, hr, info, "_NewEnum");
    ClearExcepInfo(&info);
    return kThrow;
  }
  duk_push_object(ctx);
  holdReference(ctx, kEnumKey, e.Get());
  duk_push_c_function(ctx, enumNext, 0);
  duk_put_prop_string(ctx, -2, "next");
  duk_push_c_function(ctx, enumReset, 0);
  duk_put_prop_string(ctx, -2, "reset");
  return 1;
}
duk_ret_t newEnum(duk_context* ctx) {
  return finishNative(ctx, newEnumImpl(ctx));
}

// --- engine ---------------------------------------------------------------------------------------

// What every heap gets before its first script: the COM wrappers' proxy handler, the enumerator
// and the prelude.
// __qmBounds(array): a copy of the bounds a SAFEARRAY gave the array, or undefined.
duk_ret_t arrayBounds(duk_context* ctx) {
  if (!duk_is_array(ctx, 0) || !duk_get_prop_string(ctx, 0, kArrayBoundsKey) || !duk_is_array(ctx, -1)) return 0;
  duk_get_global_string(ctx, "Array");
  duk_get_prop_string(ctx, -1, "prototype");
  duk_get_prop_string(ctx, -1, "slice");
  duk_dup(ctx, 1);
  duk_call_method(ctx, 0);
  return 1;
}

// __qmActiveX(progId): the object ActiveXObject makes, or JScript's error 429.
duk_ret_t activeXImpl(duk_context* ctx) {
  if (abortPending(ctx)) return kThrow;
  const std::string progId = duk_safe_to_string(ctx, 0);
  JScriptEngine* engine = engineOf(ctx);
  IDispatch* created = nullptr;
  const HRESULT hr = engine ? engine->createObject(progId, &created) : E_UNEXPECTED;
  if (FAILED(hr) || !created) {
    EXCEPINFO info{};
    info.scode = HresultOf(0x800A01AD);
    info.bstrDescription = SysAllocString(u"Automation server can't create object");
    pushComError(ctx, DISP_E_EXCEPTION, info, progId);
    ClearExcepInfo(&info);
    return kThrow;
  }
  Variant object = Variant::Dispatch(created);
  created->Release();
  pushVariant(ctx, *object.Get());
  return 1;
}
duk_ret_t activeX(duk_context* ctx) {
  return finishNative(ctx, activeXImpl(ctx));
}

// __qmVarDate(date): the Date object marked as a date for Automation (typeof "date").
duk_ret_t varDate(duk_context* ctx) {
  if (duk_is_object(ctx, 0)) markVarDate(ctx, 0);
  duk_dup(ctx, 0);
  return 1;
}

void prepareHeap(duk_context* ctx) {
  installHandler(ctx);
  duk_push_c_function(ctx, activeX, 1);
  duk_put_global_string(ctx, "__qmActiveX");
  duk_push_c_function(ctx, varDate, 1);
  duk_put_global_string(ctx, "__qmVarDate");
  duk_push_c_function(ctx, newEnum, 1);
  duk_put_global_string(ctx, "__qmEnum");
  duk_push_c_function(ctx, arrayBounds, 1);
  duk_put_global_string(ctx, "__qmBounds");
  if (duk_peval_string(ctx, kPrelude) != 0) {
    // The prelude is fixed text; failing to run it is a build fault.
    duk_destroy_heap(ctx);
    throw std::logic_error("JScript prelude failed");
  }
  duk_pop(ctx);
}

// Run once on a shared heap: freezes every built-in object a script can reach (from the
// standard globals, through prototypes, property values and accessors), so that no engine can
// change what the others see. Freezing alone would also stop a script from giving its own
// objects a `toString`, `constructor`, `name` and the like, since a frozen prototype's property
// refuses assignment on every object that inherits it; those few names on the built-in
// prototypes become accessors whose setter gives the assigned object a property of its own, and
// refuses to change the prototype itself.
constexpr const char* kHarden = R"JS(
(function (global) {
    var keys = Reflect.ownKeys, describe = Object.getOwnPropertyDescriptor, define = Object.defineProperty;
    var assignable = ['constructor', 'toString', 'toLocaleString', 'valueOf', 'toJSON', 'name', 'message'];
    function reach(roots) {
        var found = [];
        function visit(o) {
            if (o === null || (typeof o !== 'object' && typeof o !== 'function') || o === global) return;
            if (found.indexOf(o) >= 0) return;
            found.push(o);
            visit(Object.getPrototypeOf(o));
            keys(o).forEach(function (k) {
                var d = describe(o, k);
                if ('value' in d) { visit(d.value); } else { visit(d.get); visit(d.set); }
            });
        }
        roots.forEach(visit);
        return found;
    }
    var roots = keys(global).filter(function (k) { return k !== 'globalThis'; }).map(function (k) { return global[k]; });
    roots.push(describe((function () { 'use strict'; return arguments; })(), 'callee').get);
    var all = reach(roots);
    all.forEach(function (f) {
        var d = typeof f === 'function' ? describe(f, 'prototype') : undefined;
        if (!d || !('value' in d) || d.value === null || typeof d.value !== 'object') return;
        var home = d.value;
        assignable.forEach(function (k) {
            var p = describe(home, k);
            if (!p || !('value' in p) || !p.configurable) return;
            var value = p.value;
            define(home, k, {
                get: function () { return value; },
                set: function (v) {
                    if (this === home) throw new TypeError("The built-in '" + k + "' cannot be changed");
                    define(this, k, { value: v, writable: true, enumerable: true, configurable: true });
                },
                enumerable: p.enumerable, configurable: false
            });
        });
    });
    reach(roots.concat(all)).forEach(Object.freeze);
})(this);
)JS";

Realm::Realm(std::size_t memoryLimit, Builtins builtins)
    : memoryLimit_(memoryLimit),
      budget_(std::make_unique<HeapBudget>(memoryLimit)),
      heap_(duk_create_heap(HeapBudget::alloc, HeapBudget::realloc, HeapBudget::free, budget_.get(), nullptr)),
      builtins_(builtins) {
  if (!heap_) throw std::bad_alloc();
  ++heapsMade;
  budget_->keepFreedBlocks();
  prepareHeap(heap_);
  if (builtins_ == Builtins::Frozen) {
    if (duk_peval_string(heap_, kHarden) != 0) {
      std::string failure = utf8At(heap_, -1);
      duk_destroy_heap(heap_);
      throw std::logic_error("JScript hardening failed: " + failure);
    }
    duk_pop(heap_);
  } else {
    recordBuiltins();
  }
  duk_push_global_stash(heap_);
  duk_get_prop_string(heap_, -1, kHandlerKey);
  handler_ = duk_get_heapptr(heap_, -1);
  duk_pop_2(heap_);
  // The standard globals as each engine's global object copies them.
  duk_push_global_object(heap_);
  void* self = duk_get_heapptr(heap_, -1);
  duk_enum(heap_, -1, DUK_ENUM_INCLUDE_NONENUMERABLE | DUK_ENUM_OWN_PROPERTIES_ONLY);
  while (duk_next(heap_, -1, 0)) {
    GlobalProperty property;
    property.key = duk_get_heapptr(heap_, -1);
    duk_get_prop_desc(heap_, -3, 0);
    auto attribute = [&](const char* name, duk_uint_t have, duk_uint_t set) {
      duk_get_prop_string(heap_, -1, name);
      property.flags |= have | (duk_to_boolean(heap_, -1) ? set : 0);
      duk_pop(heap_);
    };
    attribute("writable", DUK_DEFPROP_HAVE_WRITABLE, DUK_DEFPROP_WRITABLE);
    attribute("enumerable", DUK_DEFPROP_HAVE_ENUMERABLE, DUK_DEFPROP_ENUMERABLE);
    attribute("configurable", DUK_DEFPROP_HAVE_CONFIGURABLE, DUK_DEFPROP_CONFIGURABLE);
    property.flags |= DUK_DEFPROP_HAVE_VALUE;
    const bool data = duk_has_prop_string(heap_, -1, "value");
    duk_get_prop_string(heap_, -1, "value");
    if (!data || !property.key) {
      throw std::logic_error("JScript global with an accessor or a symbol name");
    } else if (duk_is_object(heap_, -1)) {
      property.object = duk_get_heapptr(heap_, -1);
      if (property.object == self) property.kind = GlobalProperty::Kind::GlobalItself;
    } else if (duk_is_number(heap_, -1)) {
      property.kind = GlobalProperty::Kind::Number;
      property.number = duk_get_number(heap_, -1);
    } else if (duk_is_undefined(heap_, -1)) {
      property.kind = GlobalProperty::Kind::Undefined;
    } else {
      throw std::logic_error("JScript global of an unexpected kind");
    }
    duk_pop_2(heap_);
    globals_.push_back(property);
  }
  duk_pop_2(heap_);
}

std::vector<std::shared_ptr<Realm>>& Realm::threadRealms() {
  thread_local std::vector<std::shared_ptr<Realm>> realms;
  return realms;
}

std::shared_ptr<Realm> Realm::forThisThread(std::size_t memoryLimit, Builtins builtins) {
  std::vector<std::shared_ptr<Realm>>& realms = threadRealms();
  for (const auto& realm : realms) {
    if (realm->memoryLimit() != memoryLimit || realm->builtins_ != builtins) continue;
    if (builtins == Builtins::Checked && realm->engines_ > 0) return std::make_shared<Realm>(memoryLimit, builtins);
    return realm;
  }
  realms.push_back(std::make_shared<Realm>(memoryLimit, builtins));
  return realms.back();
}

void Realm::recordBuiltins() {
  // Every object a script can reach without the engine's help: from the global object through
  // properties, accessors and prototypes (the strict-mode `callee` thrower is reached only
  // through an arguments object).
  duk_push_global_object(heap_);
  std::vector<void*> pending{duk_get_heapptr(heap_, -1)};
  duk_pop(heap_);
  if (duk_peval_string(
          heap_,
          "(function () { 'use strict'; return Object.getOwnPropertyDescriptor(arguments, 'callee').get; })()") != 0)
    throw std::logic_error("JScript built-ins could not be listed: " + utf8At(heap_, -1));
  pending.push_back(duk_get_heapptr(heap_, -1));
  duk_pop(heap_);
  std::unordered_set<void*> seen(pending.begin(), pending.end());
  std::vector<void*> refs(64);
  while (!pending.empty()) {
    void* object = pending.back();
    pending.pop_back();
    builtinObjects_.push_back(object);
    std::size_t count = qm_duk_object_refs(heap_, object, refs.data(), refs.size());
    if (count > refs.size()) {
      refs.resize(count);
      count = qm_duk_object_refs(heap_, object, refs.data(), refs.size());
    }
    for (std::size_t i = 0; i < count; ++i)
      if (seen.insert(refs[i]).second) pending.push_back(refs[i]);
  }
  // In the order they lie in memory, which the comparison after each engine walks fastest.
  std::sort(builtinObjects_.begin(), builtinObjects_.end(), std::less<void*>());
  // Kept alive by the stash whatever a script deletes, so that they can be compared after it.
  duk_push_heap_stash(heap_);
  duk_push_array(heap_);
  for (std::size_t i = 0; i < builtinObjects_.size(); ++i) {
    duk_push_heapptr(heap_, builtinObjects_[i]);
    duk_put_prop_index(heap_, -2, static_cast<duk_uarridx_t>(i));
  }
  duk_put_prop_string(heap_, -2, kBuiltinsKey);
  duk_pop(heap_);
  std::size_t size = 0;
  for (void* object : builtinObjects_) {
    const std::size_t need = qm_duk_object_state(heap_, object, nullptr, 0);
    builtinState_.resize(size + need);
    qm_duk_object_state(heap_, object, builtinState_.data() + size, need);
    size += need;
  }
}

bool Realm::builtinsUnchanged() {
  std::size_t at = 0;
  for (void* object : builtinObjects_) {
    std::size_t used = 0;
    if (!qm_duk_object_state_equal(heap_, object, builtinState_.data() + at, builtinState_.size() - at, &used))
      return false;
    at += used;
  }
  return at == builtinState_.size();
}

void Realm::fillGlobal(duk_context* thread, JScriptEngine* engine) const {
  // Room for what a run needs at once, instead of growing it step by step in the first call.
  duk_push_object(thread);
  qm_duk_reserve_properties(thread, -1, static_cast<duk_uint32_t>(globals_.size() + kGlobalSpare));
  for (const GlobalProperty& property : globals_) {
    duk_push_heapptr(thread, property.key);
    switch (property.kind) {
      case GlobalProperty::Kind::Object:
        duk_push_heapptr(thread, property.object);
        break;
      case GlobalProperty::Kind::Number:
        duk_push_number(thread, property.number);
        break;
      case GlobalProperty::Kind::Undefined:
        duk_push_undefined(thread);
        break;
      case GlobalProperty::Kind::GlobalItself:
        duk_dup(thread, -2);
        break;
    }
    duk_def_prop(thread, -3, property.flags);
  }
  duk_set_global_object(thread);
  duk_push_global_stash(thread);
  duk_push_pointer(thread, engine);
  duk_put_prop_string(thread, -2, kEngineKey);
  duk_push_heapptr(thread, handler_);
  duk_put_prop_string(thread, -2, kHandlerKey);
  duk_pop(thread);
}

duk_context* Realm::newThread(JScriptEngine* engine, unsigned long* id) {
  struct Make {
    const Realm* realm;
    JScriptEngine* engine;
    unsigned long id;
    bool reuse;
    duk_context* thread = nullptr;
  } make{this, engine, 0, !idle_.empty()};
  if (make.reuse) {
    make.id = idle_.back();
    idle_.pop_back();
  } else {
    make.id = nextThread_++;
  }
  ++engines_;
  const duk_int_t rc = duk_safe_call(
      heap_,
      [](duk_context* heap, void* udata) -> duk_ret_t {
        auto* m = static_cast<Make*>(udata);
        duk_push_heap_stash(heap);
        if (m->reuse) {
          duk_get_prop_index(heap, -1, static_cast<duk_uarridx_t>(m->id));
        } else {
          duk_push_thread(heap);
        }
        m->thread = duk_get_context(heap, -1);
        m->realm->fillGlobal(m->thread, m->engine);
        duk_put_prop_index(heap, -2, static_cast<duk_uarridx_t>(m->id));
        duk_pop(heap);
        return 0;
      },
      &make, 0, 1);
  duk_pop(heap_);
  if (rc != DUK_EXEC_SUCCESS) {
    releaseThread(make.id, true);
    throw std::bad_alloc();
  }
  *id = make.id;
  return make.thread;
}

void Realm::releaseThread(unsigned long id, bool spoiled) {
  --engines_;
  duk_push_heap_stash(heap_);
  duk_get_prop_index(heap_, -1, static_cast<duk_uarridx_t>(id));
  duk_context* thread = duk_get_context(heap_, -1);
  duk_pop(heap_);
  if (thread && idle_.size() < kIdleThreads) {
    // The engine's values go (its global object stays until the thread's next use, but names no
    // engine any more).
    duk_set_top(thread, 0);
    duk_push_global_stash(thread);
    duk_push_pointer(thread, nullptr);
    duk_put_prop_string(thread, -2, kEngineKey);
    duk_pop(thread);
    idle_.push_back(id);
  } else {
    duk_del_prop_index(heap_, -1, static_cast<duk_uarridx_t>(id));
  }
  duk_pop(heap_);
  if (builtins_ == Builtins::Checked && !discarded_ && (spoiled || !builtinsUnchanged())) {
    // The next engine gets a new heap; this one goes with the last engine that holds it.
    discarded_ = true;
    std::vector<std::shared_ptr<Realm>>& realms = threadRealms();
    std::erase_if(realms, [this](const std::shared_ptr<Realm>& realm) { return realm.get() == this; });
    return;
  }
  if (++released_ >= kCollectEvery) {
    released_ = 0;
    duk_gc(heap_, 0);
  }
}

JScriptEngine::JScriptEngine(const JScriptOptions& options) {
  if (options.sharedRealm || options.reusedHeap) {
    realm_ = Realm::forThisThread(options.memoryLimit,
                                  options.sharedRealm ? Realm::Builtins::Frozen : Realm::Builtins::Checked);
    ctx_ = realm_->newThread(this, &realmThread_);
    return;
  }
  budget_ = std::make_unique<HeapBudget>(options.memoryLimit);
  ctx_ = duk_create_heap(HeapBudget::alloc, HeapBudget::realloc, HeapBudget::free, budget_.get(), nullptr);
  if (!ctx_) throw std::bad_alloc();
  ++heapsMade;
  duk_push_global_stash(ctx_);
  duk_push_pointer(ctx_, this);
  duk_put_prop_string(ctx_, -2, kEngineKey);
  duk_pop(ctx_);
  prepareHeap(ctx_);
}

JScriptEngine::~JScriptEngine() {
  // Every COM reference goes now, whenever the values that held them are collected.
  while (held_.next != &held_) {
    HeldReference* held = held_.next;
    held->unlink();
    held->drop();
  }
  if (realm_) {
    realm_->releaseThread(realmThread_, ranOutOfMemory_);
  } else {
    duk_destroy_heap(ctx_);
  }
}

void JScriptEngine::addNamedObject(std::string_view name, IDispatch* object) {
  std::string failure;
  bool ok = runProtected(
      ctx_,
      [&](duk_context* ctx) {
        if (object)
          wrapDispatch(ctx, object);
        else
          duk_push_null(ctx);
        duk_put_global_lstring(ctx, name.data(), name.size());
      },
      &failure);
  if (!ok && setupError_.empty()) setupError_ = failure;
}

void JScriptEngine::putGlobal(std::string_view name, const VARIANT& value) {
  std::string failure;
  bool ok = runProtected(
      ctx_,
      [&](duk_context* ctx) {
        pushVariant(ctx, value);
        duk_put_global_lstring(ctx, name.data(), name.size());
      },
      &failure);
  if (!ok && setupError_.empty()) setupError_ = failure;
}

RunResult JScriptEngine::setupFailed(std::string_view sourceName, ScriptError* error) {
  ranOutOfMemory_ = true;
  if (error) {
    *error = {};
    error->hr = E_OUTOFMEMORY;
    error->source = "JScript runtime error";
    error->sourceName = std::string(sourceName);
    error->message = setupError_;
  }
  return RunResult::Failed;
}

bool JScriptEngine::ranOutOfMemory() {
  // Past the limit Duktape throws a RangeError "alloc failed", or, when even that error cannot
  // be made, its fixed DoubleError.
  if (!duk_is_error(ctx_, -1)) return false;
  duk_dup(ctx_, -1);  // the text replaces the value it is made from
  const std::string text = utf8At(ctx_, -1);
  duk_pop(ctx_);
  return text.find("alloc failed") != std::string::npos || text.find("DoubleError") != std::string::npos ||
         text.find("error in error handling") != std::string::npos;
}

RunResult JScriptEngine::finish(duk_int_t rc, std::string_view sourceName, ScriptError* error) {
  if (rc == DUK_EXEC_SUCCESS) return aborted() ? RunResult::Aborted : RunResult::Completed;
  bool isAbort = false;
  if (duk_is_object(ctx_, -1)) {
    isAbort = duk_get_prop_string(ctx_, -1, kAbortKey) && duk_get_boolean(ctx_, -1);
    duk_pop(ctx_);
  }
  if (isAbort || aborted()) return RunResult::Aborted;
  if (budget().timedOut()) {
    if (error) {
      *error = {};
      error->hr = kScriptTimedOut;
      error->sourceName = std::string(sourceName);
      error->source = "JScript runtime error";
      error->message = "Script timed out: the script ran longer than its time limit allows.";
      if (duk_is_object(ctx_, -1)) {
        duk_get_prop_string(ctx_, -1, "lineNumber");
        error->line = duk_get_int(ctx_, -1);
        duk_pop(ctx_);
      }
    }
    return RunResult::Failed;
  }
  if (budget().refused() && ranOutOfMemory()) {
    // The memory the run held goes back before anything else runs on the heap.
    ranOutOfMemory_ = true;
    duk_gc(ctx_, 0);
    if (error) {
      *error = {};
      error->hr = kOutOfMemoryError;
      error->sourceName = std::string(sourceName);
      error->source = "JScript runtime error";
      error->message = "Out of memory";
      if (duk_get_prop_string(ctx_, -1, kLineKey)) error->line = duk_get_int(ctx_, -1);
      duk_pop(ctx_);
      if (error->line <= 0) {
        duk_get_prop_string(ctx_, -1, "lineNumber");
        error->line = duk_get_int(ctx_, -1);
        duk_pop(ctx_);
      }
    }
    return RunResult::Failed;
  }
  if (error) {
    *error = {};
    error->hr = E_FAIL;
    error->sourceName = std::string(sourceName);
    error->source = "JScript runtime error";
    if (duk_is_error(ctx_, -1) || duk_is_object(ctx_, -1)) {
      if (duk_get_prop_string(ctx_, -1, "number") && duk_is_number(ctx_, -1))
        error->hr = static_cast<HRESULT>(duk_get_int(ctx_, -1));
      duk_pop(ctx_);
      if (duk_get_prop_string(ctx_, -1, "source") && duk_is_string(ctx_, -1) && duk_get_length(ctx_, -1))
        error->source = utf8At(ctx_, -1);
      duk_pop(ctx_);
      int line = 0;
      if (duk_get_prop_string(ctx_, -1, kLineKey)) line = duk_get_int(ctx_, -1);
      duk_pop(ctx_);
      if (line <= 0) {
        duk_get_prop_string(ctx_, -1, "lineNumber");
        line = duk_get_int(ctx_, -1);
        duk_pop(ctx_);
      }
      error->line = line;
      if (duk_get_prop_string(ctx_, -1, "name") && utf8At(ctx_, -1) == "SyntaxError")
        error->source = "JScript compilation error";
      duk_pop(ctx_);
      // The compiler keeps where it stopped; a runtime error knows its line only.
      if (duk_get_prop_string(ctx_, -1, "qmOffset") && duk_is_number(ctx_, -1))
        compileOffset_ = static_cast<long>(duk_get_uint(ctx_, -1));
      duk_pop(ctx_);
    }
    error->message = utf8At(ctx_, -1);
  }
  return RunResult::Failed;
}

duk_int_t JScriptEngine::compileOnStack(std::string_view code, std::string_view sourceName, bool dump) {
  // The code's name and text are pushed in a protected call: either may be past the budget.
  std::string wrapped;
  if (context_) {
    wrapped = contextOpening() + std::string(code) + "\n}";
    code = wrapped;
  }
  compileOffset_ = -1;
  struct Compile {
    std::string_view code, name;
    bool dump;
  } compile{code, sourceName, dump};
  return duk_safe_call(
      ctx_,
      [](duk_context* ctx, void* udata) -> duk_ret_t {
        auto* c = static_cast<Compile*>(udata);
        duk_push_lstring(ctx, c->code.data(), c->code.size());
        duk_push_lstring(ctx, c->name.data(), c->name.size());
        duk_compile(ctx, 0);
        if (c->dump) duk_dump_function(ctx);
        return 1;
      },
      &compile, 0, 1);
}

void JScriptEngine::placeError(std::string_view code, ScriptError* error) const {
  if (!error) return;
  if (compileOffset_ >= 0) {
    // The offset counts in the compiled text, which has the `with` opening before the first line.
    const std::size_t prefix = (context_ != nullptr) ? contextOpening().size() : 0;
    const std::size_t at = std::max(static_cast<std::size_t>(compileOffset_), prefix) - prefix;
    const TextPosition position = textPositionOf(code, at);
    error->line = position.line;
    error->column = position.column;
  }
  error->sourceLine = sourceLineOf(code, error->line);
}

RunResult JScriptEngine::run(std::string_view code, std::string_view sourceName, ScriptError* error) {
  if (!setupError_.empty()) return setupFailed(sourceName, error);
  const HeapBudget::RunState outer = budget().startRun(&timeBudget_, &stopCheck_);
  duk_int_t rc = compileOnStack(code, sourceName, false);
  if (rc == DUK_EXEC_SUCCESS) {
    HeapBudget::Armed armed(budget());
    rc = duk_pcall(ctx_, 0);
  }
  RunResult result = finish(rc, sourceName, error);
  if (result == RunResult::Failed) placeError(code, error);
  budget().endRun(outer);
  duk_pop(ctx_);
  return result;
}

std::shared_ptr<const CompiledScript> JScriptEngine::compile(std::string_view code, std::string_view sourceName,
                                                             ScriptError* error) {
  if (!setupError_.empty()) {
    setupFailed(sourceName, error);
    return nullptr;
  }
  auto compiled = std::make_shared<CompiledBytecode>(std::string(code), std::string(sourceName));
  compiled->withContext = (context_ != nullptr);
  const HeapBudget::RunState outer = budget().startRun(&timeBudget_, &stopCheck_);
  const duk_int_t rc = compileOnStack(code, sourceName, true);
  if (rc == DUK_EXEC_SUCCESS) {
    duk_size_t size = 0;
    const auto* bytes = static_cast<const unsigned char*>(duk_get_buffer_data(ctx_, -1, &size));
    if (bytes) compiled->bytecode.assign(bytes, bytes + size);
  } else {
    finish(rc, sourceName, error);
    placeError(code, error);
    compiled = nullptr;
  }
  budget().endRun(outer);
  duk_pop(ctx_);
  return compiled;
}

RunResult JScriptEngine::runCompiled(const CompiledScript& compiled, ScriptError* error) {
  const auto* bytecode = dynamic_cast<const CompiledBytecode*>(&compiled);
  // Bytecode made for the other setting of the context object would not find its names.
  if (!bytecode || bytecode->bytecode.empty() || bytecode->withContext != (context_ != nullptr) || !setupError_.empty())
    return run(compiled.code(), compiled.sourceName(), error);
  const HeapBudget::RunState outer = budget().startRun(&timeBudget_, &stopCheck_);
  compileOffset_ = -1;
  duk_int_t rc = duk_safe_call(
      ctx_,
      [](duk_context* ctx, void* udata) -> duk_ret_t {
        const auto& bytes = static_cast<const CompiledBytecode*>(udata)->bytecode;
        void* buffer = duk_push_fixed_buffer(ctx, bytes.size());
        std::memcpy(buffer, bytes.data(), bytes.size());
        duk_load_function(ctx);
        return 1;
      },
      const_cast<CompiledBytecode*>(bytecode), 0, 1);
  if (rc == DUK_EXEC_SUCCESS) {
    HeapBudget::Armed armed(budget());
    rc = duk_pcall(ctx_, 0);
  }
  RunResult result = finish(rc, compiled.sourceName(), error);
  if (result == RunResult::Failed) placeError(compiled.code(), error);
  budget().endRun(outer);
  duk_pop(ctx_);
  return result;
}

RunResult JScriptEngine::call(std::string_view name, std::span<const VARIANT> args, VARIANT* result,
                              ScriptError* error) {
  if (result) VariantInit(result);
  if (!setupError_.empty()) return setupFailed(name, error);
  duk_get_global_lstring(ctx_, name.data(), name.size());
  if (!duk_is_callable(ctx_, -1)) {
    duk_pop(ctx_);
    if (error) {
      *error = {};
      error->hr = DISP_E_UNKNOWNNAME;
      error->message = "The script has no function '" + std::string(name) + "'.";
      error->source = "JScript runtime error";
    }
    return RunResult::Failed;
  }
  // The arguments are made inside the protected call, where an error is a script error.
  struct Call {
    std::span<const VARIANT> args;
  } callArgs{args};
  const HeapBudget::RunState outer = budget().startRun(&timeBudget_, &stopCheck_);
  duk_int_t rc = DUK_EXEC_ERROR;
  {
    HeapBudget::Armed armed(budget());
    rc = duk_safe_call(
        ctx_,
        [](duk_context* ctx, void* udata) -> duk_ret_t {
          auto* c = static_cast<Call*>(udata);
          for (const VARIANT& arg : c->args) pushVariant(ctx, arg);
          duk_call(ctx, static_cast<duk_idx_t>(c->args.size()));
          return 1;
        },
        &callArgs, 1, 1);
  }
  RunResult outcome = finish(rc, name, error);
  budget().endRun(outer);
  if (outcome == RunResult::Completed && result) {
    Variant value;
    std::string failure;
    duk_dup(ctx_, -1);
    bool ok = runProtected(
        ctx_,
        [&](duk_context* ctx) {
          HeapChargeScope charges(ctx);
          toVariant(ctx, 0, value);
        },
        &failure, 1);
    if (ok) {
      value.Detach(result);
    } else {
      outcome = RunResult::Failed;
      if (error) {
        *error = {};
        error->hr = E_FAIL;
        error->source = "JScript runtime error";
        error->sourceName = std::string(name);
        error->message = failure;
      }
    }
  }
  duk_pop(ctx_);
  return outcome;
}

HRESULT JScriptEngine::getGlobal(std::string_view name, VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  Variant v;
  bool ok = runProtected(
      ctx_,
      [&](duk_context* ctx) {
        HeapChargeScope charges(ctx);
        duk_get_global_lstring(ctx, name.data(), name.size());
        toVariant(ctx, -1, v);
        duk_pop(ctx);
      },
      nullptr);
  if (!ok) return E_OUTOFMEMORY;
  v.Detach(value);
  return S_OK;
}

}  // namespace

namespace detail {
namespace {
HeapBudget* budgetOf(duk_context* ctx) {
  duk_memory_functions functions;
  duk_get_memory_functions(ctx, &functions);
  return static_cast<HeapBudget*>(functions.udata);
}
}  // namespace

bool chargeHeap(duk_context* ctx, std::size_t bytes) {
  return budgetOf(ctx)->charge(bytes);
}
HeapChargeScope::HeapChargeScope(duk_context* ctx) : ctx_(ctx), start_(budgetOf(ctx)->charged()) {}
HeapChargeScope::~HeapChargeScope() {
  HeapBudget* budget = budgetOf(ctx_);
  budget->release(budget->charged() - start_);
}

void raiseRangeError(duk_context* ctx, const std::string& message) {
  int line = callerLine(ctx);
  duk_push_error_object(ctx, DUK_ERR_RANGE_ERROR, "%s", message.c_str());
  duk_push_int(ctx, line);
  duk_put_prop_string(ctx, -2, kLineKey);
  (void)duk_throw(ctx);
  std::abort();  // duk_throw does not return
}

void pushDispatch(duk_context* ctx, IDispatch* disp) {
  wrapDispatch(ctx, disp);
}
IDispatch* dispatchOf(duk_context* ctx, duk_idx_t idx) {
  return unwrapDispatch(ctx, idx);
}
}  // namespace detail

// Duktape's execution-timeout check (DUK_USE_EXEC_TIMEOUT_CHECK), asked every few thousand
// instructions with the heap's user data.
extern "C" int qm_duk_exec_timeout(void* udata) {
  return udata && static_cast<HeapBudget*>(udata)->expired() ? 1 : 0;
}

std::unique_ptr<ScriptEngine> createJScriptEngine(const JScriptOptions& options) {
  return std::make_unique<JScriptEngine>(options);
}

std::size_t jscriptHeapsMadeOnThisThread() {
  return heapsMade;
}

}  // namespace qm::script
