// VBScript: a tree-walking interpreter over the syntax tree of vbscript_ast.h. Values are
// VARIANTs and every operator goes through the Automation functions of variant_arith.h; objects
// are reached late-bound through IDispatch. Not the parser (vbscript_parser.cpp) nor the
// built-in functions (vbscript_builtins.cpp).
//
// Variables live in slots with stable addresses, so a ByRef parameter is a VT_BYREF|VT_VARIANT
// pointing at the caller's slot; an array element passed ByRef is copied in and written back.
// Run-time errors are C++ exceptions (RuntimeError) caught per statement where On Error Resume
// Next is in force; the host's abort and the time limit are other exceptions no handler holds.
//
// This file holds the engine object: making and ending it, running and compiling texts, calling
// its procedures and its globals. The other concerns are listed in vbscript_interpreter.h.
#include "platform/script/vbscript/vbscript_interpreter.h"

namespace qm::script::vb {

VBScriptEngine::VBScriptEngine(const VBScriptOptions& options) : options_(options) {
  link_->runtime = this;
  host_.memoryLimit = options.memoryLimit;
  host_.createObject = [this](std::string_view progId, IDispatch** out) { return createObject(progId, out); };
  // A built-in stopped by the limits names no line: the statement that called it gives its own.
  host_.checkTime = [this] {
    if (limitClock_.due()) checkLimits(0);
  };
}

VBScriptEngine::~VBScriptEngine() {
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

void VBScriptEngine::addNamedObject(std::string_view name, IDispatch* object) {
  named_[lowerAscii(name)] = com::Variant::Dispatch(object);
}

void VBScriptEngine::setContextObject(IDispatch* object) {
  context_ = com::Variant::Dispatch(object);
  contextIds_.clear();
}

void VBScriptEngine::setObjectFactory(std::function<HRESULT(std::string_view, IDispatch**)> factory) {
  factory_ = std::move(factory);
}

RunResult VBScriptEngine::run(std::string_view code, std::string_view sourceName, ScriptError* error) {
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

std::shared_ptr<const CompiledScript> VBScriptEngine::compile(std::string_view code, std::string_view sourceName,
                                                              ScriptError* error) {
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

RunResult VBScriptEngine::runCompiled(const CompiledScript& compiled, ScriptError* error) {
  const auto* parsed = dynamic_cast<const CompiledProgram*>(&compiled);
  if (!parsed || !parsed->program || FAILED(hostValueError_)) return run(compiled.code(), compiled.sourceName(), error);
  return runProgram(parsed->program, compiled.code(), compiled.sourceName(), error);
}

RunResult VBScriptEngine::call(std::string_view name, std::span<const VARIANT> args, VARIANT* result,
                               ScriptError* error) {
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
  std::vector<com::Variant> values;
  for (const VARIANT& a : args) values.emplace_back(a);
  return guarded({}, name, error, [&] {
    com::Variant out = callProcedure(*it->second, nullptr, &values, nullptr);
    if (result) out.Detach(result);
  });
}

HRESULT VBScriptEngine::getGlobal(std::string_view name, VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  auto it = globals_.find(lowerAscii(name));
  if (it == globals_.end()) return S_OK;
  return VariantCopy(value, it->second->target());
}

void VBScriptEngine::putGlobal(std::string_view name, const VARIANT& value) {
  if (bytesOf(deref(value)) > options_.memoryLimit) {
    hostValueError_ = E_OUTOFMEMORY;  // the next run fails with error 7 instead
    return;
  }
  com::Variant copy;
  if (const HRESULT hr = VariantCopyInd(copy.Get(), &value); FAILED(hr)) {
    hostValueError_ = hr;  // the next run fails with the copy's error instead of finding it Empty
    return;
  }
  std::unique_ptr<Slot>& slot = globals_[lowerAscii(name)];
  if (!slot) slot = std::make_unique<Slot>();
  setVariant(slot->target(), std::move(copy));
}

RunResult VBScriptEngine::runProgram(std::shared_ptr<const Program> program, std::string_view code,
                                     std::string_view sourceName, ScriptError* error) {
  return guarded(code, sourceName, error, [&] { execProgram(std::move(program)); });
}

void VBScriptEngine::execProgram(std::shared_ptr<const Program> program) {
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

template <class F>
RunResult VBScriptEngine::guarded(std::string_view code, std::string_view sourceName, ScriptError* error, F&& body) {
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

}  // namespace qm::script::vb

namespace qm::script {

std::unique_ptr<ScriptEngine> createVBScriptEngine(const VBScriptOptions& options) {
  return std::make_unique<vb::VBScriptEngine>(options);
}

}  // namespace qm::script
