// VBScript expressions: names (variables, the context object's members), operators through the
// Automation functions of variant_arith.h, object identity, default values and assignment (Let and
// Set). Not calls (vbscript_calls.cpp).
#include <charconv>
#include <cstring>
#include <span>
#include <vector>

#include "platform/script/vbscript/vbscript_interpreter.h"

namespace qm::script::vb {

Slot* VBScriptEngine::findSlot(const std::string& lname, Frame& f) {
  if (f.proc) {
    auto it = f.locals.find(lname);
    if (it != f.locals.end()) return it->second.get();
  }
  if (f.self)
    if (Slot* field = f.self->field(lname)) return field;
  auto it = globals_.find(lname);
  return it == globals_.end() ? nullptr : it->second.get();
}

Slot* VBScriptEngine::declare(const std::string& lname, Frame& f) {
  Vars& vars = f.proc ? f.locals : globals_;
  std::unique_ptr<Slot>& slot = vars[lname];
  if (!slot) slot = std::make_unique<Slot>();
  return slot.get();
}

DISPID VBScriptEngine::contextId(const Expr& e) {
  if (context_.IsEmpty() || !context_->pdispVal) return DISPID_UNKNOWN;
  auto it = contextIds_.find(e.lname());
  if (it != contextIds_.end()) return it->second;
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(com::GetDispId(context_->pdispVal, std::string_view(e.name()), &id))) id = DISPID_UNKNOWN;
  contextIds_[e.lname()] = id;
  return id;
}

VARIANT* VBScriptEngine::reference(const Expr& e, Frame& f) {
  if (e.kind != ExprKind::Ident) raise(kIllegalAssignment);
  if (Slot* slot = findSlot(e.lname(), f)) {
    if (slot->constant) raise(kIllegalAssignment, e.name());
    return slot->target();
  }
  if (optionExplicit_) raise(kUndefinedVariable, e.name());
  return declare(e.lname(), f)->target();
}

com::Variant VBScriptEngine::eval(const Expr& e, Frame& f) {
  switch (e.kind) {
    case ExprKind::Literal:
      return e.value();
    case ExprKind::Missing:
      return com::Variant::Missing();
    case ExprKind::Me:
      if (!f.self) raise(kObjectRequired, "Me");
      return com::Variant::Dispatch(f.self);
    case ExprKind::WithObject:
      if (f.withObjects.empty()) raise(kObjectRequired);
      return f.withObjects.back();
    case ExprKind::New:
      return newObject(e, f);
    case ExprKind::Ident:
      return identValue(e, f);
    case ExprKind::Member: {
      // A chain of members (a.b.c...) reaches its object through its left one: a level of the
      // stack each, so a chain of any length ends with an error at the stack's floor.
      if (stackExhausted(depth_)) raise(kOutOfStack);
      if (isErr(*e.left, f)) return errMember(e, {}, f);
      com::Variant obj = objectOf(*e.left, f);
      return invoke(deref(*obj.Get()).pdispVal, e, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, f);
    }
    case ExprKind::Call:
      if (stackExhausted(depth_)) raise(kOutOfStack);
      return callValue(e, f);
    case ExprKind::Unary: {
      if (stackExhausted(depth_)) raise(kOutOfStack);
      com::Variant v = eval(*e.left, f);
      com::Variant r;
      check(e.op == Op::Neg ? VarNeg(v.Get(), r.Get()) : VarNot(v.Get(), r.Get()));
      return r;
    }
    case ExprKind::Binary:
      return binary(e, f);
  }
  return {};
}

// An operator's operands are evaluated left to right. A run of operators leans left in the tree
// (a + b + c is (a + b) + c, and a text of 100,000 terms makes a run that long): its left
// operands are walked in a loop, so no run takes a level of the stack per operator, and a run
// of & joins its texts once instead of copying the growing text at each step.
com::Variant VBScriptEngine::binary(const Expr& e, Frame& f) {
  if (e.left->kind != ExprKind::Binary) {
    com::Variant l = eval(*e.left, f);
    com::Variant r = eval(*e.right, f);
    return apply(e.op, l, r);
  }
  // The run's operators, the last applied first: on the stack for a short run.
  std::size_t length = 0;
  const Expr* leaf = &e;
  for (; leaf->kind == ExprKind::Binary; leaf = leaf->left) ++length;
  FewOrMany<const Expr*, 16> operators(length);
  const std::span<const Expr*> run(operators.data(), length);
  std::size_t at = 0;
  for (const Expr* op = &e; op != leaf; op = op->left) run[at++] = op;
  com::Variant acc = eval(*leaf, f);
  for (std::size_t k = run.size(); k-- > 0;) {
    const Op op = run[k]->op;
    if ((op == Op::Cat || (op == Op::Add && deref(*acc.Get()).vt == VT_BSTR)) && k > 0 && run[k - 1]->op == op) {
      std::size_t last = k;
      while (last > 0 && run[last - 1]->op == op) --last;
      acc = op == Op::Cat ? joinTexts(std::move(acc), run.data() + last, k - last + 1, f)
                          : addTexts(std::move(acc), run.data() + last, k - last + 1, f);
      k = last;
      continue;
    }
    com::Variant r = eval(*run[k]->right, f);
    acc = apply(run[k]->op, acc, r);
    if (limitClock_.due()) checkLimits(0);
  }
  return acc;
}

