// VBScript: a tree-walking interpreter over the syntax tree of vbscript_ast.h. Values are
// VARIANTs and every operator goes through the Automation functions of variant_arith.h; objects
// are reached late-bound through IDispatch. Not the parser (vbscript_parser.cpp) nor the
// built-in functions (vbscript_builtins.cpp).
//
// Variables live in slots with stable addresses, so a ByRef parameter is a VT_BYREF|VT_VARIANT
// pointing at the caller's slot; an array element passed ByRef is copied in and written back.
// Run-time errors are C++ exceptions (RuntimeError) caught per statement where On Error Resume
// Next is in force; the host's abort and the time limit are other exceptions no handler holds.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/thread_annotations.h"
#include "platform/com/variant/variant_arith.h"
#include "platform/script/runtime_objects.h"
#include "platform/script/script_engine.h"
#include "platform/script/vbscript_ast.h"
#include "platform/script/vbscript_class.h"
#include "platform/script/vbscript_internal.h"

namespace qm::script {
namespace {

using namespace vb;

constexpr const char* kRuntimeSource = "VBScript runtime error";
constexpr const char* kCompileSource = "VBScript compilation error";
// Without a known stack (a thread whose bounds the system does not tell), calls nest this deep.
constexpr int kFallbackCallDepth = 1000;
constexpr DISPID kDispidNewEnum = -4;

// This thread's stack: its low end, its top, and the address below which it must not grow for a
// script call to start (the low end plus room for what runs between two calls: operators, host
// objects, error handling). Script recursion is bounded by the stack itself, so a thread with a
// larger stack nests deeper and none overflows.
struct StackBounds {
  const char* low = nullptr;
  const char* high = nullptr;
  const char* floor = nullptr;  // null: bounds unknown
};

const StackBounds& threadStack() {
  thread_local const StackBounds bounds = [] {
    StackBounds b;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return b;
    void* low = nullptr;
    std::size_t size = 0;
    int rc = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0 || !low || size < (64u << 10)) return b;
    std::size_t reserve = std::clamp<std::size_t>(size / 8, 128u << 10, 1u << 20);
    if (reserve > size / 2) reserve = size / 2;
    b.low = static_cast<const char*>(low);
    b.high = b.low + size;
    b.floor = b.low + reserve;
    return b;
  }();
  return bounds;
}

bool stackExhausted(int depth) {
  const StackBounds& b = threadStack();
  const char* here = static_cast<const char*>(__builtin_frame_address(0));
  // Unknown bounds, or running on a stack other than the thread's own: count calls instead.
  if (!b.floor || here < b.low || here >= b.high) return depth >= kFallbackCallDepth;
  return here < b.floor;
}

// One more level of nested calls while it lives.
struct CallDepth {
  explicit CallDepth(int& depth) : d(depth) { ++d; }
  ~CallDepth() { --d; }
  CallDepth(const CallDepth&) = delete;
  CallDepth& operator=(const CallDepth&) = delete;
  int& d;
};

struct AbortSignal {};
struct TimeoutSignal {
  int line = 0;
};

struct Frame {
  const Procedure* proc = nullptr;  // null for the global code
  Vars locals;
  bool resumeNext = false;
  ClassInstance* self = nullptr;  // in a class's procedure: Me
  std::vector<Variant> withObjects;
};

enum class Flow { Normal, ExitDo, ExitFor, ExitProc };

// An array element written back after a call that took it ByRef.
struct WriteBack {
  VARIANT* array;
  std::vector<LONG> indices;
  Slot temp;
};

void setVariant(VARIANT* dest, Variant&& value) {
  VariantClear(dest);
  value.Detach(dest);
}

bool isObject(const VARIANT& v) {
  return v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN;
}

class VBScriptEngine final : public ScriptEngine, ClassRuntime, RunLimits {
 public:
  explicit VBScriptEngine(const VBScriptOptions& options) : options_(options) {
    link_->runtime = this;
    host_.memoryLimit = options.memoryLimit;
    host_.createObject = [this](std::string_view progId, IDispatch** out) { return createObject(progId, out); };
    // A built-in stopped by the limits names no line: the statement that called it gives its own.
    host_.checkTime = [this] {
      if (limitClock_.due()) checkLimits(0);
    };
  }

  ~VBScriptEngine() override {
    // The script's own objects go as at a script's end, each running its Class_Terminate;
    // objects a host still holds outlive the engine and refuse calls from then on.
    runStart_ = std::chrono::steady_clock::now();
    Vars ending;
    ending.swap(globals_);
    ending.clear();
    link_->runtime = nullptr;
    // Objects that hold each other in a cycle: their variables go, so the cycle does.
    std::vector<ClassInstance*> cyclic;
    {
      qm::MutexLock lock(link_->mutex);
      for (ClassInstance* object : link_->live)
        if (object->retainIfAlive()) cyclic.push_back(object);
    }
    for (ClassInstance* object : cyclic) {
      Vars fields;
      fields.swap(object->fields());
    }
    for (ClassInstance* object : cyclic) object->Release();  // the reference retainIfAlive took
  }

  void addNamedObject(std::string_view name, IDispatch* object) override {
    named_[lowerAscii(name)] = Variant::Dispatch(object);
  }
  void setContextObject(IDispatch* object) override {
    context_ = Variant::Dispatch(object);
    contextIds_.clear();
  }
  void setObjectFactory(std::function<HRESULT(std::string_view, IDispatch**)> factory) override {
    factory_ = std::move(factory);
  }
  void setAbortCheck(std::function<bool()> check) override { abortCheck_ = std::move(check); }
  void setTimeBudget(std::function<std::chrono::milliseconds()> budget) override { timeBudget_ = std::move(budget); }
  std::size_t memoryPeak() const override { return static_cast<std::size_t>(std::max(0LL, peak_)); }

  RunResult run(std::string_view code, std::string_view sourceName, ScriptError* error) override {
    if (FAILED(hostValueError_)) {
      return guarded(code, sourceName, error, [hr = hostValueError_] { raiseHr(hr); });
    }
    // Compiling is part of the run: its time counts against the budget, and a stop ends it.
    bool compileFailed = false;
    const RunResult result = guarded(code, sourceName, error, [&] {
      auto program = std::make_shared<Program>();
      try {
        *program = parseProgram(code, &compileProgress_);
      } catch (const CompileError& e) {
        reportCompileError(e, code, sourceName, error);
        compileFailed = true;
        return;
      }
      execProgram(std::move(program));
    });
    return compileFailed ? RunResult::Failed : result;
  }

  std::shared_ptr<const CompiledScript> compile(std::string_view code, std::string_view sourceName,
                                                ScriptError* error) override {
    // Parsed before the text is copied: a long text's parse takes most at once, without the copy.
    // Compiling counts against the time budget and ends at a stop, as inside a run.
    std::shared_ptr<const Program> program;
    bool compileFailed = false;
    const RunResult outcome = guarded(code, sourceName, error, [&] {
      try {
        program = std::make_shared<const Program>(parseProgram(code, &compileProgress_));
      } catch (const CompileError& e) {
        reportCompileError(e, code, sourceName, error);
        compileFailed = true;
      }
    });
    if (compileFailed || outcome != RunResult::Completed || !program) return nullptr;
    auto compiled = std::make_shared<CompiledProgram>(std::string(code), std::string(sourceName));
    compiled->program = std::move(program);
    compiled->programBytes = approximateBytes(*compiled->program);
    return compiled;
  }

  RunResult runCompiled(const CompiledScript& compiled, ScriptError* error) override {
    const auto* parsed = dynamic_cast<const CompiledProgram*>(&compiled);
    if (!parsed || !parsed->program || FAILED(hostValueError_))
      return run(compiled.code(), compiled.sourceName(), error);
    return runProgram(parsed->program, compiled.code(), compiled.sourceName(), error);
  }

  RunResult call(std::string_view name, std::span<const VARIANT> args, VARIANT* result, ScriptError* error) override {
    if (result) VariantInit(result);
    auto it = procs_.find(lowerAscii(name));
    if (it == procs_.end()) {
      if (error) {
        *error = {};
        error->hr = DISP_E_UNKNOWNNAME;
        error->message = "The script has no procedure '" + std::string(name) + "'.";
        error->source = kRuntimeSource;
        error->sourceName = std::string(name);
      }
      return RunResult::Failed;
    }
    std::vector<Variant> values;
    for (const VARIANT& a : args) values.emplace_back(a);
    return guarded({}, name, error, [&] {
      Variant out = callProcedure(*it->second, nullptr, &values, nullptr);
      if (result) out.Detach(result);
    });
  }

  HRESULT getGlobal(std::string_view name, VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantInit(value);
    auto it = globals_.find(lowerAscii(name));
    if (it == globals_.end()) return S_OK;
    return VariantCopy(value, it->second->target());
  }
  void putGlobal(std::string_view name, const VARIANT& value) override {
    if (bytesOf(deref(value)) > options_.memoryLimit) {
      hostValueError_ = E_OUTOFMEMORY;  // the next run fails with error 7 instead
      return;
    }
    Variant copy;
    if (const HRESULT hr = VariantCopyInd(copy.Get(), &value); FAILED(hr)) {
      hostValueError_ = hr;  // the next run fails with the copy's error instead of finding it Empty
      return;
    }
    std::unique_ptr<Slot>& slot = globals_[lowerAscii(name)];
    if (!slot) slot = std::make_unique<Slot>();
    setVariant(slot->target(), std::move(copy));
  }

