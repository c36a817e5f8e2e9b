// The VBScript interpreter's engine class and the pieces its source files share: frames, control
// flow, the stack's bounds. Each concern of the class is defined in a file of its own:
// vbscript_engine.cpp (making the engine, running and calling, globals), vbscript_run_limits.cpp
// (stack, time and memory), vbscript_statements.cpp, vbscript_expressions.cpp (names, operators,
// assignment), vbscript_arrays.cpp, vbscript_calls.cpp (procedures, built-ins and objects through
// IDispatch), vbscript_run_errors.cpp (run-time errors and Err) and vbscript_class_calls.cpp (the
// script's own classes). Not for use outside platform/script: others make an engine through
// script_engine.h.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/thread_annotations.h"
#include "platform/com/dispatch/dispatch_call.h"
#include "platform/com/variant/variant_arith.h"
#include "platform/script/runtime_objects.h"
#include "platform/script/script_engine.h"
#include "platform/script/vbscript/vbscript_ast.h"
#include "platform/script/vbscript/vbscript_class.h"
#include "platform/script/vbscript/vbscript_internal.h"

namespace qm::script::vb {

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

const StackBounds& threadStack();
// Whether a script call nested `depth` deep may start on this thread's stack.
bool stackExhausted(int depth);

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
  std::vector<com::Variant> withObjects;
};

enum class Flow { Normal, ExitDo, ExitFor, ExitProc };

// An array element written back after a call that took it ByRef.
struct WriteBack {
  VARIANT* array;
  std::vector<LONG> indices;
  Slot temp;
};

inline void setVariant(VARIANT* dest, com::Variant&& value) {
  VariantClear(dest);
  value.Detach(dest);
}

inline bool isObject(const VARIANT& v) {
  return v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN;
}

class VBScriptEngine final : public ScriptEngine, ClassRuntime, RunLimits {
 public:
  explicit VBScriptEngine(const VBScriptOptions& options);

  ~VBScriptEngine() override;

  void addNamedObject(std::string_view name, IDispatch* object) override;
  void setContextObject(IDispatch* object) override;
  void setObjectFactory(std::function<HRESULT(std::string_view, IDispatch**)> factory) override;
  void setAbortCheck(std::function<bool()> check) override { abortCheck_ = std::move(check); }
  void setTimeBudget(std::function<std::chrono::milliseconds()> budget) override { timeBudget_ = std::move(budget); }
  std::size_t memoryPeak() const override { return static_cast<std::size_t>(std::max(0LL, peak_)); }

  RunResult run(std::string_view code, std::string_view sourceName, ScriptError* error) override;

  std::shared_ptr<const CompiledScript> compile(std::string_view code, std::string_view sourceName,
                                                ScriptError* error) override;

  RunResult runCompiled(const CompiledScript& compiled, ScriptError* error) override;

  RunResult call(std::string_view name, std::span<const VARIANT> args, VARIANT* result, ScriptError* error) override;

  HRESULT getGlobal(std::string_view name, VARIANT* value) override;
  void putGlobal(std::string_view name, const VARIANT& value) override;

 private:
  // --- running texts and calls (vbscript_engine.cpp) ---
  // A parsed text, shared by the engines that run it (they only read it).
  struct CompiledProgram final : CompiledScript {
    using CompiledScript::CompiledScript;
    std::shared_ptr<const Program> program;
    std::size_t programBytes = 0;  // approximateBytes(*program)
    std::size_t sizeEstimate() const override { return CompiledScript::sizeEstimate() + programBytes; }
  };
  RunResult runProgram(std::shared_ptr<const Program> program, std::string_view code, std::string_view sourceName,
                       ScriptError* error);
  void execProgram(std::shared_ptr<const Program> program);
  template <class F>
  RunResult guarded(std::string_view code, std::string_view sourceName, ScriptError* error, F&& body);