namespace {

// Bytes of text joined one piece after another: on the stack while they are few, then on the heap.
class JoinedBytes {
 public:
  void append(const void* data, std::size_t n) {
    if (!isSpilled_ && fewUsed_ + n <= sizeof few_) {
      if (n) std::memcpy(few_ + fewUsed_, data, n);
      fewUsed_ += n;
      return;
    }
    if (!isSpilled_) spilled_.assign(few_, fewUsed_), isSpilled_ = true;
    spilled_.append(static_cast<const char*>(data), n);
  }
  void appendText(BSTR text) {
    if (text) append(text, SysStringByteLen(text));
  }
  std::size_t size() const { return isSpilled_ ? spilled_.size() : fewUsed_; }
  // The bytes as a text value (null when there is no memory for it); the buffer is empty after.
  BSTR take() {
    BSTR joined = SysAllocStringByteLen(isSpilled_ ? spilled_.data() : few_, static_cast<UINT>(size()));
    spilled_ = std::string();
    isSpilled_ = false;
    fewUsed_ = 0;
    return joined;
  }

 private:
  char few_[256];
  std::size_t fewUsed_ = 0;
  std::string spilled_;
  bool isSpilled_ = false;
};

com::Variant adoptText(BSTR text) {
  VARIANT out;
  VariantInit(&out);
  out.vt = VT_BSTR;
  out.bstrVal = text;
  return com::Variant::Adopt(&out);
}

}  // namespace

// The value of a run's operand, read where it is when that is safe: a literal, or a variable's
// value other than an object (whose default value may run code that changes the variable); else
// evaluated into `held`.
const VARIANT& VBScriptEngine::operandValue(const Expr& operand, Frame& f, com::Variant& held) {
  if (operand.kind == ExprKind::Literal) return *operand.value().Get();
  if (operand.kind == ExprKind::Ident)
    if (Slot* slot = findSlot(operand.lname(), f); slot && !isObject(deref(*slot->target()))) return *slot->target();
  held = eval(operand, f);
  return *held.Get();
}

// first & ops[count - 1]->right & ... & ops[0]->right, as the pairwise operator gives it: Null
// only when every operand is Null, else the texts of the others one after the other. Each
// operand is written into one buffer as it comes (a text by its bytes, so byte strings of an odd
// length join as they are), and the result is made once.
com::Variant VBScriptEngine::joinTexts(com::Variant first, const Expr* const* ops, std::size_t count, Frame& f) {
  JoinedBytes joined;
  const auto append = [&](const void* data, std::size_t n) { joined.append(data, n); };
  bool allNull = true;
  std::u16string units;  // a Double's or a Single's text on its way into the joined bytes
  const auto add = [&](const VARIANT& operand) {
    const VARIANT& x = deref(operand);
    if (x.vt == VT_NULL) return;
    allNull = false;
    switch (x.vt) {
      case VT_EMPTY:
        break;
      case VT_BSTR:
        if (x.bstrVal) append(x.bstrVal, SysStringByteLen(x.bstrVal));
        break;
      case VT_BOOL: {
        const std::u16string_view word = x.boolVal ? u"True" : u"False";
        append(word.data(), word.size() * sizeof(char16_t));
        break;
      }
      case VT_UI1:
      case VT_I2:
      case VT_I4: {
        const long n = x.vt == VT_UI1 ? x.bVal : x.vt == VT_I2 ? x.iVal : x.lVal;
        char digits[16];
        const auto written = std::to_chars(digits, digits + sizeof digits, n);
        char16_t wide[16];
        std::size_t k = 0;
        for (const char* c = digits; c != written.ptr; ++c) wide[k++] = static_cast<char16_t>(*c);
        append(wide, k * sizeof(char16_t));
        break;
      }
      case VT_R4:
      case VT_R8:
        units.clear();
        appendFloatingText(units, x);
        append(units.data(), units.size() * sizeof(char16_t));
        break;
      default: {  // a date, a currency, an object's default value, ... as the operator writes it
        com::Variant text;
        com::Variant empty{u""};
        check(VarCat(&operand, empty.Get(), text.Get()));
        append(text->bstrVal, SysStringByteLen(text->bstrVal));
        break;
      }
    }
    if (joined.size() > options_.memoryLimit) raise(kOutOfMemory);
    if (limitClock_.due()) checkLimits(0);
  };
  add(*first.Get());
  VariantClear(first.Get());  // its text is in the joined bytes now
  for (std::size_t k = count; k-- > 0;) {
    com::Variant held;
    add(operandValue(*ops[k]->right, f, held));
  }
  if (allNull) return com::Variant::Null();
  BSTR text = joined.take();
  if (!text) raise(kOutOfMemory);
  com::Variant result = adoptText(text);
  checkMemory();
  return result;
}

