// JScript on Duktape: a Duktape heap per engine, or one heap a thread's engines share (see Realm),
// COM objects bridged in as JavaScript objects (jscript_host_objects.cpp). This file holds the
// engine object: its making and end, compiling and running code, calling its functions, its
// globals, and a run's result and error.
//
// Duktape is built into this library as C++ with DUK_USE_CPP_EXCEPTIONS (see CMakeLists.txt), so
// an engine error unwinds C++ frames and their destructors run. The natives still do their C++
// work in a helper that returns before anything is thrown, and the thin wrapper throws. Whatever
// pushes values outside a script run does it inside duk_safe_call: an error outside a protected
// call would end the process.
#include "platform/script/jscript/jscript_engine.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/dispatch/dispatch_call.h"
#include "platform/com/core/error_info.h"
#include "platform/com/variant/ole_date.h"

namespace qm::script::detail {
namespace {

// What the code is wrapped in when there is a context object: its opening, before the first line.
std::string contextOpening() {
  return std::string("with (") + kContextName + ") {";
}

constexpr const char* kHostNamesKey = DUK_HIDDEN_SYMBOL("qmHostNames");

std::atomic<std::uint64_t> compiledSerials{0};

// Pushes `name` as a property key: the heap's kept copy of a name its hosts gave before, else a new
// string, kept for the next engines while the heap keeps few.
void pushHostName(duk_context* ctx, std::string_view name) {
  HeapBudget& budget = *budgetOf(ctx);
  for (const auto& [text, key] : budget.hostNames) {
    if (text == name) {
      duk_push_heapptr(ctx, key);
      return;
    }
  }
  duk_push_lstring(ctx, name.data(), name.size());
  if (budget.hostNames.size() >= HeapBudget::kHostNames) return;
  keepInHeapStash(ctx, kHostNamesKey, budget.hostNames.size());
  budget.hostNames.emplace_back(std::string(name), duk_get_heapptr(ctx, -1));
}

}  // namespace

JScriptEngine::JScriptEngine(const JScriptOptions& options) {
  pendingNamed_.reserve(kPendingNamedObjects);
  if (options.sharedRealm || options.reusedHeap) {
    realm_ = Realm::forThisThread(options.memoryLimit,
                                  options.sharedRealm ? Realm::Builtins::Frozen : Realm::Builtins::Checked);
    ctx_ = realm_->newThread(this, &realmThread_);
    return;
  }
  budget_ = std::make_unique<HeapBudget>(options.memoryLimit);
  ctx_ = duk_create_heap(HeapBudget::alloc, HeapBudget::realloc, HeapBudget::free, budget_.get(), nullptr);
  if (!ctx_) throw std::bad_alloc();
  budget_->setHeap(ctx_);
  ++heapsMade;
  // The natives find their engine through its global object (hidden from scripts).
  duk_push_global_object(ctx_);
  duk_push_pointer(ctx_, this);
  duk_put_prop_string(ctx_, -2, kEngineKey);
  duk_pop(ctx_);
  budget_->forgetEngine();
  prepareHeap(ctx_);
}

JScriptEngine::~JScriptEngine() {
  // Every COM reference goes now, whenever the values that held them are collected.
  while (held_.next != &held_) {
    HeldReference* held = held_.next;
    held->unlink();
    held->drop();
    if (held->ownedByEngine) delete held;
  }
  if (realm_) {
    realm_->releaseThread(realmThread_, ranOutOfMemory_);
  } else {
    duk_destroy_heap(ctx_);
  }
}

void JScriptEngine::wrapNamedObject(duk_context* ctx, IDispatch* object) {
  if (namedHeldUsed_ == namedHeld_.size()) {
    wrapDispatch(ctx, object, /*untilEngineEnds=*/true);
    return;
  }
  // The record of the reference is the engine's: the engine gives the reference up when it ends,
  // so the wrapper needs no finalizer.
  HeldReference& held = namedHeld_[namedHeldUsed_++];
  held.object = object;
  object->AddRef();
  held.linkAfter(held_);
  wrapWithRecord(ctx, &held);
}

void JScriptEngine::addNamedObject(std::string_view name, IDispatch* object) {
  // Put on the global object with the next ones, in one protected call, before anything else reaches
  // the heap (a host adds several in a row).
  if (pendingNamed_.size() >= kPendingNamedObjects) addPendingNamedObjects();
  pendingNamed_.push_back({std::string(name), object});
}

void JScriptEngine::putPendingNamedObjects(duk_context* ctx) {
  if (pendingNamed_.empty()) return;
  duk_push_global_object(ctx);
  for (const PendingNamedObject& pending : pendingNamed_) {
    pushHostName(ctx, pending.name);
    if (pending.object)
      wrapNamedObject(ctx, pending.object.Get());
    else
      duk_push_null(ctx);
    duk_put_prop(ctx, -3);
  }
  duk_pop(ctx);
}

void JScriptEngine::addPendingNamedObjects() {
  if (pendingNamed_.empty()) return;
  std::string failure;
  bool ok = runProtected(
      ctx_, [&](duk_context* ctx) { putPendingNamedObjects(ctx); }, &failure);
  pendingNamed_.clear();
  if (!ok && setupError_.empty()) setupError_ = failure;
}

void JScriptEngine::putGlobal(std::string_view name, const VARIANT& value) {
  std::string failure;
  bool ok = runProtected(
      ctx_,
      [&](duk_context* ctx) {
        putPendingNamedObjects(ctx);
        duk_push_global_object(ctx);
        pushHostName(ctx, name);
        pushVariant(ctx, value);
        duk_put_prop(ctx, -3);
      },
      &failure);
  pendingNamed_.clear();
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
  if (budget().timedOut() && !budget().exhausted()) {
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
  if (budget().exhausted() || (budget().refused() && ranOutOfMemory())) {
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
      // The error's number (a language error's, or the one a script gave Error): E_FAIL for none.
      if (duk_get_prop_string(ctx_, -1, "number") && duk_is_number(ctx_, -1) && duk_get_int(ctx_, -1) != 0)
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
  std::string wrapped, chosen;
  if (usesConditionalCompilation(code)) {
    chosen = conditionalCompile(code);
    code = chosen;
  }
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
  addPendingNamedObjects();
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
  addPendingNamedObjects();
  if (!setupError_.empty()) {
    setupFailed(sourceName, error);
    return nullptr;
  }
  auto compiled = std::make_shared<CompiledBytecode>(std::string(code), std::string(sourceName));
  compiled->withContext = (context_ != nullptr);
  compiled->serial = ++compiledSerials;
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
  addPendingNamedObjects();
  const auto* bytecode = dynamic_cast<const CompiledBytecode*>(&compiled);
  // Bytecode made for the other setting of the context object would not find its names.
  if (!bytecode || bytecode->bytecode.empty() || bytecode->withContext != (context_ != nullptr) || !setupError_.empty())
    return run(compiled.code(), compiled.sourceName(), error);
  const HeapBudget::RunState outer = budget().startRun(&timeBudget_, &stopCheck_);
  compileOffset_ = -1;
  // On a kept heap the program is loaded once, and each engine runs a closure of it in its own
  // global scope.
  struct Load {
    const CompiledBytecode* compiled;
    void* program;
  } load{bytecode, realm_ ? realm_->keptProgram(bytecode->serial, bytecode->bytecode) : nullptr};
  duk_int_t rc = duk_safe_call(
      ctx_,
      [](duk_context* ctx, void* udata) -> duk_ret_t {
        const auto* l = static_cast<const Load*>(udata);
        if (l->program && qm_duk_push_program_closure(ctx, l->program)) return 1;
        const auto& bytes = l->compiled->bytecode;
        void* buffer = duk_push_fixed_buffer(ctx, bytes.size());
        std::memcpy(buffer, bytes.data(), bytes.size());
        duk_load_function(ctx);
        return 1;
      },
      &load, 0, 1);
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
  addPendingNamedObjects();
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
    com::Variant value;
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
  addPendingNamedObjects();
  com::Variant v;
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

}  // namespace qm::script::detail

namespace qm::script {

std::unique_ptr<ScriptEngine> createJScriptEngine(const JScriptOptions& options) {
  return std::make_unique<detail::JScriptEngine>(options);
}

}  // namespace qm::script
