// The interpreter's side of the script's own classes: New, Me, members read, called and assigned from
// script code or through IDispatch, and Class_Terminate. The objects' state is vbscript_class.cpp's.
#include "platform/script/vbscript/vbscript_interpreter.h"

namespace qm::script::vb {

int VBScriptEngine::selfMember(const std::string& lname, Frame& f) {
  if (!f.self) return -1;
  int m = f.self->memberIndex(lname, true);
  return m >= 0 && !f.self->decl().members[m].isField ? m : -1;
}

ClassInstance* VBScriptEngine::ownInstance(IDispatch* d) {
  ClassInstance* own = ClassInstance::from(d);
  return own && own->runtime() == this ? own : nullptr;
}

com::Variant VBScriptEngine::newObject(const Expr& e, Frame& f) {
  auto it = classes_.find(e.lname());
  if (it == classes_.end() && e.lname() == "regexp") {
    IDispatch* made = nullptr;
    if (FAILED(createRuntimeObject("VBScript.RegExp", &made)) || !made) raise(kOutOfMemory);
    com::Variant regexp = com::Variant::Dispatch(made);
    made->Release();
    return regexp;
  }
  if (it == classes_.end()) raise(kClassNotDefined, e.name());
  const ClassDecl& decl = *it->second.decl;
  auto* raw = new ClassInstance(it->second.program, decl, link_);
  com::Variant object = com::Variant::Dispatch(raw);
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

com::Variant VBScriptEngine::callMember(ClassInstance& self, int m, WORD flags, const ExprList* args,
                                        std::vector<com::Variant>* values, Frame& f, const VARIANT* putValue) {
  const ClassMember& member = self.decl().members[m];
  std::size_t given = args ? args->size() : values ? values->size() : 0;
  if (member.isField) {
    Slot* slot = self.field(member.lname);
    VARIANT* target = slot->target();
    if (putValue && slot->constant) raise(kIllegalAssignment, member.name);
    if (given == 0) {
      if (!putValue) return com::Variant(*target);
      setVariant(target, com::Variant(deref(*putValue)));
      return {};
    }
    if (!(target->vt & VT_ARRAY) || !args) raise(kTypeMismatch, member.name);
    VARIANT* el = element(target, *args, f, nullptr);
    if (!putValue) return com::Variant(*el);
    setVariant(el, com::Variant(deref(*putValue)));
    return {};
  }
  const Procedure* p = member.method;
  if (putValue) {
    p = (flags & DISPATCH_PROPERTYPUTREF) && member.set ? member.set : member.let ? member.let : member.set;
    if (!p) raise(kWrongArgumentCount, member.name);
    std::vector<com::Variant> all;
    if (values) all = *values;
    if (args)
      for (const auto& a : *args) all.push_back(eval(*a, f));
    all.emplace_back(deref(*putValue));
    return callProcedure(*p, nullptr, &all, &f, &self);
  }
  if (!p) raise(kNoSuchMember, member.name);
  if (args && !args->empty() && p->params.empty()) {
    // `o.Items(0)`: a property without parameters, then its value indexed.
    com::Variant value = callProcedure(*p, nullptr, nullptr, &f, &self);
    if (value->vt & VT_ARRAY) return com::Variant(*element(value.Get(), *args, f, nullptr));
    if (value->vt == VT_DISPATCH)
      return invokeId(value->pdispVal, DISPID_VALUE, member.name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, f);
    raise(kWrongArgumentCount, member.name);
  }
  return args ? callProcedure(*p, args, nullptr, &f, &self) : callProcedure(*p, nullptr, values, &f, &self);
}

HRESULT VBScriptEngine::invokeMember(ClassInstance& self, int m, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* info) {
  UINT count = params ? params->cArgs : 0;
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  if (put && count == 0) return DISP_E_BADPARAMCOUNT;
  std::vector<com::Variant> values;
  for (UINT k = count; k-- > (put ? 1u : 0u);) values.emplace_back(params->rgvarg[k]);
  return fromOutside(result, info, [&](Frame& outside) {
    return callMember(self, m, flags, nullptr, &values, outside, put ? &params->rgvarg[0] : nullptr);
  });
}

HRESULT VBScriptEngine::invokeProcedure(const Procedure& procedure, DISPPARAMS* params, VARIANT* result,
                                        EXCEPINFO* info) {
  std::vector<com::Variant> values;
  for (UINT k = params ? params->cArgs : 0; k-- > 0;) values.emplace_back(params->rgvarg[k]);
  return fromOutside(result, info,
                     [&](Frame& outside) { return callProcedure(procedure, nullptr, &values, &outside); });
}

template <class F>
HRESULT VBScriptEngine::fromOutside(VARIANT* result, EXCEPINFO* info, F&& call) {
  if (result) VariantInit(result);
  try {
    Frame outside;
    com::Variant out = call(outside);
    if (result) out.Detach(result);
    return S_OK;
  } catch (const RuntimeError& e) {
    if (info) {
      *info = {};
      info->scode = e.hr;
      info->bstrSource = com::SysAllocStringUtf8(e.source.empty() ? kRuntimeSource : e.source);
      info->bstrDescription = com::SysAllocStringUtf8(e.description);
    }
    return DISP_E_EXCEPTION;
  } catch (const TimeoutSignal&) {
    return kScriptTimedOut;
  } catch (const AbortSignal&) {
    return E_ABORT;
  }
}

void VBScriptEngine::terminate(ClassInstance& self) noexcept {
  try {
    Frame outside;
    callProcedure(*self.decl().terminate, nullptr, nullptr, &outside, &self);
  } catch (...) {
    // An error in Class_Terminate ends only Class_Terminate, as the language has it.
  }
}

}  // namespace qm::script::vb