  // --- limits: stack, memory, time, abort (vbscript_run_limits.cpp) ---
  // The bytes a value from the host takes: its texts, and those of its array's elements.
  static double bytesOf(const VARIANT& v);
  // The run's values are measured while it runs: what the thread allocates in texts and arrays
  // and does not free (a run started inside another one of this engine adds to its count).
  // Conversions meanwhile follow the engine's locale (SetLocale).
  class MeterScope {
   public:
    explicit MeterScope(VBScriptEngine& engine) : engine_(engine) {
      if (engine_.runDepth_++ == 0) engine_.meter_.bytes = engine_.peak_ = 0;
      outer_ = com::SetThreadAllocationMeter(&engine_.meter_);
      outerLocale_ = setScriptLocale(engine_.host_.locale);
    }
    ~MeterScope() {
      setScriptLocale(outerLocale_);
      com::SetThreadAllocationMeter(outer_);
      --engine_.runDepth_;
    }
    MeterScope(const MeterScope&) = delete;
    MeterScope& operator=(const MeterScope&) = delete;

   private:
    VBScriptEngine& engine_;
    com::AllocationMeter* outer_ = nullptr;
    LCID outerLocale_ = kDefaultLocale;  // the locale of the run this one is inside
  };
  // Error 7 once the run's values take more than the memory limit.
  void checkMemory() {
    peak_ = std::max(peak_, meter_.bytes);
    if (meter_.bytes > static_cast<long long>(options_.memoryLimit)) raise(kOutOfMemory);
  }
  bool aborted();
  // At loop back-edges and calls: the memory limit, and (by the clock, every millisecond or so,
  // however long each step takes) the host's abort check and the time limit.
  void tick(int line) {
    checkMemory();
    if (limitClock_.due()) checkLimits(line);
  }
  void checkLimits(int line);
  bool pastBudget();
  // Asked by the runtime's objects inside long work: also past the memory limit, for what they
  // keep while they work (Execute's matches).
  bool reached() override;

  // --- statements (vbscript_statements.cpp) ---
  Flow exec(const Block& block, Frame& frame);
  bool truth(const Expr& e, Frame& f);
  Flow execOne(const Stmt& s, Frame& f);
  Flow forLoop(const Stmt& s, Frame& f);
  Flow forEach(const Stmt& s, Frame& f);

  // --- names, expressions and assignment (vbscript_expressions.cpp) ---
  Slot* findSlot(const std::string& lname, Frame& f);
  Slot* declare(const std::string& lname, Frame& f);
  // The DISPID of a context member, or DISPID_UNKNOWN when the context has none of that name.
  DISPID contextId(const Expr& e);
  // The storage of a variable for writing (made on first use unless Option Explicit forbids).
  VARIANT* reference(const Expr& e, Frame& f);
  com::Variant eval(const Expr& e, Frame& f);
  com::Variant binary(const Expr& e, Frame& f);
  // l op r, both evaluated.
  com::Variant apply(Op op, com::Variant& l, com::Variant& r);
  // A run of & or of + (from a text) joined in one buffer, as the operator pair by pair would.
  com::Variant joinTexts(com::Variant first, const Expr* const* ops, std::size_t count, Frame& f);
  com::Variant addTexts(com::Variant first, const Expr* const* ops, std::size_t count, Frame& f);
  const VARIANT& operandValue(const Expr& operand, Frame& f, com::Variant& held);
  [[nodiscard]] HRESULT compare(const com::Variant& l, const com::Variant& r);
  static IUnknown* identity(IUnknown* p);
  // An expression that must give an object (the left of a '.').
  com::Variant objectOf(const Expr& e, Frame& f);
  com::Variant identValue(const Expr& e, Frame& f);
  // target = value (value already evaluated when `given` is set).
  void assign(const Expr& target, const Expr* valueExpr, const VARIANT* given, bool isSet, Frame& f);
  // An object used where a plain value is meant: its default member.
  com::Variant defaultValue(const com::Variant& object);

  // --- arrays (vbscript_arrays.cpp) ---
  // A dynamic array before its first ReDim or after Erase: an array (IsArray is true) without
  // dimensions, whose bounds and elements are error 9.
  static com::Variant undimensionedArray();
  static std::vector<LONG> indexOfOrdinal(SAFEARRAY* a, ULONG ordinal);
  [[nodiscard]] static HRESULT elementAsVariant(SAFEARRAY* a, VARTYPE vt, const LONG* idx, VARIANT* out);
  com::Variant newArray(const ExprList& bounds, Frame& f);
  void redim(const DimItem& item, bool preserve, Frame& f);
  // The element of `array` at the evaluated indices, or throws 9.
  VARIANT* element(VARIANT* arrayVar, const ExprList& args, Frame& f, std::vector<LONG>* indicesOut);