// first + ops[count - 1]->right + ... + ops[0]->right, `first` a text, as the pairwise operator
// gives it: while the value so far is a text and the next operand a text or Empty, the operator
// joins them, so those are written into one buffer as they come; any other operand (a number, a
// date, Null, an object) takes the value so far made into a text to the operator as it is.
com::Variant VBScriptEngine::addTexts(com::Variant first, const Expr* const* ops, std::size_t count, Frame& f) {
  JoinedBytes joined;
  bool inBuffer = true;  // the value so far is the text in `joined`, else `acc`
  com::Variant acc;
  joined.appendText(deref(*first.Get()).bstrVal);
  VariantClear(first.Get());
  for (std::size_t k = count; k-- > 0;) {
    com::Variant held;
    const VARIANT& operand = operandValue(*ops[k]->right, f, held);
    const VARTYPE vt = deref(operand).vt;
    if (inBuffer && (vt == VT_BSTR || vt == VT_EMPTY)) {
      if (vt == VT_BSTR) joined.appendText(deref(operand).bstrVal);
      if (joined.size() > options_.memoryLimit) raise(kOutOfMemory);
    } else {
      if (inBuffer) {
        BSTR text = joined.take();
        if (!text) raise(kOutOfMemory);
        acc = adoptText(text);
        inBuffer = false;
      }
      com::Variant right(operand);
      acc = apply(Op::Add, acc, right);
      if (k > 0 && deref(*acc.Get()).vt == VT_BSTR) {
        joined.appendText(deref(*acc.Get()).bstrVal);
        acc = com::Variant();
        inBuffer = true;
      }
    }
    if (limitClock_.due()) checkLimits(0);
  }
  if (!inBuffer) return acc;
  BSTR text = joined.take();
  if (!text) raise(kOutOfMemory);
  com::Variant result = adoptText(text);
  checkMemory();
  return result;
}

com::Variant VBScriptEngine::apply(Op op, com::Variant& l, com::Variant& r) {
  if (op == Op::Is) {
    const VARIANT& a = deref(*l.Get());
    const VARIANT& b = deref(*r.Get());
    if (!isObject(a) || !isObject(b)) raise(kObjectRequired);
    return com::Variant(identity(a.punkVal) == identity(b.punkVal));
  }
  com::Variant out;
  VARIANT* a = l.Get();
  VARIANT* b = r.Get();
  switch (op) {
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
      com::Variant aText, bText;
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
      if (c == VARCMP_NULL) return com::Variant::Null();
      bool v = op == Op::Eq   ? c == VARCMP_EQ
               : op == Op::Ne ? c != VARCMP_EQ
               : op == Op::Lt ? c == VARCMP_LT
               : op == Op::Gt ? c == VARCMP_GT
               : op == Op::Le ? c != VARCMP_GT
                              : c != VARCMP_LT;
      return com::Variant(v);
    }
    default:
      break;
  }
  if (out->vt == VT_BSTR && SysStringLen(out->bstrVal) * 2 > options_.memoryLimit) raise(kOutOfMemory);
  checkMemory();
  return out;
}

HRESULT VBScriptEngine::compare(const com::Variant& l, const com::Variant& r) {
  const VARIANT& a = deref(*l.Get());
  const VARIANT& b = deref(*r.Get());
  if ((isObject(a) && !a.punkVal) || (isObject(b) && !b.punkVal)) raise(kObjectNotSet);
  HRESULT c = VarCmp(&a, &b, LOCALE_SYSTEM_DEFAULT, 0);
  if (FAILED(c)) raiseHr(c);
  return c;
}

IUnknown* VBScriptEngine::identity(IUnknown* p) {
  if (!p) return nullptr;
  IUnknown* id = nullptr;
  if (FAILED(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&id))) || !id) return p;
  id->Release();  // the object lives on through `p`
  return id;
}

