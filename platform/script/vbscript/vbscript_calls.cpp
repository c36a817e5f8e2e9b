// Calls in VBScript: script procedures (ByRef and ByVal arguments, write-back of array elements),
// built-in functions, language functions that need the interpreter, and members of objects reached
// late-bound through IDispatch. Not the script's own classes (vbscript_class_calls.cpp).
#include "platform/script/vbscript/vbscript_interpreter.h"

namespace qm::script::vb {

void VBScriptEngine::collect(const ExprList& exprs, Frame& f, Args& out, bool byRef) {
  std::size_t k = 0;
  for (const auto& a : exprs) {
    com::Variant& value = out[k++];
    if (byRef && a->kind == ExprKind::Ident && !a->parenthesised) {
      if (Slot* slot = findSlot(a->lname(), f)) {
        value->vt = VT_BYREF | VT_VARIANT;
        value->pvarVal = slot->target();
        continue;
      }
    }
    value = eval(*a, f);
  }
}

com::Variant VBScriptEngine::invoke(IDispatch* d, const Expr& member, WORD flags, const ExprList* args, Frame& f,
                                    const VARIANT* putValue) {
  // An object made from a member table is never one of this engine's classes.
  const com::DispatchIndex* table = com::DispatchTableOf(d);
  if (ClassInstance* own = table ? nullptr : ownInstance(d)) {
    int m = own->memberIndex(member.lname(), own == f.self);
    if (m < 0) raise(kNoSuchMember, member.name());
    return callMember(*own, m, flags, args, nullptr, f, putValue);
  }
  DISPID id;
  HRESULT hr = member.named() && member.id ? member.id->dispIds.Find(d, table, std::string_view(member.name()), &id)
                                           : com::GetDispId(d, std::string_view(member.name()), &id);
  if (FAILED(hr)) raiseHr(hr, member.name());
  return invokeId(d, id, member.name(), flags, args, f, putValue);
}

com::Variant VBScriptEngine::invokeId(IDispatch* d, DISPID id, const std::string& name, WORD flags,
                                      const ExprList* args, Frame& f, const VARIANT* putValue) {
  if (!d) raise(kObjectNotSet);
  if (ClassInstance* own = id == DISPID_VALUE ? ownInstance(d) : nullptr; own && own->decl().defaultMember >= 0)
    return callMember(*own, own->decl().defaultMember, flags, args, nullptr, f, putValue);
  Args a((args ? args->size() : 0) + (putValue ? 1 : 0));
  if (args) collect(*args, f, a, !putValue);
  if (putValue) a[a.size() - 1] = com::Variant(deref(*putValue));
  if (aborted()) throw AbortSignal{};
  tick(0);
  com::Variant result;
  EXCEPINFO info{};
  HRESULT hr = com::InvokeDispatch(d, id, flags, a.raw(), putValue ? nullptr : result.Get(), &info);
  if (aborted()) {
    com::ClearExcepInfo(&info);
    throw AbortSignal{};
  }
  if (FAILED(hr) && (memoryReached_ || reached())) {
    // The object stopped because the run must (a RegExp past the run's budget or its memory
    // limit): the run ends with that, not with the object's error.
    com::ClearExcepInfo(&info);
    if (std::exchange(memoryReached_, false)) {
      rearmRunLimits();  // the script may go on after error 7 (On Error Resume Next)
      raise(kOutOfMemory);
    }
    checkLimits(0);
  }
  if (FAILED(hr) && (hr == DISP_E_BADPARAMCOUNT || (putValue && hr == DISP_E_MEMBERNOTFOUND)) && args &&
      !args->empty() && id != DISPID_VALUE) {
    // `Request.Form("f")`, `Response.Cookies("c") = v`: a property without parameters, then its
    // value's default member.
    com::Variant inner;
    EXCEPINFO innerInfo{};
    if (SUCCEEDED(com::InvokeDispatch(d, id, DISPATCH_PROPERTYGET, {}, inner.Get(), &innerInfo)) &&
        inner->vt == VT_DISPATCH && inner->pdispVal) {
      com::ClearExcepInfo(&info);
      return invokeId(inner->pdispVal, DISPID_VALUE, name, flags, args, f, putValue);
    }
    com::ClearExcepInfo(&innerInfo);
  }
  if (FAILED(hr)) {
    RuntimeError err = errorOf(hr, name, &info);
    com::ClearExcepInfo(&info);
    throw err;
  }
  com::ClearExcepInfo(&info);
  return result;
}

com::Variant VBScriptEngine::callValue(const Expr& e, Frame& f) {
  const Expr& callee = *e.left;
  if (callee.kind == ExprKind::Ident) {
    if (Slot* slot = findSlot(callee.lname(), f)) {
      VARIANT* v = slot->target();
      if (v->vt & VT_ARRAY) return com::Variant(*element(v, e.args, f, nullptr));
      if (v->vt == VT_DISPATCH) {
        com::Variant obj(*v);
        return invokeId(obj->pdispVal, DISPID_VALUE, callee.name(), DISPATCH_METHOD | DISPATCH_PROPERTYGET, &e.args, f);
      }
      if (e.args.empty()) return com::Variant(*v);
      // Inside a Function its name is the return value, and with arguments a recursive call.
      if (auto p = procs_.find(callee.lname()); p != procs_.end() && f.proc == p->second)
        return callProcedure(*p->second, &e.args, nullptr, &f);
      raise(kTypeMismatch, callee.name());
    }
    if (int m = selfMember(callee.lname(), f); m >= 0)
      return callMember(*f.self, m, DISPATCH_PROPERTYGET | DISPATCH_METHOD, &e.args, nullptr, f);
    if (auto p = procs_.find(callee.lname()); p != procs_.end()) return callProcedure(*p->second, &e.args, nullptr, &f);
    if (com::Variant out; languageFunction(callee, e.args, f, &out)) return out;
    if (const Builtin* b = findBuiltin(callee.lname())) return callBuiltin(*b, callee, e.args, f);
    if (auto n = named_.find(callee.lname()); n != named_.end()) {
      com::Variant obj = n->second;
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
    com::Variant obj = objectOf(*callee.left, f);
    return invoke(deref(*obj.Get()).pdispVal, callee, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &e.args, f);
  }
  com::Variant target = eval(callee, f);
  VARIANT* v = target.Get();
  if (deref(*v).vt & VT_ARRAY) return com::Variant(*element(v, e.args, f, nullptr));
  if (deref(*v).vt == VT_DISPATCH)
    return invokeId(deref(*v).pdispVal, DISPID_VALUE, "", DISPATCH_METHOD | DISPATCH_PROPERTYGET, &e.args, f);
  raise(kTypeMismatch);
}

com::Variant VBScriptEngine::callBuiltin(const Builtin& b, const Expr& callee, const ExprList& args, Frame& f) {
  int n = static_cast<int>(args.size());
  if (n < b.minArgs || n > b.maxArgs) raise(kWrongArgumentCount, callee.name());
  std::vector<com::Variant> values;
  values.reserve(args.size());
  // The built-ins that only read their arguments get a view of a variable's array or text
  // instead of a copy (which for a large value would take long, and as much memory again).
  const std::string_view name = b.name;
  static constexpr std::string_view kOnlyRead[] = {"ubound",  "lbound", "join",  "filter",  "instr",     "instrrev",
                                                   "replace", "split",  "len",   "lenb",    "left",      "right",
                                                   "mid",     "lcase",  "ucase", "trim",    "ltrim",     "rtrim",
                                                   "asc",     "ascw",   "ascb",  "strcomp", "strreverse"};
  const bool onlyReads = std::find(std::begin(kOnlyRead), std::end(kOnlyRead), name) != std::end(kOnlyRead);
  std::vector<bool> views;
  for (const auto& a : args) {
    Slot* slot = onlyReads && a->kind == ExprKind::Ident && !a->parenthesised ? findSlot(a->lname(), f) : nullptr;
    if (slot && ((slot->target()->vt & VT_ARRAY) || slot->target()->vt == VT_BSTR)) {
      com::Variant view;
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
    if (!views[k] && (values[k]->vt & VT_BYREF)) values[k] = com::Variant(deref(*values[k].Get()));
  com::Variant out = b.fn(host_, values);
  if (out->vt == VT_BSTR && SysStringLen(out->bstrVal) * 2 > options_.memoryLimit) raise(kOutOfMemory);
  checkMemory();
  return out;
}

void VBScriptEngine::callStatement(const Stmt& s, Frame& f) {
  const Expr& t = *s.target;
  if (t.kind == ExprKind::Ident && t.lname() == "randomize" && !findSlot(t.lname(), f)) {
    if (s.args.empty()) {
      host_.random.randomize();
    } else {
      com::Variant seed = eval(*s.args[0], f);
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
      com::Variant obj = objectOf(*t.left, f);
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
      com::Variant obj = objectOf(*t.left->left, f);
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
    com::Variant obj = objectOf(*t.left, f);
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
    if (com::Variant out; languageFunction(t, s.args, f, &out)) return;
    if (const Builtin* b = findBuiltin(t.lname())) {
      callBuiltin(*b, t, s.args, f);
      return;
    }
    com::Variant obj = eval(t, f);
    if (deref(*obj.Get()).vt == VT_DISPATCH) {
      invokeId(deref(*obj.Get()).pdispVal, DISPID_VALUE, t.name(), DISPATCH_METHOD, &s.args, f);
      return;
    }
    raise(kTypeMismatch, t.name());
  }
  com::Variant obj = eval(t, f);
  if (deref(*obj.Get()).vt == VT_DISPATCH) {
    invokeId(deref(*obj.Get()).pdispVal, DISPID_VALUE, "", DISPATCH_METHOD, &s.args, f);
    return;
  }
  raise(kTypeMismatch);
}

bool VBScriptEngine::languageFunction(const Expr& callee, const ExprList& args, Frame& f, com::Variant* out) {
  const std::string& name = callee.lname();
  if (name != "eval" && name != "execute" && name != "executeglobal" && name != "getref") return false;
  if (args.size() != 1) raise(kWrongArgumentCount, callee.name());
  // Code that evaluates itself recurses without calling a procedure: the same stack bound.
  if (stackExhausted(depth_)) raise(kOutOfStack);
  CallDepth nested(depth_);
  com::Variant arg = eval(*args[0], f);
  std::string text = com::Utf16ToUtf8(textOf(deref(*arg.Get())));
  if (name == "getref") {
    auto p = procs_.find(lowerAscii(text));
    if (p == procs_.end()) raise(kInvalidProcedureCall, text);
    auto* ref = new ProcedureRef(*p->second, link_);
    *out = com::Variant::Dispatch(ref);
    ref->Release();
    return true;
  }
  if (name == "eval") {
    Program parsed;
    try {
      parsed = parseExpression(text, &compileProgress_);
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
  // The compiled text counts against the run's memory while the run may use it: for the rest of
  // the run when it brings procedures or classes, else while it runs.
  const auto programBytes = static_cast<long long>(approximateBytes(*program));
  meter_.bytes += programBytes;
  const bool kept = !program->procedures.empty() || !program->classes.empty();
  struct Uncharge {
    com::AllocationMeter& meter;
    long long bytes;
    ~Uncharge() { meter.bytes -= bytes; }
  } uncharge{meter_, kept ? 0 : programBytes};
  checkMemory();
  for (auto& p : program->procedures) procs_[p->lname] = p.get();
  for (auto& c : program->classes) classes_[c->lname] = {c.get(), program};
  if (kept) programs_.push_back(program);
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

com::Variant VBScriptEngine::callProcedure(const Procedure& p, const ExprList* argExprs,
                                           std::vector<com::Variant>* argValues, Frame* caller, ClassInstance* self) {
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
      slot->value = param.byVal ? com::Variant(deref(*(*argValues)[k].Get())) : (*argValues)[k];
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
        com::Variant v = eval(a, *caller);
        slot->value = com::Variant(deref(*v.Get()));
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
  return com::Variant(*result->target());
}

}  // namespace qm::script::vb
