// VBScript statements: blocks, declarations (Dim, ReDim, Erase, Const), conditions, Select Case,
// loops (For, For Each, Do, While), With, Exit and the statement-level error handling of On Error
// Resume Next. Not expressions (vbscript_expressions.cpp) nor calls (vbscript_calls.cpp).
#include "platform/script/vbscript/vbscript_interpreter.h"

namespace qm::script::vb {

Flow VBScriptEngine::exec(const Block& block, Frame& frame) {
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

bool VBScriptEngine::truth(const Expr& e, Frame& f) {
  com::Variant v = eval(e, f);
  const VARIANT& x = deref(*v.Get());
  if (x.vt == VT_BOOL) return x.boolVal != 0;
  if (x.vt == VT_NULL) return false;  // Null in a condition is taken as False
  return boolOf(x);
}

Flow VBScriptEngine::execOne(const Stmt& s, Frame& f) {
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
          ULONG n = com::SafeArrayElementCount(a);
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
      com::Variant v = eval(*s.value, f);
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
      com::Variant subject = eval(*s.target, f);
      for (const CaseClause& c : s.extra().cases) {
        bool match = c.values.empty();
        for (const auto& value : c.values) {
          com::Variant v = eval(*value, f);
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
        std::vector<com::Variant>& objects;
        ~Pop() { objects.pop_back(); }
      } pop{f.withObjects};
      return exec(s.body, f);
    }
    case StmtKind::Nothing:
      return Flow::Normal;
  }
  return Flow::Normal;
}

Flow VBScriptEngine::forLoop(const Stmt& s, Frame& f) {
  com::Variant start = eval(*s.value, f);
  com::Variant limit = eval(*s.extra().limit, f);
  com::Variant step = s.extra().step ? eval(*s.extra().step, f) : com::Variant(static_cast<LONG>(1), VT_I2);
  for (com::Variant* v : {&start, &limit, &step}) {
    const VARIANT& x = deref(*v->Get());
    if (x.vt == VT_NULL || isObject(x)) raise(kTypeMismatch);
    if (x.vt == VT_BSTR || x.vt == VT_EMPTY || x.vt == VT_BOOL) {
      com::Variant n;
      check(VariantChangeType(n.Get(), &x, 0, VT_R8));
      *v = std::move(n);
    }
  }
  com::Variant zero(static_cast<LONG>(0), VT_I2);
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
    com::Variant next;
    check(VarAdd(var, step.Get(), next.Get()));
    setVariant(var, std::move(next));
    tick(s.line);
  }
}

Flow VBScriptEngine::forEach(const Stmt& s, Frame& f) {
  com::Variant collection = eval(*s.value, f);
  const VARIANT& c = deref(*collection.Get());
  auto body = [&](const VARIANT& item) -> bool {
    com::Variant copy;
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
    com::Variant snapshot;
    check(VariantCopy(snapshot.Get(), &c));
    SAFEARRAY* sa = snapshot->parray;
    VARTYPE vt = VT_VARIANT;
    (void)SafeArrayGetVartype(sa, &vt);
    ULONG n = com::SafeArrayElementCount(sa);
    for (ULONG k = 0; k < n; ++k) {
      com::Variant item;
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
  com::Variant enumerator;
  EXCEPINFO info{};
  HRESULT hr = com::InvokeDispatch(c.pdispVal, kDispidNewEnum, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {},
                                   enumerator.Get(), &info);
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
    com::Variant item;
    ULONG fetched = 0;
    if (en->Next(1, item.Get(), &fetched) != S_OK || fetched == 0) break;
    if (!body(*item.Get())) break;
  }
  return pendingFlow_;
}

}  // namespace qm::script::vb