  // --- calls: procedures, built-ins, members through IDispatch, Eval (vbscript_calls.cpp) ---
  [[nodiscard]] HRESULT createObject(std::string_view progId, IDispatch** out) {
    return createScriptObject(progId, factory_, out);
  }
  // Arguments for a call into an object: up to four on the stack.
  using Args = com::CallArguments<4>;
  // The first exprs.size() values of `out`: plain variables go by reference when `byRef`.
  void collect(const ExprList& exprs, Frame& f, Args& out, bool byRef);
  com::Variant invoke(IDispatch* d, const Expr& member, WORD flags, const ExprList* args, Frame& f,
                      const VARIANT* putValue = nullptr);
  com::Variant invokeId(IDispatch* d, DISPID id, const std::string& name, WORD flags, const ExprList* args, Frame& f,
                        const VARIANT* putValue = nullptr);
  // name(args) as a value: an array element, a procedure or built-in call, an object's default
  // member, or a method.
  com::Variant callValue(const Expr& e, Frame& f);
  com::Variant callBuiltin(const Builtin& b, const Expr& callee, const ExprList& args, Frame& f);
  void callStatement(const Stmt& s, Frame& f);
  // Eval, Execute, ExecuteGlobal and GetRef, which need the engine itself; false for any other
  // name. Code that does not compile is a run-time error with the compile error's number.
  bool languageFunction(const Expr& callee, const ExprList& args, Frame& f, com::Variant* out);
  // Calls a Sub or Function: `argExprs` from script code, or `argValues` from the host.
  com::Variant callProcedure(const Procedure& p, const ExprList* argExprs, std::vector<com::Variant>* argValues,
                             Frame* caller, ClassInstance* self = nullptr);

  // --- run-time errors and Err (vbscript_run_errors.cpp) ---
  static void reportCompileError(const CompileError& e, std::string_view code, std::string_view sourceName,
                                 ScriptError* error);
  static void locate(RuntimeError& e, const Stmt& s);
  void setErr(const RuntimeError& e);
  void clearErr() { *err_ = ErrState{}; }
  // Err as an object, for `Set e = Err`: the same state the engine keeps.
  com::Variant errObject();
  bool isErr(const Expr& e, Frame& f) { return e.kind == ExprKind::Ident && e.lname() == "err" && !findSlot("err", f); }
  static RuntimeError errorOf(HRESULT hr, const std::string& name, const EXCEPINFO* info);
  // Err's members: Number (default), Description, Source, HelpFile, HelpContext, Clear, Raise.
  com::Variant errMember(const Expr& member, const ExprList& args, Frame& f);
  // Err.Member = value: the properties a script may set.
  void putErrMember(const Expr& member, const VARIANT& value);

  // --- the script's own classes (vbscript_class_calls.cpp) ---
  // A member of Me reached by its bare name inside the class's own procedures.
  int selfMember(const std::string& lname, Frame& f);
  // `d` when it is an object of this engine's classes (called directly, not through IDispatch).
  ClassInstance* ownInstance(IDispatch* d);
  com::Variant newObject(const Expr& e, Frame& f);
  // Member `m` of `self` read, called or assigned (putValue): from script code with `args`, or
  // through IDispatch with `values` (natural order).
  com::Variant callMember(ClassInstance& self, int m, WORD flags, const ExprList* args,
                          std::vector<com::Variant>* values, Frame& f, const VARIANT* putValue = nullptr);
  HRESULT invokeMember(ClassInstance& self, int m, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* info) override;
  HRESULT invokeProcedure(const Procedure& procedure, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info) override;
  // A call that came in through IDispatch: errors become EXCEPINFO.
  template <class F>
  [[nodiscard]] HRESULT fromOutside(VARIANT* result, EXCEPINFO* info, F&& call);
  void terminate(ClassInstance& self) noexcept override;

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
  std::unordered_map<std::string, com::Variant> named_;
  com::Variant context_;
  std::unordered_map<std::string, DISPID> contextIds_;
  std::function<HRESULT(std::string_view, IDispatch**)> factory_;
  std::function<bool()> abortCheck_;
  std::function<std::chrono::milliseconds()> timeBudget_;
  com::AllocationMeter meter_;  // what the values made by the current run take
  long long peak_ = 0;          // the most meter_ counted in the last run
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

}  // namespace qm::script::vb
