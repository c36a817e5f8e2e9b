// Run-time errors in VBScript: where an error happened, a failed COM call as a run-time error, the
// compile error's report, and the Err object's state and members as the interpreter keeps them.
// The Err object's COM side is vbscript_err.cpp.
#include "platform/script/vbscript/vbscript_interpreter.h"

namespace qm::script::vb {

void VBScriptEngine::reportCompileError(const CompileError& e, std::string_view code, std::string_view sourceName,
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

void VBScriptEngine::locate(RuntimeError& e, const Stmt& s) {
  if (e.line == 0) {
    e.line = s.line;
    e.column = s.column;
  }
}

void VBScriptEngine::setErr(const RuntimeError& e) {
  err_->number = e.hr == hresultOf(e.number) ? e.number : static_cast<LONG>(e.hr);
  err_->description = e.description;
  err_->source = e.source.empty() ? "Microsoft VBScript runtime error" : e.source;
  err_->helpFile = e.helpFile;
  err_->helpContext = e.helpContext;
}

com::Variant VBScriptEngine::errObject() {
  IDispatch* d = nullptr;
  check(createErrObject(err_, &d));
  com::Variant out = com::Variant::Dispatch(d);
  d->Release();
  return out;
}

RuntimeError VBScriptEngine::errorOf(HRESULT hr, const std::string& name, const EXCEPINFO* info) {
  try {
    raiseHr(hr, name, info);
  } catch (RuntimeError& e) {
    return e;
  }
  return {};
}

com::Variant VBScriptEngine::errMember(const Expr& member, const ExprList& args, Frame& f) {
  if (member.lname() == "number") return com::Variant(static_cast<int>(err_->number));
  if (member.lname() == "description") return com::Variant::FromUtf8(err_->description);
  if (member.lname() == "source") return com::Variant::FromUtf8(err_->source);
  if (member.lname() == "helpfile") return com::Variant::FromUtf8(err_->helpFile);
  if (member.lname() == "helpcontext") return com::Variant(static_cast<int>(err_->helpContext));
  if (member.lname() == "clear") {
    clearErr();
    return {};
  }
  if (member.lname() == "raise") {
    if (args.empty() || args.size() > 5) raise(kWrongArgumentCount, "Raise");
    com::Variant number = eval(*args[0], f);
    RuntimeError e;
    e.number = longOf(deref(*number.Get()));
    if (e.number == 0) raise(kInvalidProcedureCall, "Raise");
    e.hr = e.number > 0 && e.number <= 0xFFFF ? hresultOf(e.number) : static_cast<HRESULT>(e.number);
    if (args.size() > 1 && args[1]->kind != ExprKind::Missing) {
      com::Variant s = eval(*args[1], f);
      e.source = com::Utf16ToUtf8(textOf(deref(*s.Get())));
    }
    if (args.size() > 2 && args[2]->kind != ExprKind::Missing) {
      com::Variant d = eval(*args[2], f);
      e.description = com::Utf16ToUtf8(textOf(deref(*d.Get())));
    } else {
      e.description = errorText(e.number);
    }
    if (args.size() > 3 && args[3]->kind != ExprKind::Missing) {
      com::Variant h = eval(*args[3], f);
      e.helpFile = com::Utf16ToUtf8(textOf(deref(*h.Get())));
    }
    if (args.size() > 4 && args[4]->kind != ExprKind::Missing) {
      com::Variant h = eval(*args[4], f);
      e.helpContext = longOf(deref(*h.Get()));
    }
    throw e;
  }
  raise(kNoSuchMember, "Err." + member.name());
}

void VBScriptEngine::putErrMember(const Expr& member, const VARIANT& value) {
  const VARIANT& v = deref(value);
  if (member.lname() == "number")
    err_->number = longOf(v);
  else if (member.lname() == "helpcontext")
    err_->helpContext = longOf(v);
  else if (member.lname() == "description")
    err_->description = com::Utf16ToUtf8(textOf(v));
  else if (member.lname() == "source")
    err_->source = com::Utf16ToUtf8(textOf(v));
  else if (member.lname() == "helpfile")
    err_->helpFile = com::Utf16ToUtf8(textOf(v));
  else
    raise(kNoSuchMember, "Err." + member.name());
}

}  // namespace qm::script::vb