com::Variant VBScriptEngine::objectOf(const Expr& e, Frame& f) {
  // A variable that holds an object: a reference of its own to the object, not a copy of the
  // variable's value made through the general rules.
  if (e.kind == ExprKind::Ident)
    if (Slot* slot = findSlot(e.lname(), f)) {
      const VARIANT& held = deref(*slot->target());
      if (held.vt == VT_DISPATCH && held.pdispVal) return com::Variant::Dispatch(held.pdispVal);
    }
  com::Variant v = eval(e, f);
  const VARIANT& x = deref(*v.Get());
  if (x.vt != VT_DISPATCH) {
    if (x.vt == VT_UNKNOWN && x.punkVal) {
      IDispatch* d = nullptr;
      if (SUCCEEDED(x.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))) && d) {
        com::Variant out = com::Variant::Dispatch(d);
        d->Release();
        return out;
      }
    }
    raise(kObjectRequired, e.kind == ExprKind::Ident ? e.name() : std::string());
  }
  if (!x.pdispVal) raise(kObjectNotSet);
  return v;
}

com::Variant VBScriptEngine::identValue(const Expr& e, Frame& f) {
  if (Slot* slot = findSlot(e.lname(), f)) return com::Variant(*slot->target());
  if (int m = selfMember(e.lname(), f); m >= 0)
    return callMember(*f.self, m, DISPATCH_PROPERTYGET | DISPATCH_METHOD, nullptr, nullptr, f);
  if (auto p = procs_.find(e.lname()); p != procs_.end()) return callProcedure(*p->second, nullptr, nullptr, &f);
  std::atomic<bool>* notBuiltIn = e.named() && e.id ? &e.id->notBuiltIn.known : nullptr;
  if (!notBuiltIn || !notBuiltIn->load(std::memory_order_relaxed)) {
    com::Variant constant;
    if (findConstant(e.lname(), &constant)) return constant;
    if (e.lname() == "err") return com::Variant(static_cast<int>(err_->number));
    if (const Builtin* b = findBuiltin(e.lname())) {
      if (b->minArgs > 0) raise(kWrongArgumentCount, e.name());
      std::vector<com::Variant> none;
      return b->fn(host_, none);
    }
    if (notBuiltIn) notBuiltIn->store(true, std::memory_order_relaxed);
  }
  if (auto n = named_.find(e.lname()); n != named_.end()) return n->second;
  DISPID id = contextId(e);
  if (id != DISPID_UNKNOWN)
    return invokeId(context_->pdispVal, id, e.name(), DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, f);
  if (optionExplicit_) raise(kUndefinedVariable, e.name());
  return {};
}

void VBScriptEngine::assign(const Expr& target, const Expr* valueExpr, const VARIANT* given, bool isSet, Frame& f) {
  com::Variant value;
  if (valueExpr && isSet && isErr(*valueExpr, f))
    value = errObject();
  else if (valueExpr)
    value = eval(*valueExpr, f);
  else
    value = com::Variant(*given);
  VARIANT* v = value.Get();
  if (v->vt & VT_BYREF) value = com::Variant(deref(*v));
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
        invokeId(context_->pdispVal, id, target.name(), isSet ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, nullptr,
                 f, value.Get());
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
      com::Variant obj = objectOf(*target.left, f);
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
            com::Variant obj(*var);
            invokeId(obj->pdispVal, DISPID_VALUE, callee.name(), isSet ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT,
                     &target.args, f, value.Get());
            return;
          }
          raise(kTypeMismatch, callee.name());
        }
        if (auto n = named_.find(callee.lname()); n != named_.end()) {
          com::Variant obj = n->second;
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
        com::Variant obj = objectOf(*callee.left, f);
        invoke(deref(*obj.Get()).pdispVal, callee, isSet ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, &target.args,
               f, value.Get());
        return;
      }
      com::Variant obj = objectOf(callee, f);
      invokeId(deref(*obj.Get()).pdispVal, DISPID_VALUE, "", isSet ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT,
               &target.args, f, value.Get());
      return;
    }
    default:
      raise(kIllegalAssignment);
  }
}

com::Variant VBScriptEngine::defaultValue(const com::Variant& object) {
  const VARIANT& o = deref(*object.Get());
  if (!o.punkVal) raise(kObjectNotSet);
  IDispatch* d = o.vt == VT_DISPATCH ? o.pdispVal : nullptr;
  if (!d) raise(kNoSuchMember);
  com::Variant out;
  EXCEPINFO info{};
  HRESULT hr = com::InvokeDispatch(d, DISPID_VALUE, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, out.Get(), &info);
  if (FAILED(hr)) {
    RuntimeError err = errorOf(hr == DISP_E_MEMBERNOTFOUND ? DISP_E_MEMBERNOTFOUND : hr, "", &info);
    com::ClearExcepInfo(&info);
    throw err;
  }
  return out;
}

}  // namespace qm::script::vb