 private:
  // The bytes a value from the host takes: its texts, and those of its array's elements.
  static double bytesOf(const VARIANT& v) {
    if (v.vt == VT_BSTR) return 2.0 * SysStringLen(v.bstrVal);
    if (v.vt != (VT_ARRAY | VT_VARIANT) || !v.parray) return sizeof(VARIANT);
    double total = 0;
    ULONG n = SafeArrayElementCount(v.parray);
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(v.parray, &data))) return 0;
    for (ULONG k = 0; k < n; ++k) total += sizeof(VARIANT) + bytesOf(static_cast<const VARIANT*>(data)[k]);
    SafeArrayUnaccessData(v.parray);
    return total;
  }

  // --- running and errors ---
  // A parsed text, shared by the engines that run it (they only read it).
  struct CompiledProgram final : CompiledScript {
    using CompiledScript::CompiledScript;
    std::shared_ptr<const Program> program;
    std::size_t programBytes = 0;  // approximateBytes(*program)
    std::size_t sizeEstimate() const override { return CompiledScript::sizeEstimate() + programBytes; }
  };

  static void reportCompileError(const CompileError& e, std::string_view code, std::string_view sourceName,
                                 ScriptError* error) {
    if (!error) return;
    *error = {};
    error->hr = hresultOf(e.number);
    error->message = e.what();
    error->source = kCompileSource;
    error->sourceName = std::string(sourceName);
    error->line = e.line;
    error->column = e.column;
    error->sourceLine = sourceLineOf(code, e.line);
  }

  RunResult runProgram(std::shared_ptr<const Program> program, std::string_view code, std::string_view sourceName,
                       ScriptError* error) {
    return guarded(code, sourceName, error, [&] { execProgram(std::move(program)); });
  }
  void execProgram(std::shared_ptr<const Program> program) {
    for (auto& p : program->procedures) procs_[p->lname] = p.get();
    for (auto& c : program->classes) classes_[c->lname] = {c.get(), program};
    // The global code's variables exist from the start, so procedures that run earlier (a
    // Class_Terminate, a function called above the Dim) reach them rather than making locals.
    for (auto& st : program->body)
      if (st->kind == StmtKind::Dim)
        for (const DimItem& item : st->extra().items)
          if (!globals_.count(item.lname())) globals_[item.lname()] = std::make_unique<Slot>();
    if (program->optionExplicit) optionExplicit_ = true;
    const Program* body = program.get();
    programs_.push_back(std::move(program));
    Frame top;
    exec(body->body, top);
  }

  // The run's values are measured while it runs: what the thread allocates in texts and arrays
  // and does not free (a run started inside another one of this engine adds to its count).
  // Conversions meanwhile follow the engine's locale (SetLocale).
  class MeterScope {
   public:
    explicit MeterScope(VBScriptEngine& engine) : engine_(engine) {
      if (engine_.runDepth_++ == 0) engine_.meter_.bytes = engine_.peak_ = 0;
      outer_ = SetThreadAllocationMeter(&engine_.meter_);
      outerLocale_ = setScriptLocale(engine_.host_.locale);
    }
    ~MeterScope() {
      setScriptLocale(outerLocale_);
      SetThreadAllocationMeter(outer_);
      --engine_.runDepth_;
    }
    MeterScope(const MeterScope&) = delete;
    MeterScope& operator=(const MeterScope&) = delete;

   private:
    VBScriptEngine& engine_;
    AllocationMeter* outer_ = nullptr;
    LCID outerLocale_ = kDefaultLocale;  // the locale of the run this one is inside
  };
  // Error 7 once the run's values take more than the memory limit.
  void checkMemory() {
    peak_ = std::max(peak_, meter_.bytes);
    if (meter_.bytes > static_cast<long long>(options_.memoryLimit)) raise(kOutOfMemory);
  }

  template <class F>
  RunResult guarded(std::string_view code, std::string_view sourceName, ScriptError* error, F&& body) {
    runStart_ = std::chrono::steady_clock::now();
    abortSeen_ = false;
    memoryReached_ = false;
    limitClock_.reset();
    MeterScope metered(*this);
    RunLimitsScope limits(this);
    try {
      body();
      return aborted() ? RunResult::Aborted : RunResult::Completed;
    } catch (const AbortSignal&) {
      return RunResult::Aborted;
    } catch (const TimeoutSignal& t) {
      if (error) {
        *error = {};
        error->hr = kScriptTimedOut;
        error->source = kRuntimeSource;
        error->sourceName = std::string(sourceName);
        error->message = "Script timed out: the script ran longer than its time limit allows.";
        error->line = t.line;
      }
      return RunResult::Failed;
    } catch (const RuntimeError& e) {
      if (aborted()) return RunResult::Aborted;
      if (error) {
        *error = {};
        error->hr = e.hr;
        error->message = e.description;
        error->source = e.source.empty() ? kRuntimeSource : e.source;
        error->sourceName = std::string(sourceName);
        error->line = e.line;
        error->column = e.column;
        error->sourceLine = sourceLineOf(code, e.line);
      }
      return RunResult::Failed;
    }
  }

  bool aborted() {
    if (!abortCheck_) return false;
    if (!abortSeen_) abortSeen_ = abortCheck_();
    return abortSeen_;
  }

  // At loop back-edges and calls: the memory limit, and (by the clock, every millisecond or so,
  // however long each step takes) the host's abort check and the time limit.
  void tick(int line) {
    checkMemory();
    if (limitClock_.due()) checkLimits(line);
  }
  void checkLimits(int line) {
    if (aborted()) throw AbortSignal{};
    if (pastBudget()) throw TimeoutSignal{line};
  }
  bool pastBudget() {
    if (!timeBudget_) return false;
    auto limit = timeBudget_();
    return limit.count() > 0 && std::chrono::steady_clock::now() - runStart_ > limit;
  }
  // Asked by the runtime's objects inside long work: also past the memory limit, for what they
  // keep while they work (Execute's matches).
  bool reached() override {
    peak_ = std::max(peak_, meter_.bytes);
    if (meter_.bytes > static_cast<long long>(options_.memoryLimit)) memoryReached_ = true;
    return memoryReached_ || aborted() || pastBudget();
  }

  HRESULT createObject(std::string_view progId, IDispatch** out) { return createScriptObject(progId, factory_, out); }

  // --- statements ---
  Flow exec(const Block& block, Frame& frame) {
    for (const auto& s : block) {
      Flow flow;
      if (frame.resumeNext) {
        try {
          flow = execOne(*s, frame);
        } catch (RuntimeError& e) {
          locate(e, *s);
          setErr(e);
          continue;
        } catch (TimeoutSignal& t) {
          if (t.line == 0) t.line = s->line;
          throw;
        }
      } else {
        try {
          flow = execOne(*s, frame);
        } catch (RuntimeError& e) {
          locate(e, *s);
          throw;
        } catch (TimeoutSignal& t) {
          if (t.line == 0) t.line = s->line;
          throw;
        }
      }
      if (flow != Flow::Normal) return flow;
    }
    return Flow::Normal;
  }

  static void locate(RuntimeError& e, const Stmt& s) {
    if (e.line == 0) {
      e.line = s.line;
      e.column = s.column;
    }
  }

  // A dynamic array before its first ReDim or after Erase: an array (IsArray is true) without
  // dimensions, whose bounds and elements are error 9.
  static Variant undimensionedArray() {
    Variant out;
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = nullptr;
    return out;
  }

  void setErr(const RuntimeError& e) {
    err_->number = e.hr == hresultOf(e.number) ? e.number : static_cast<LONG>(e.hr);
    err_->description = e.description;
    err_->source = e.source.empty() ? "Microsoft VBScript runtime error" : e.source;
    err_->helpFile = e.helpFile;
    err_->helpContext = e.helpContext;
  }
  void clearErr() { *err_ = ErrState{}; }
  // Err as an object, for `Set e = Err`: the same state the engine keeps.
  Variant errObject() {
    IDispatch* d = nullptr;
    check(createErrObject(err_, &d));
    Variant out = Variant::Dispatch(d);
    d->Release();
    return out;
  }

  bool truth(const Expr& e, Frame& f) {
    Variant v = eval(e, f);
    const VARIANT& x = deref(*v.Get());
    if (x.vt == VT_BOOL) return x.boolVal != 0;
    if (x.vt == VT_NULL) return false;  // Null in a condition is taken as False
    return boolOf(x);
  }

  Flow execOne(const Stmt& s, Frame& f) {
    switch (s.kind) {
      case StmtKind::Assign:
        assign(*s.target, s.value, nullptr, s.isSet, f);
        return Flow::Normal;
      case StmtKind::Call:
        callStatement(s, f);
        return Flow::Normal;
      case StmtKind::Dim:
        for (const DimItem& item : s.extra().items) {
          Slot* slot = declare(item.lname(), f);
          if (item.array) {
            if (item.bounds.empty()) {
              setVariant(slot->target(), undimensionedArray());
            } else {
              setVariant(slot->target(), newArray(item.bounds, f));
              slot->fixedArray = true;
            }
          }
        }
        return Flow::Normal;
      case StmtKind::ReDim:
        for (const DimItem& item : s.extra().items) redim(item, s.preserve, f);
        return Flow::Normal;
      case StmtKind::Erase: {
        Slot* slot = findSlot(s.extra().items[0].lname(), f);
        if (!slot || !(slot->target()->vt & VT_ARRAY)) raise(kTypeMismatch, s.extra().items[0].name());
        SAFEARRAY* a = slot->target()->parray;
        if (slot->fixedArray) {
          // A fixed array keeps its size; its elements become Empty again.
          VARTYPE vt = VT_EMPTY;
          if (a && SUCCEEDED(SafeArrayGetVartype(a, &vt)) && vt == VT_VARIANT) {
            void* data = nullptr;
            check(SafeArrayAccessData(a, &data));
            ULONG n = SafeArrayElementCount(a);
            for (ULONG k = 0; k < n; ++k) VariantClear(static_cast<VARIANT*>(data) + k);
            SafeArrayUnaccessData(a);
          }
          return Flow::Normal;
        }
        // A dynamic array gives its memory back and has no dimensions until the next ReDim.
        setVariant(slot->target(), undimensionedArray());
        return Flow::Normal;
      }
      case StmtKind::Const: {
        Slot* slot = declare(s.extra().items[0].lname(), f);
        Variant v = eval(*s.value, f);
        setVariant(slot->target(), std::move(v));
        slot->constant = true;
        return Flow::Normal;
      }
      case StmtKind::If: {
        if (truth(*s.value, f)) return exec(s.body, f);
        for (const auto& [cond, body] : s.extra().elseIfs)
          if (truth(*cond, f)) return exec(body, f);
        return exec(s.extra().elseBody, f);
      }
      case StmtKind::Select: {
        Variant subject = eval(*s.target, f);
        for (const CaseClause& c : s.extra().cases) {
          bool match = c.values.empty();
          for (const auto& value : c.values) {
            Variant v = eval(*value, f);
            if (compare(subject, v) == VARCMP_EQ) {
              match = true;
              break;
            }
          }
          if (match) return exec(c.body, f);
        }
        return Flow::Normal;
      }
      case StmtKind::For:
        return forLoop(s, f);
      case StmtKind::ForEach:
        return forEach(s, f);
      case StmtKind::Do:
        for (;;) {
          if (s.conditionFirst && s.value && truth(*s.value, f) == s.untilCondition) return Flow::Normal;
          Flow flow = exec(s.body, f);
          if (flow == Flow::ExitDo) return Flow::Normal;
          if (flow != Flow::Normal) return flow;
          if (!s.conditionFirst && truth(*s.value, f) == s.untilCondition) return Flow::Normal;
          tick(s.line);
        }
      case StmtKind::While:
        while (truth(*s.value, f)) {
          Flow flow = exec(s.body, f);
          if (flow != Flow::Normal) return flow;
          tick(s.line);
        }
        return Flow::Normal;
      case StmtKind::Exit:
        switch (s.exitKind) {
          case ExitKind::Do:
            return Flow::ExitDo;
          case ExitKind::For:
            return Flow::ExitFor;
          default:
            return Flow::ExitProc;
        }
      case StmtKind::OnError:
        f.resumeNext = s.resumeNext;
        clearErr();
        return Flow::Normal;
      case StmtKind::With: {
        f.withObjects.push_back(eval(*s.value, f));
        struct Pop {
          std::vector<Variant>& objects;
          ~Pop() { objects.pop_back(); }
        } pop{f.withObjects};
        return exec(s.body, f);
      }
      case StmtKind::Nothing:
        return Flow::Normal;
    }
    return Flow::Normal;
  }

  Flow forLoop(const Stmt& s, Frame& f) {
    Variant start = eval(*s.value, f);
    Variant limit = eval(*s.extra().limit, f);
    Variant step = s.extra().step ? eval(*s.extra().step, f) : Variant(static_cast<LONG>(1), VT_I2);
    for (Variant* v : {&start, &limit, &step}) {
      const VARIANT& x = deref(*v->Get());
      if (x.vt == VT_NULL || isObject(x)) raise(kTypeMismatch);
      if (x.vt == VT_BSTR || x.vt == VT_EMPTY || x.vt == VT_BOOL) {
        Variant n;
        check(VariantChangeType(n.Get(), &x, 0, VT_R8));
        *v = std::move(n);
      }
    }
    Variant zero(static_cast<LONG>(0), VT_I2);
    HRESULT sign = VarCmp(step.Get(), zero.Get(), 0, 0);
    VARIANT* var = reference(*s.target, f);
    check(VariantCopy(var, start.Get()));
    for (;;) {
      var = reference(*s.target, f);
      HRESULT c = VarCmp(var, limit.Get(), 0, 0);
      if (FAILED(c)) raiseHr(c);
      if (sign == VARCMP_GT ? c == VARCMP_GT : sign == VARCMP_LT ? c == VARCMP_LT : false) return Flow::Normal;
      Flow flow = exec(s.body, f);
      if (flow == Flow::ExitFor) return Flow::Normal;
      if (flow != Flow::Normal) return flow;
      var = reference(*s.target, f);
      Variant next;
      check(VarAdd(var, step.Get(), next.Get()));
      setVariant(var, std::move(next));
      tick(s.line);
    }
  }

  Flow forEach(const Stmt& s, Frame& f) {
    Variant collection = eval(*s.value, f);
    const VARIANT& c = deref(*collection.Get());
    auto body = [&](const VARIANT& item) -> bool {
      Variant copy;
      check(VariantCopy(copy.Get(), &item));
      VARIANT* var = reference(*s.target, f);
      setVariant(var, std::move(copy));
      Flow flow = exec(s.body, f);
      tick(s.line);
      if (flow == Flow::ExitFor) return false;
      if (flow != Flow::Normal) {
        pendingFlow_ = flow;
        return false;
      }
      return true;
    };
    pendingFlow_ = Flow::Normal;
    if (c.vt & VT_ARRAY) {
      SAFEARRAY* a = (c.vt & VT_BYREF) ? *c.pparray : c.parray;
      if (!a) return Flow::Normal;
      // A snapshot: the body may change the array.
      Variant snapshot;
      check(VariantCopy(snapshot.Get(), &c));
      SAFEARRAY* sa = snapshot->parray;
      VARTYPE vt = VT_VARIANT;
      (void)SafeArrayGetVartype(sa, &vt);
      ULONG n = SafeArrayElementCount(sa);
      for (ULONG k = 0; k < n; ++k) {
        Variant item;
        std::vector<LONG> idx = indexOfOrdinal(sa, k);
        if (vt == VT_VARIANT) {
          check(SafeArrayGetElement(sa, idx.data(), item.Get()));
        } else {
          check(elementAsVariant(sa, vt, idx.data(), item.Get()));
        }
        if (!body(*item.Get())) break;
      }
      return pendingFlow_;
    }
    if (c.vt != VT_DISPATCH || !c.pdispVal) raise(kObjectNotCollection);
    Variant enumerator;
    EXCEPINFO info{};
    HRESULT hr =
        InvokeDispatch(c.pdispVal, kDispidNewEnum, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, enumerator.Get(), &info);
    if (FAILED(hr)) raiseHr(hr == DISP_E_MEMBERNOTFOUND ? DISP_E_NOTACOLLECTION : hr, {}, &info);
    IUnknown* unk = enumerator->vt == VT_UNKNOWN || enumerator->vt == VT_DISPATCH ? enumerator->punkVal : nullptr;
    IEnumVARIANT* en = nullptr;
    if (!unk || FAILED(unk->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&en))) || !en)
      raise(kObjectNotCollection);
    struct Release {
      IEnumVARIANT* e;
      ~Release() { e->Release(); }
    } release{en};
    for (;;) {
      Variant item;
      ULONG fetched = 0;
      if (en->Next(1, item.Get(), &fetched) != S_OK || fetched == 0) break;
      if (!body(*item.Get())) break;
    }
    return pendingFlow_;
  }

  static std::vector<LONG> indexOfOrdinal(SAFEARRAY* a, ULONG ordinal) {
    UINT dims = SafeArrayGetDim(a);
    std::vector<LONG> idx(dims);
    for (UINT d = 1; d <= dims; ++d) {
      LONG lo = 0, hi = -1;
      (void)SafeArrayGetLBound(a, d, &lo);
      (void)SafeArrayGetUBound(a, d, &hi);
      ULONG count = static_cast<ULONG>(hi - lo + 1);
      idx[d - 1] = lo + static_cast<LONG>(ordinal % count);
      ordinal /= count;
    }
    return idx;
  }

  static HRESULT elementAsVariant(SAFEARRAY* a, VARTYPE vt, const LONG* idx, VARIANT* out) {
    void* p = nullptr;
    HRESULT hr = SafeArrayPtrOfIndex(a, idx, &p);
    if (FAILED(hr)) return hr;
    VARIANT view;
    VariantInit(&view);
    view.vt = static_cast<VARTYPE>(vt | VT_BYREF);
    view.byref = p;
    return VariantCopyInd(out, &view);
  }

  // --- arrays ---
  Variant newArray(const ExprList& bounds, Frame& f) {
    std::vector<SAFEARRAYBOUND> b;
    double total = 1;
    for (const auto& e : bounds) {
      Variant v = eval(*e, f);
      LONG upper = longOf(deref(*v.Get()));
      if (upper < -1) raise(kSubscriptOutOfRange);
      b.push_back({static_cast<ULONG>(upper + 1), 0});
      total *= static_cast<double>(upper + 1);
    }
    if (b.size() > 60 ||
        total * sizeof(VARIANT) + static_cast<double>(meter_.bytes) > static_cast<double>(options_.memoryLimit))
      raise(kOutOfMemory);
    SAFEARRAY* a = SafeArrayCreate(VT_VARIANT, static_cast<UINT>(b.size()), b.data());
    if (!a) raise(kOutOfMemory);
    return Variant::ArrayOf(a, VT_VARIANT);
  }

  void redim(const DimItem& item, bool preserve, Frame& f) {
    Slot* slot = findSlot(item.lname(), f);
    if (!slot) {
      if (optionExplicit_ && !f.proc && false) raise(kUndefinedVariable, item.name());
      slot = declare(item.lname(), f);
    }
    if (slot->fixedArray) raise(kArrayFixed, item.name());
    VARIANT* target = slot->target();
    if (!preserve || !(target->vt & VT_ARRAY) || !target->parray) {
      setVariant(target, newArray(item.bounds, f));
      return;
    }
    SAFEARRAY* a = target->parray;
    if (SafeArrayGetDim(a) != item.bounds.size()) raise(kSubscriptOutOfRange);
    // Preserve may change the last dimension only.
    for (std::size_t d = 0; d + 1 < item.bounds.size(); ++d) {
      Variant v = eval(*item.bounds[d], f);
      LONG hi = 0;
      (void)SafeArrayGetUBound(a, static_cast<UINT>(d + 1), &hi);  // d is below the checked dimensions
      if (longOf(deref(*v.Get())) != hi) raise(kSubscriptOutOfRange);
    }
    Variant v = eval(*item.bounds.back(), f);
    LONG upper = longOf(deref(*v.Get()));
    if (upper < -1) raise(kSubscriptOutOfRange);
    double total = static_cast<double>(upper + 1);
    for (UINT d = 1; d < SafeArrayGetDim(a); ++d) total *= static_cast<double>(a->rgsabound[d - 1].cElements);
    if (total * sizeof(VARIANT) + static_cast<double>(meter_.bytes) > static_cast<double>(options_.memoryLimit))
      raise(kOutOfMemory);
    SAFEARRAYBOUND nb{static_cast<ULONG>(upper + 1), 0};
    target = slot->target();
    check(SafeArrayRedim(target->parray, &nb));
  }

  // The element of `array` at the evaluated indices, or throws 9.
  VARIANT* element(VARIANT* arrayVar, const ExprList& args, Frame& f, std::vector<LONG>* indicesOut) {
    std::vector<LONG> idx;
    for (const auto& a : args) {
      Variant v = eval(*a, f);
      idx.push_back(longOf(deref(*v.Get())));
    }
    const VARIANT& arr = deref(*arrayVar);
    SAFEARRAY* sa = (arr.vt & VT_BYREF) ? *arr.pparray : arr.parray;
    if (!sa || SafeArrayGetDim(sa) != idx.size()) raise(kSubscriptOutOfRange);
    VARTYPE vt = VT_EMPTY;
    (void)SafeArrayGetVartype(sa, &vt);
    if (vt != VT_VARIANT) raise(kTypeMismatch);
    void* p = nullptr;
    if (FAILED(SafeArrayPtrOfIndex(sa, idx.data(), &p))) raise(kSubscriptOutOfRange);
    if (indicesOut) *indicesOut = std::move(idx);
    return static_cast<VARIANT*>(p);
  }

  // --- names ---
  Slot* findSlot(const std::string& lname, Frame& f) {
    if (f.proc) {
      auto it = f.locals.find(lname);
      if (it != f.locals.end()) return it->second.get();
    }
    if (f.self)
      if (Slot* field = f.self->field(lname)) return field;
    auto it = globals_.find(lname);
    return it == globals_.end() ? nullptr : it->second.get();
  }

  Slot* declare(const std::string& lname, Frame& f) {
    Vars& vars = f.proc ? f.locals : globals_;
    std::unique_ptr<Slot>& slot = vars[lname];
    if (!slot) slot = std::make_unique<Slot>();
    return slot.get();
  }

  // The DISPID of a context member, or DISPID_UNKNOWN when the context has none of that name.
  DISPID contextId(const Expr& e) {
    if (context_.IsEmpty() || !context_->pdispVal) return DISPID_UNKNOWN;
    auto it = contextIds_.find(e.lname());
    if (it != contextIds_.end()) return it->second;
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(GetDispId(context_->pdispVal, std::string_view(e.name()), &id))) id = DISPID_UNKNOWN;
    contextIds_[e.lname()] = id;
    return id;
  }

  // The storage of a variable for writing (made on first use unless Option Explicit forbids).
  VARIANT* reference(const Expr& e, Frame& f) {
    if (e.kind != ExprKind::Ident) raise(kIllegalAssignment);
    if (Slot* slot = findSlot(e.lname(), f)) {
      if (slot->constant) raise(kIllegalAssignment, e.name());
      return slot->target();
    }
    if (optionExplicit_) raise(kUndefinedVariable, e.name());
    return declare(e.lname(), f)->target();
  }

  // --- expressions ---
  Variant eval(const Expr& e, Frame& f) {
    switch (e.kind) {
      case ExprKind::Literal:
        return e.value();
      case ExprKind::Missing:
        return Variant::Missing();
      case ExprKind::Me:
        if (!f.self) raise(kObjectRequired, "Me");
        return Variant::Dispatch(f.self);
      case ExprKind::WithObject:
        if (f.withObjects.empty()) raise(kObjectRequired);
        return f.withObjects.back();
      case ExprKind::New:
        return newObject(e, f);
      case ExprKind::Ident:
        return identValue(e, f);
      case ExprKind::Member: {
        if (isErr(*e.left, f)) return errMember(e, {}, f);
        Variant obj = objectOf(*e.left, f);
        return invoke(deref(*obj.Get()).pdispVal, e, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, f);
      }
      case ExprKind::Call:
        return callValue(e, f);
      case ExprKind::Unary: {
        Variant v = eval(*e.left, f);
        Variant r;
        check(e.op == Op::Neg ? VarNeg(v.Get(), r.Get()) : VarNot(v.Get(), r.Get()));
        return r;
      }
      case ExprKind::Binary:
        return binary(e, f);
    }
    return {};
  }

  Variant binary(const Expr& e, Frame& f) {
    if (e.op == Op::Is) {
      Variant l = eval(*e.left, f), r = eval(*e.right, f);
      const VARIANT& a = deref(*l.Get());
      const VARIANT& b = deref(*r.Get());
      if (!isObject(a) || !isObject(b)) raise(kObjectRequired);
      return Variant(identity(a.punkVal) == identity(b.punkVal));
    }
    Variant l = eval(*e.left, f);
    Variant r = eval(*e.right, f);
    Variant out;
    VARIANT* a = l.Get();
    VARIANT* b = r.Get();
    switch (e.op) {
      case Op::Add:
        check(VarAdd(a, b, out.Get()));
        break;
      case Op::Sub:
        check(VarSub(a, b, out.Get()));
        break;
      case Op::Mul:
        check(VarMul(a, b, out.Get()));
        break;
      case Op::Div:
        check(VarDiv(a, b, out.Get()));
        break;
      case Op::IDiv:
        check(VarIdiv(a, b, out.Get()));
        break;
      case Op::Mod:
        check(VarMod(a, b, out.Get()));
        break;
      case Op::Pow:
        check(VarPow(a, b, out.Get()));
        break;
      case Op::Cat: {
        Variant aText, bText;
        if (isFloating(deref(*a))) {
          aText = floatingText(deref(*a));
          a = aText.Get();
        }
        if (isFloating(deref(*b))) {
          bText = floatingText(deref(*b));
          b = bText.Get();
        }
        check(VarCat(a, b, out.Get()));
        break;
      }
      case Op::And:
        check(VarAnd(a, b, out.Get()));
        break;
      case Op::Or:
        check(VarOr(a, b, out.Get()));
        break;
      case Op::Xor:
        check(VarXor(a, b, out.Get()));
        break;
      case Op::Eqv:
        check(VarEqv(a, b, out.Get()));
        break;
      case Op::Imp:
        check(VarImp(a, b, out.Get()));
        break;
      case Op::Eq:
      case Op::Ne:
      case Op::Lt:
      case Op::Gt:
      case Op::Le:
      case Op::Ge: {
        HRESULT c = compare(l, r);
        if (c == VARCMP_NULL) return Variant::Null();
        bool v = e.op == Op::Eq   ? c == VARCMP_EQ
                 : e.op == Op::Ne ? c != VARCMP_EQ
                 : e.op == Op::Lt ? c == VARCMP_LT
                 : e.op == Op::Gt ? c == VARCMP_GT
                 : e.op == Op::Le ? c != VARCMP_GT
                                  : c != VARCMP_LT;
        return Variant(v);
      }
      default:
        break;
    }
    if (out->vt == VT_BSTR && SysStringLen(out->bstrVal) * 2 > options_.memoryLimit) raise(kOutOfMemory);
    checkMemory();
    return out;
  }

  HRESULT compare(const Variant& l, const Variant& r) {
    const VARIANT& a = deref(*l.Get());
    const VARIANT& b = deref(*r.Get());
    if ((isObject(a) && !a.punkVal) || (isObject(b) && !b.punkVal)) raise(kObjectNotSet);
    HRESULT c = VarCmp(&a, &b, LOCALE_SYSTEM_DEFAULT, 0);
    if (FAILED(c)) raiseHr(c);
    return c;
  }

  static IUnknown* identity(IUnknown* p) {
    if (!p) return nullptr;
    IUnknown* id = nullptr;
    if (FAILED(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&id))) || !id) return p;
    id->Release();  // the object lives on through `p`
    return id;
  }

  // An expression that must give an object (the left of a '.').
  Variant objectOf(const Expr& e, Frame& f) {
    Variant v = eval(e, f);
    const VARIANT& x = deref(*v.Get());
    if (x.vt != VT_DISPATCH) {
      if (x.vt == VT_UNKNOWN && x.punkVal) {
        IDispatch* d = nullptr;
        if (SUCCEEDED(x.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))) && d) {
          Variant out = Variant::Dispatch(d);
          d->Release();
          return out;
        }
      }
      raise(kObjectRequired, e.kind == ExprKind::Ident ? e.name() : std::string());
    }
    if (!x.pdispVal) raise(kObjectNotSet);
    return v;
  }

  bool isErr(const Expr& e, Frame& f) { return e.kind == ExprKind::Ident && e.lname() == "err" && !findSlot("err", f); }

  Variant identValue(const Expr& e, Frame& f) {
    if (Slot* slot = findSlot(e.lname(), f)) return Variant(*slot->target());
    if (int m = selfMember(e.lname(), f); m >= 0)
      return callMember(*f.self, m, DISPATCH_PROPERTYGET | DISPATCH_METHOD, nullptr, nullptr, f);
    if (auto p = procs_.find(e.lname()); p != procs_.end()) return callProcedure(*p->second, nullptr, nullptr, &f);
    Variant constant;
    if (findConstant(e.lname(), &constant)) return constant;
    if (e.lname() == "err") return Variant(static_cast<int>(err_->number));
    if (const Builtin* b = findBuiltin(e.lname())) {
      if (b->minArgs > 0) raise(kWrongArgumentCount, e.name());
      std::vector<Variant> none;
      return b->fn(host_, none);
    }
    if (auto n = named_.find(e.lname()); n != named_.end()) return n->second;
    DISPID id = contextId(e);
    if (id != DISPID_UNKNOWN)
      return invokeId(context_->pdispVal, id, e.name(), DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, f);
    if (optionExplicit_) raise(kUndefinedVariable, e.name());
    return {};
  }

  // Arguments for a call into an object: plain variables go by reference.
  struct Args {
    std::vector<Variant> values;
    std::vector<VARIANT> raw;
  };
  void collect(const ExprList& exprs, Frame& f, Args& out, bool byRef) {
    out.values.reserve(exprs.size() + 1);
    for (const auto& a : exprs) {
      if (byRef && a->kind == ExprKind::Ident && !a->parenthesised) {
        if (Slot* slot = findSlot(a->lname(), f)) {
          Variant ref;
          ref->vt = VT_BYREF | VT_VARIANT;
          ref->pvarVal = slot->target();
          out.values.push_back(std::move(ref));
          continue;
        }
      }
      out.values.push_back(eval(*a, f));
    }
  }

  Variant invoke(IDispatch* d, const Expr& member, WORD flags, const ExprList* args, Frame& f,
                 const VARIANT* putValue = nullptr) {
    if (ClassInstance* own = ownInstance(d)) {
      int m = own->memberIndex(member.lname(), own == f.self);
      if (m < 0) raise(kNoSuchMember, member.name());
      return callMember(*own, m, flags, args, nullptr, f, putValue);
    }
    DISPID id;
    HRESULT hr = GetDispId(d, std::string_view(member.name()), &id);
    if (FAILED(hr)) raiseHr(hr, member.name());
    return invokeId(d, id, member.name(), flags, args, f, putValue);
  }

  Variant invokeId(IDispatch* d, DISPID id, const std::string& name, WORD flags, const ExprList* args, Frame& f,
                   const VARIANT* putValue = nullptr) {
    if (!d) raise(kObjectNotSet);
    if (ClassInstance* own = ownInstance(d); own && id == DISPID_VALUE && own->decl().defaultMember >= 0)
      return callMember(*own, own->decl().defaultMember, flags, args, nullptr, f, putValue);
    Args a;
    if (args) collect(*args, f, a, !putValue);
    if (putValue) a.values.emplace_back(deref(*putValue));
    a.raw.reserve(a.values.size());
    for (Variant& v : a.values) a.raw.push_back(*v.Get());
    if (aborted()) throw AbortSignal{};
    tick(0);
    Variant result;
    EXCEPINFO info{};
    HRESULT hr = InvokeDispatch(d, id, flags, a.raw, putValue ? nullptr : result.Get(), &info);
    if (aborted()) {
      ClearExcepInfo(&info);
      throw AbortSignal{};
    }
    if (FAILED(hr) && (memoryReached_ || reached())) {
      // The object stopped because the run must (a RegExp past the run's budget or its memory
      // limit): the run ends with that, not with the object's error.
      ClearExcepInfo(&info);
      if (std::exchange(memoryReached_, false)) {
        rearmRunLimits();  // the script may go on after error 7 (On Error Resume Next)
        raise(kOutOfMemory);
      }
      checkLimits(0);
    }
    if (FAILED(hr) && hr == DISP_E_BADPARAMCOUNT && args && !args->empty() && id != DISPID_VALUE) {
      // `Request.Form("f")`: a property without parameters, then its value's default member.
      Variant inner;
      EXCEPINFO innerInfo{};
      if (SUCCEEDED(InvokeDispatch(d, id, DISPATCH_PROPERTYGET, {}, inner.Get(), &innerInfo)) &&
          inner->vt == VT_DISPATCH && inner->pdispVal) {
        ClearExcepInfo(&info);
        return invokeId(inner->pdispVal, DISPID_VALUE, name, flags, args, f, putValue);
      }
      ClearExcepInfo(&innerInfo);
    }
    if (FAILED(hr)) {
      RuntimeError err = errorOf(hr, name, &info);
      ClearExcepInfo(&info);
      throw err;
    }
    ClearExcepInfo(&info);
    return result;
  }

  static RuntimeError errorOf(HRESULT hr, const std::string& name, const EXCEPINFO* info) {
    try {
      raiseHr(hr, name, info);
    } catch (RuntimeError& e) {
      return e;
    }
    return {};
  }

  // name(args) as a value: an array element, a procedure or built-in call, an object's default
  // member, or a method.
  Variant callValue(const Expr& e, Frame& f) {
    const Expr& callee = *e.left;
    if (callee.kind == ExprKind::Ident) {
      if (Slot* slot = findSlot(callee.lname(), f)) {
        VARIANT* v = slot->target();
        if (v->vt & VT_ARRAY) return Variant(*element(v, e.args, f, nullptr));
        if (v->vt == VT_DISPATCH) {
          Variant obj(*v);
          return invokeId(obj->pdispVal, DISPID_VALUE, callee.name(), DISPATCH_METHOD | DISPATCH_PROPERTYGET, &e.args,
                          f);
        }
        if (e.args.empty()) return Variant(*v);
        // Inside a Function its name is the return value, and with arguments a recursive call.
        if (auto p = procs_.find(callee.lname()); p != procs_.end() && f.proc == p->second)
          return callProcedure(*p->second, &e.args, nullptr, &f);
        raise(kTypeMismatch, callee.name());
      }
      if (int m = selfMember(callee.lname(), f); m >= 0)
        return callMember(*f.self, m, DISPATCH_PROPERTYGET | DISPATCH_METHOD, &e.args, nullptr, f);
      if (auto p = procs_.find(callee.lname()); p != procs_.end())
        return callProcedure(*p->second, &e.args, nullptr, &f);
      if (Variant out; languageFunction(callee, e.args, f, &out)) return out;
      if (const Builtin* b = findBuiltin(callee.lname())) return callBuiltin(*b, callee, e.args, f);
      if (auto n = named_.find(callee.lname()); n != named_.end()) {
        Variant obj = n->second;
        return invokeId(obj->pdispVal, DISPID_VALUE, callee.name(), DISPATCH_METHOD | DISPATCH_PROPERTYGET, &e.args, f);
      }
      DISPID id = contextId(callee);
      if (id != DISPID_UNKNOWN)
        return invokeId(context_->pdispVal, id, callee.name(), DISPATCH_METHOD | DISPATCH_PROPERTYGET, &e.args, f);
      if (optionExplicit_) raise(kUndefinedVariable, callee.name());
      raise(kTypeMismatch, callee.name());
    }
    if (callee.kind == ExprKind::Member) {
      if (isErr(*callee.left, f)) return errMember(callee, e.args, f);
      Variant obj = objectOf(*callee.left, f);
      return invoke(deref(*obj.Get()).pdispVal, callee, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &e.args, f);
    }
    Variant target = eval(callee, f);
    VARIANT* v = target.Get();
    if (deref(*v).vt & VT_ARRAY) return Variant(*element(v, e.args, f, nullptr));
    if (deref(*v).vt == VT_DISPATCH)
      return invokeId(deref(*v).pdispVal, DISPID_VALUE, "", DISPATCH_METHOD | DISPATCH_PROPERTYGET, &e.args, f);
    raise(kTypeMismatch);
  }

  Variant callBuiltin(const Builtin& b, const Expr& callee, const ExprList& args, Frame& f) {
    int n = static_cast<int>(args.size());
    if (n < b.minArgs || n > b.maxArgs) raise(kWrongArgumentCount, callee.name());
    std::vector<Variant> values;
    values.reserve(args.size());
    // The built-ins that only read their arguments get a view of a variable's array or text
    // instead of a copy (which for a large value would take long, and as much memory again).
    const std::string_view name = b.name;
    const bool onlyReads = name == "ubound" || name == "lbound" || name == "join" || name == "filter" ||
                           name == "instr" || name == "instrrev" || name == "replace" || name == "split";
    std::vector<bool> views;
    for (const auto& a : args) {
      Slot* slot = onlyReads && a->kind == ExprKind::Ident && !a->parenthesised ? findSlot(a->lname(), f) : nullptr;
      if (slot && ((slot->target()->vt & VT_ARRAY) || slot->target()->vt == VT_BSTR)) {
        Variant view;
        view->vt = VT_BYREF | VT_VARIANT;
        view->pvarVal = slot->target();
        values.push_back(std::move(view));
        views.push_back(true);
      } else {
        values.push_back(eval(*a, f));
        views.push_back(false);
      }
    }
    for (std::size_t k = 0; k < values.size(); ++k)
      if (!views[k] && (values[k]->vt & VT_BYREF)) values[k] = Variant(deref(*values[k].Get()));
    Variant out = b.fn(host_, values);
    if (out->vt == VT_BSTR && SysStringLen(out->bstrVal) * 2 > options_.memoryLimit) raise(kOutOfMemory);
    checkMemory();
    return out;
  }

  // Err's members: Number (default), Description, Source, HelpFile, HelpContext, Clear, Raise.
  Variant errMember(const Expr& member, const ExprList& args, Frame& f) {
    if (member.lname() == "number") return Variant(static_cast<int>(err_->number));
    if (member.lname() == "description") return Variant::FromUtf8(err_->description);
    if (member.lname() == "source") return Variant::FromUtf8(err_->source);
    if (member.lname() == "helpfile") return Variant::FromUtf8(err_->helpFile);
    if (member.lname() == "helpcontext") return Variant(static_cast<int>(err_->helpContext));
    if (member.lname() == "clear") {
      clearErr();
      return {};
    }
    if (member.lname() == "raise") {
      if (args.empty() || args.size() > 5) raise(kWrongArgumentCount, "Raise");
      Variant number = eval(*args[0], f);
      RuntimeError e;
      e.number = longOf(deref(*number.Get()));
      if (e.number == 0) raise(kInvalidProcedureCall, "Raise");
      e.hr = e.number > 0 && e.number <= 0xFFFF ? hresultOf(e.number) : static_cast<HRESULT>(e.number);
      if (args.size() > 1 && args[1]->kind != ExprKind::Missing) {
        Variant s = eval(*args[1], f);
        e.source = Utf16ToUtf8(textOf(deref(*s.Get())));
      }
      if (args.size() > 2 && args[2]->kind != ExprKind::Missing) {
        Variant d = eval(*args[2], f);
        e.description = Utf16ToUtf8(textOf(deref(*d.Get())));
      } else {
        e.description = errorText(e.number);
      }
      if (args.size() > 3 && args[3]->kind != ExprKind::Missing) {
        Variant h = eval(*args[3], f);
        e.helpFile = Utf16ToUtf8(textOf(deref(*h.Get())));
      }
      if (args.size() > 4 && args[4]->kind != ExprKind::Missing) {
        Variant h = eval(*args[4], f);
        e.helpContext = longOf(deref(*h.Get()));
      }
      throw e;
    }
    raise(kNoSuchMember, "Err." + member.name());
  }

  // Err.Member = value: the properties a script may set.
  void putErrMember(const Expr& member, const VARIANT& value) {
    const VARIANT& v = deref(value);
    if (member.lname() == "number")
      err_->number = longOf(v);
    else if (member.lname() == "helpcontext")
      err_->helpContext = longOf(v);
    else if (member.lname() == "description")
      err_->description = Utf16ToUtf8(textOf(v));
    else if (member.lname() == "source")
      err_->source = Utf16ToUtf8(textOf(v));
    else if (member.lname() == "helpfile")
      err_->helpFile = Utf16ToUtf8(textOf(v));
    else
      raise(kNoSuchMember, "Err." + member.name());
  }

  void callStatement(const Stmt& s, Frame& f) {
    const Expr& t = *s.target;
    if (t.kind == ExprKind::Ident && t.lname() == "randomize" && !findSlot(t.lname(), f)) {
      if (s.args.empty()) {
        host_.random.randomize();
      } else {
        Variant seed = eval(*s.args[0], f);
        host_.random.randomize(doubleOf(deref(*seed.Get())));
      }
      return;
    }
    if (s.args.empty()) {
      if (t.kind == ExprKind::Call && t.left->kind == ExprKind::Member && isErr(*t.left->left, f)) {
        errMember(*t.left, t.args, f);
        return;
      }
      if (t.kind == ExprKind::Member && isErr(*t.left, f)) {
        errMember(t, {}, f);
        return;
      }
      if (t.kind == ExprKind::Ident && !findSlot(t.lname(), f)) {
        if (int m = selfMember(t.lname(), f); m >= 0) {
          callMember(*f.self, m, DISPATCH_METHOD, nullptr, nullptr, f);
          return;
        }
        if (auto p = procs_.find(t.lname()); p != procs_.end()) {
          callProcedure(*p->second, nullptr, nullptr, &f);
          return;
        }
      }
      if (t.kind == ExprKind::Member) {
        Variant obj = objectOf(*t.left, f);
        invoke(deref(*obj.Get()).pdispVal, t, DISPATCH_METHOD, nullptr, f);
        return;
      }
      if (t.kind == ExprKind::Call && t.left->kind == ExprKind::Ident && !findSlot(t.left->lname(), f)) {
        if (int m = selfMember(t.left->lname(), f); m >= 0) {
          callMember(*f.self, m, DISPATCH_METHOD, &t.args, nullptr, f);
          return;
        }
        if (auto p = procs_.find(t.left->lname()); p != procs_.end()) {
          callProcedure(*p->second, &t.args, nullptr, &f);
          return;
        }
      }
      if (t.kind == ExprKind::Call && t.left->kind == ExprKind::Member) {
        Variant obj = objectOf(*t.left->left, f);
        invoke(deref(*obj.Get()).pdispVal, *t.left, DISPATCH_METHOD, &t.args, f);
        return;
      }
      eval(t, f);
      return;
    }
    // `name a, b` and `obj.Method a, b`
    if (t.kind == ExprKind::Member) {
      if (isErr(*t.left, f)) {
        errMember(t, s.args, f);
        return;
      }
      Variant obj = objectOf(*t.left, f);
      invoke(deref(*obj.Get()).pdispVal, t, DISPATCH_METHOD, &s.args, f);
      return;
    }
    if (t.kind == ExprKind::Ident) {
      if (int m = findSlot(t.lname(), f) ? -1 : selfMember(t.lname(), f); m >= 0) {
        callMember(*f.self, m, DISPATCH_METHOD, &s.args, nullptr, f);
        return;
      }
      if (auto p = procs_.find(t.lname()); p != procs_.end()) {
        callProcedure(*p->second, &s.args, nullptr, &f);
        return;
      }
      if (Variant out; languageFunction(t, s.args, f, &out)) return;
      if (const Builtin* b = findBuiltin(t.lname())) {
        callBuiltin(*b, t, s.args, f);
        return;
      }
      Variant obj = eval(t, f);
      if (deref(*obj.Get()).vt == VT_DISPATCH) {
        invokeId(deref(*obj.Get()).pdispVal, DISPID_VALUE, t.name(), DISPATCH_METHOD, &s.args, f);
        return;
      }
      raise(kTypeMismatch, t.name());
    }
    Variant obj = eval(t, f);
    if (deref(*obj.Get()).vt == VT_DISPATCH) {
      invokeId(deref(*obj.Get()).pdispVal, DISPID_VALUE, "", DISPATCH_METHOD, &s.args, f);
      return;
    }
    raise(kTypeMismatch);
  }

  // --- code made at run time ---
  // Eval, Execute, ExecuteGlobal and GetRef, which need the engine itself; false for any other
  // name. Code that does not compile is a run-time error with the compile error's number.
  bool languageFunction(const Expr& callee, const ExprList& args, Frame& f, Variant* out) {
    const std::string& name = callee.lname();
    if (name != "eval" && name != "execute" && name != "executeglobal" && name != "getref") return false;
    if (args.size() != 1) raise(kWrongArgumentCount, callee.name());
    // Code that evaluates itself recurses without calling a procedure: the same stack bound.
    if (stackExhausted(depth_)) raise(kOutOfStack);
    CallDepth nested(depth_);
    Variant arg = eval(*args[0], f);
    std::string text = Utf16ToUtf8(textOf(deref(*arg.Get())));
    if (name == "getref") {
      auto p = procs_.find(lowerAscii(text));
      if (p == procs_.end()) raise(kInvalidProcedureCall, text);
      auto* ref = new ProcedureRef(*p->second, link_);
      *out = Variant::Dispatch(ref);
      ref->Release();
      return true;
    }
    if (name == "eval") {
      Program parsed;
      try {
        parsed = parseExpression(text);
      } catch (const CompileError& e) {
        raise(e.number, e.what());
      }
      *out = eval(*parsed.expression, f);
      return true;
    }
    std::shared_ptr<Program> program;
    try {
      program = std::make_shared<Program>(parseProgram(text, &compileProgress_));
    } catch (const CompileError& e) {
      raise(e.number, e.what());
    }
    for (auto& p : program->procedures) procs_[p->lname] = p.get();
    for (auto& c : program->classes) classes_[c->lname] = {c.get(), program};
    if (!program->procedures.empty() || !program->classes.empty()) programs_.push_back(program);
    try {
      if (name == "executeglobal") {
        Frame global;
        exec(program->body, global);
      } else {
        exec(program->body, f);
      }
    } catch (RuntimeError& e) {
      e.line = e.column = 0;  // the lines of the executed text are not the page's: report the Execute
      throw;
    }
    return true;
  }

  // --- script classes ---
  // A member of Me reached by its bare name inside the class's own procedures.
  int selfMember(const std::string& lname, Frame& f) {
    if (!f.self) return -1;
    int m = f.self->memberIndex(lname, true);
    return m >= 0 && !f.self->decl().members[m].isField ? m : -1;
  }

  // `d` when it is an object of this engine's classes (called directly, not through IDispatch).
  ClassInstance* ownInstance(IDispatch* d) {
    ClassInstance* own = ClassInstance::from(d);
    return own && own->runtime() == this ? own : nullptr;
  }

  Variant newObject(const Expr& e, Frame& f) {
    auto it = classes_.find(e.lname());
    if (it == classes_.end() && e.lname() == "regexp") {
      IDispatch* made = nullptr;
      if (FAILED(createRuntimeObject("VBScript.RegExp", &made)) || !made) raise(kOutOfMemory);
      Variant regexp = Variant::Dispatch(made);
      made->Release();
      return regexp;
    }
    if (it == classes_.end()) raise(kClassNotDefined, e.name());
    const ClassDecl& decl = *it->second.decl;
    auto* raw = new ClassInstance(it->second.program, decl, link_);
    Variant object = Variant::Dispatch(raw);
    raw->Release();
    for (const ClassMember& m : decl.members) {
      if (!m.isField) continue;
      auto slot = std::make_unique<Slot>();
      if (m.field.array) {
        setVariant(slot->target(), m.field.bounds.empty() ? makeArray({}) : newArray(m.field.bounds, f));
        slot->fixedArray = !m.field.bounds.empty();
      }
      if (m.constant) {
        setVariant(slot->target(), eval(*m.constant, f));
        slot->constant = true;
      }
      raw->fields()[m.lname] = std::move(slot);
    }
    if (decl.initialize) callProcedure(*decl.initialize, nullptr, nullptr, &f, raw);
    return object;
  }

  // Member `m` of `self` read, called or assigned (putValue): from script code with `args`, or
  // through IDispatch with `values` (natural order).
  Variant callMember(ClassInstance& self, int m, WORD flags, const ExprList* args, std::vector<Variant>* values,
                     Frame& f, const VARIANT* putValue = nullptr) {
    const ClassMember& member = self.decl().members[m];
    std::size_t given = args ? args->size() : values ? values->size() : 0;
    if (member.isField) {
      Slot* slot = self.field(member.lname);
      VARIANT* target = slot->target();
      if (putValue && slot->constant) raise(kIllegalAssignment, member.name);
      if (given == 0) {
        if (!putValue) return Variant(*target);
        setVariant(target, Variant(deref(*putValue)));
        return {};
      }
      if (!(target->vt & VT_ARRAY) || !args) raise(kTypeMismatch, member.name);
      VARIANT* el = element(target, *args, f, nullptr);
      if (!putValue) return Variant(*el);
      setVariant(el, Variant(deref(*putValue)));
      return {};
    }
    const Procedure* p = member.method;
    if (putValue) {
      p = (flags & DISPATCH_PROPERTYPUTREF) && member.set ? member.set : member.let ? member.let : member.set;
      if (!p) raise(kWrongArgumentCount, member.name);
      std::vector<Variant> all;
      if (values) all = *values;
      if (args)
        for (const auto& a : *args) all.push_back(eval(*a, f));
      all.emplace_back(deref(*putValue));
      return callProcedure(*p, nullptr, &all, &f, &self);
    }
    if (!p) raise(kNoSuchMember, member.name);
    if (args && !args->empty() && p->params.empty()) {
      // `o.Items(0)`: a property without parameters, then its value indexed.
      Variant value = callProcedure(*p, nullptr, nullptr, &f, &self);
      if (value->vt & VT_ARRAY) return Variant(*element(value.Get(), *args, f, nullptr));
      if (value->vt == VT_DISPATCH)
        return invokeId(value->pdispVal, DISPID_VALUE, member.name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, f);
      raise(kWrongArgumentCount, member.name);
    }
    return args ? callProcedure(*p, args, nullptr, &f, &self) : callProcedure(*p, nullptr, values, &f, &self);
  }

  HRESULT invokeMember(ClassInstance& self, int m, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* info) override {
    UINT count = params ? params->cArgs : 0;
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    if (put && count == 0) return DISP_E_BADPARAMCOUNT;
    std::vector<Variant> values;
    for (UINT k = count; k-- > (put ? 1u : 0u);) values.emplace_back(params->rgvarg[k]);
    return fromOutside(result, info, [&](Frame& outside) {
      return callMember(self, m, flags, nullptr, &values, outside, put ? &params->rgvarg[0] : nullptr);
    });
  }

  HRESULT invokeProcedure(const Procedure& procedure, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info) override {
    std::vector<Variant> values;
    for (UINT k = params ? params->cArgs : 0; k-- > 0;) values.emplace_back(params->rgvarg[k]);
    return fromOutside(result, info,
                       [&](Frame& outside) { return callProcedure(procedure, nullptr, &values, &outside); });
  }

  // A call that came in through IDispatch: errors become EXCEPINFO.
  template <class F>
  HRESULT fromOutside(VARIANT* result, EXCEPINFO* info, F&& call) {
    if (result) VariantInit(result);
    try {
      Frame outside;
      Variant out = call(outside);
      if (result) out.Detach(result);
      return S_OK;
    } catch (const RuntimeError& e) {
      if (info) {
        *info = {};
        info->scode = e.hr;
        info->bstrSource = SysAllocStringUtf8(e.source.empty() ? kRuntimeSource : e.source);
        info->bstrDescription = SysAllocStringUtf8(e.description);
      }
      return DISP_E_EXCEPTION;
    } catch (const TimeoutSignal&) {
      return kScriptTimedOut;
    } catch (const AbortSignal&) {
      return E_ABORT;
    }
  }

  void terminate(ClassInstance& self) noexcept override {
    try {
      Frame outside;
      callProcedure(*self.decl().terminate, nullptr, nullptr, &outside, &self);
    } catch (...) {
      // An error in Class_Terminate ends only Class_Terminate, as the language has it.
    }
  }

  // Calls a Sub or Function: `argExprs` from script code, or `argValues` from the host.
  Variant callProcedure(const Procedure& p, const ExprList* argExprs, std::vector<Variant>* argValues, Frame* caller,
                        ClassInstance* self = nullptr) {
    std::size_t given = argExprs ? argExprs->size() : argValues ? argValues->size() : 0;
    if (given != p.params.size()) raise(kWrongArgumentCount, p.name);
    if (stackExhausted(depth_)) raise(kOutOfStack);
    tick(p.line);
    Frame frame;
    frame.proc = &p;
    frame.self = self;
    std::vector<std::unique_ptr<WriteBack>> writeBacks;
    for (std::size_t k = 0; k < p.params.size(); ++k) {
      auto slot = std::make_unique<Slot>();
      const Param& param = p.params[k];
      if (argValues) {
        slot->value = param.byVal ? Variant(deref(*(*argValues)[k].Get())) : (*argValues)[k];
      } else {
        const Expr& a = *(*argExprs)[k];
        bool bound = false;
        if (!param.byVal && !a.parenthesised && caller) {
          if (a.kind == ExprKind::Ident) {
            if (Slot* target = findSlot(a.lname(), *caller); target && !target->constant) {
              slot->value->vt = VT_BYREF | VT_VARIANT;
              slot->value->pvarVal = target->target();
              bound = true;
            }
          } else if (a.kind == ExprKind::Call && a.left->kind == ExprKind::Ident) {
            Slot* arr = findSlot(a.left->lname(), *caller);
            if (arr && (arr->target()->vt & VT_ARRAY)) {
              auto wb = std::make_unique<WriteBack>();
              VARIANT* el = element(arr->target(), a.args, *caller, &wb->indices);
              check(VariantCopy(wb->temp.value.Get(), el));
              wb->array = arr->target();
              slot->value->vt = VT_BYREF | VT_VARIANT;
              slot->value->pvarVal = wb->temp.value.Get();
              writeBacks.push_back(std::move(wb));
              bound = true;
            }
          }
        }
        if (!bound) {
          if (a.kind == ExprKind::Missing) raise(kArgumentNotOptional, p.name);
          Variant v = eval(a, *caller);
          slot->value = Variant(deref(*v.Get()));
        }
      }
      frame.locals[param.lname] = std::move(slot);
    }
    Slot* result = nullptr;
    if (p.isFunction) {
      auto r = std::make_unique<Slot>();
      result = r.get();
      frame.locals.try_emplace(p.lname, std::move(r));
    }
    CallDepth nested(depth_);
    exec(p.body, frame);
    for (auto& wb : writeBacks) {
      const VARIANT& arr = *wb->array;
      if (!(arr.vt & VT_ARRAY) || !arr.parray) continue;
      void* slotPtr = nullptr;
      if (SUCCEEDED(SafeArrayPtrOfIndex(arr.parray, wb->indices.data(), &slotPtr)))
        check(VariantCopy(static_cast<VARIANT*>(slotPtr), wb->temp.value.Get()));
    }
    if (!result) return {};
    return Variant(*result->target());
  }

  // target = value (value already evaluated when `given` is set).
  void assign(const Expr& target, const Expr* valueExpr, const VARIANT* given, bool isSet, Frame& f) {
    Variant value;
    if (valueExpr && isSet && isErr(*valueExpr, f))
      value = errObject();
    else if (valueExpr)
      value = eval(*valueExpr, f);
    else
      value = Variant(*given);
    VARIANT* v = value.Get();
    if (v->vt & VT_BYREF) value = Variant(deref(*v));
    if (isSet) {
      if (!isObject(*value.Get())) raise(kObjectRequired);
    } else if (isObject(*value.Get())) {
      value = defaultValue(value);
    }
    switch (target.kind) {
      case ExprKind::Ident: {
        if (Slot* slot = findSlot(target.lname(), f)) {
          if (slot->constant) raise(kIllegalAssignment, target.name());
          setVariant(slot->target(), std::move(value));
          return;
        }
        if (int m = selfMember(target.lname(), f); m >= 0) {
          callMember(*f.self, m, isSet ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, nullptr, nullptr, f,
                     value.Get());
          return;
        }
        DISPID id = contextId(target);
        if (id != DISPID_UNKNOWN) {
          invokeId(context_->pdispVal, id, target.name(), isSet ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT,
                   nullptr, f, value.Get());
          return;
        }
        if (optionExplicit_ || procs_.count(target.lname()) || named_.count(target.lname())) {
          if (optionExplicit_ && !procs_.count(target.lname()) && !named_.count(target.lname()))
            raise(kUndefinedVariable, target.name());
          raise(kIllegalAssignment, target.name());
        }
        setVariant(declare(target.lname(), f)->target(), std::move(value));
        return;
      }
      case ExprKind::Member: {
        if (isErr(*target.left, f) && !isSet) {
          putErrMember(target, *value.Get());
          return;
        }
        Variant obj = objectOf(*target.left, f);
        invoke(deref(*obj.Get()).pdispVal, target, isSet ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, nullptr, f,
               value.Get());
        return;
      }
      case ExprKind::Call: {
        const Expr& callee = *target.left;
        if (callee.kind == ExprKind::Ident) {
          if (Slot* slot = findSlot(callee.lname(), f)) {
            VARIANT* var = slot->target();
            if (var->vt & VT_ARRAY) {
              VARIANT* el = element(var, target.args, f, nullptr);
              setVariant(el, std::move(value));
              return;
            }
            if (var->vt == VT_DISPATCH) {
              Variant obj(*var);
              invokeId(obj->pdispVal, DISPID_VALUE, callee.name(),
                       isSet ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, &target.args, f, value.Get());
              return;
            }
            raise(kTypeMismatch, callee.name());
          }
          if (auto n = named_.find(callee.lname()); n != named_.end()) {
            Variant obj = n->second;
            invokeId(obj->pdispVal, DISPID_VALUE, callee.name(), isSet ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT,
                     &target.args, f, value.Get());
            return;
          }
          DISPID id = contextId(callee);
          if (id != DISPID_UNKNOWN) {
            invokeId(context_->pdispVal, id, callee.name(), isSet ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT,
                     &target.args, f, value.Get());
            return;
          }
          if (optionExplicit_) raise(kUndefinedVariable, callee.name());
          raise(kTypeMismatch, callee.name());
        }
        if (callee.kind == ExprKind::Member) {
          Variant obj = objectOf(*callee.left, f);
          invoke(deref(*obj.Get()).pdispVal, callee, isSet ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT,
                 &target.args, f, value.Get());
          return;
        }
        Variant obj = objectOf(callee, f);
        invokeId(deref(*obj.Get()).pdispVal, DISPID_VALUE, "", isSet ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT,
                 &target.args, f, value.Get());
        return;
      }
      default:
        raise(kIllegalAssignment);
    }
  }

  // An object used where a plain value is meant: its default member.
  Variant defaultValue(const Variant& object) {
    const VARIANT& o = deref(*object.Get());
    if (!o.punkVal) raise(kObjectNotSet);
    IDispatch* d = o.vt == VT_DISPATCH ? o.pdispVal : nullptr;
    if (!d) raise(kNoSuchMember);
    Variant out;
    EXCEPINFO info{};
    HRESULT hr = InvokeDispatch(d, DISPID_VALUE, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, out.Get(), &info);
    if (FAILED(hr)) {
      RuntimeError err = errorOf(hr == DISP_E_MEMBERNOTFOUND ? DISP_E_MEMBERNOTFOUND : hr, "", &info);
      ClearExcepInfo(&info);
      throw err;
    }
    return out;
  }

  struct ClassEntry {
    const ClassDecl* decl;
    std::shared_ptr<const Program> program;
  };

  std::shared_ptr<RuntimeLink> link_ = std::make_shared<RuntimeLink>();
  std::unordered_map<std::string, ClassEntry> classes_;
  VBScriptOptions options_;
  BuiltinHost host_;
  std::vector<std::shared_ptr<const Program>> programs_;
  std::unordered_map<std::string, const Procedure*> procs_;
  Vars globals_;
  std::unordered_map<std::string, Variant> named_;
  Variant context_;
  std::unordered_map<std::string, DISPID> contextIds_;
  std::function<HRESULT(std::string_view, IDispatch**)> factory_;
  std::function<bool()> abortCheck_;
  std::function<std::chrono::milliseconds()> timeBudget_;
  AllocationMeter meter_;  // what the values made by the current run take
  long long peak_ = 0;     // the most meter_ counted in the last run
  int runDepth_ = 0;
  std::chrono::steady_clock::time_point runStart_;
  LimitClock limitClock_;  // when the abort check and the time limit are asked next
  // Asked while a text compiles inside a run: the run's limits hold there too.
  const std::function<void()> compileProgress_ = [this] {
    if (limitClock_.due()) checkLimits(0);
  };
  bool abortSeen_ = false;
  bool memoryReached_ = false;  // reached() found the run past its memory limit
  bool optionExplicit_ = false;
  HRESULT hostValueError_ = S_OK;  // the host handed in a value past the memory budget or not copyable
  int depth_ = 0;
  Flow pendingFlow_ = Flow::Normal;
  std::shared_ptr<ErrState> err_ = std::make_shared<ErrState>();
};

}  // namespace

std::string sourceLineOf(std::string_view code, int line) {
  if (line <= 0) return {};
  std::size_t start = 0;
  for (int n = 1; n < line; ++n) {
    start = code.find('\n', start);
    if (start == std::string_view::npos) return {};
    ++start;
  }
  std::size_t end = code.find('\n', start);
  std::string text(code.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

std::unique_ptr<ScriptEngine> createVBScriptEngine(const VBScriptOptions& options) {
  return std::make_unique<VBScriptEngine>(options);
}

}  // namespace qm::script
