// VBScript's Err as an object: what `Set e = Err` holds and hosts may call. The engine keeps the
// state (ErrState) and reads and writes it directly for `Err.Member` in its own code; this object
// is the same state seen through IDispatch, so `e.Number` follows every later error of the run.
#include <memory>
#include <string>

#include "platform/com/com.h"
#include "platform/script/vbscript/vbscript_internal.h"

inline constexpr IID IID_IQmVBScriptErr = qm::com::MakeGuid("{3F6A9C12-7B4E-4D58-A1E3-6C0F2B8D9E45}");
struct IQmVBScriptErr : IDispatch {
 protected:
  ~IQmVBScriptErr() = default;
};
QM_INTERFACE_IID(IQmVBScriptErr, IID_IQmVBScriptErr);

namespace qm::script::vb {
namespace {

class ErrObject : public com::ComObject<ErrObject, com::DispatchImpl<ErrObject, IQmVBScriptErr>> {
 public:
  static const com::DispatchTable<ErrObject>& DispatchMembers();
  std::shared_ptr<ErrState> state;
};

HRESULT text(com::DispCall& c, const std::string& value) {
  return c.SetResult(com::Variant::FromUtf8(value));
}

// Raise as a method of the object: the error goes back to the caller as an exception with every
// field the script gave (a VBScript caller takes it into its own Err).
HRESULT raiseFromObject(com::DispCall& c) {
  com::Variant number;
  if (FAILED(VariantChangeType(number.Get(), &c.Arg(0), 0, VT_I4)) || number->lVal == 0)
    return com::SetComError("Microsoft VBScript runtime error", errorText(kInvalidProcedureCall),
                            hresultOf(kInvalidProcedureCall));
  const LONG n = number->lVal;
  const HRESULT hr = n > 0 && n <= 0xFFFF ? hresultOf(n) : static_cast<HRESULT>(n);
  auto textArg = [&c](std::size_t i, std::string fallback) {
    if (c.IsMissing(i)) return fallback;
    com::Variant t;
    if (FAILED(VariantChangeType(t.Get(), &c.Arg(i), 0, VT_BSTR))) return fallback;
    return com::BstrToUtf8(t->bstrVal);
  };
  ICreateErrorInfo* info = nullptr;
  if (FAILED(CreateErrorInfo(&info)) || !info) return hr;
  const std::u16string source = com::Utf8ToUtf16(textArg(1, ""));
  const std::u16string description = com::Utf8ToUtf16(textArg(2, errorText(static_cast<int>(n & 0xFFFF))));
  const std::u16string helpFile = com::Utf8ToUtf16(textArg(3, ""));
  info->SetSource(const_cast<LPOLESTR>(source.c_str()));
  info->SetDescription(const_cast<LPOLESTR>(description.c_str()));
  info->SetHelpFile(const_cast<LPOLESTR>(helpFile.c_str()));
  if (!c.IsMissing(4)) {
    com::Variant context;
    if (SUCCEEDED(VariantChangeType(context.Get(), &c.Arg(4), 0, VT_I4)))
      info->SetHelpContext(static_cast<DWORD>(context->lVal));
  }
  IErrorInfo* error = nullptr;
  if (SUCCEEDED(info->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&error))) && error) {
    SetErrorInfo(0, error);
    error->Release();
  }
  info->Release();
  return hr;
}

const com::DispatchTable<ErrObject>& ErrObject::DispatchMembers() {
  static const com::DispMember<ErrObject> members[] = {
      {"Number",
       DISPID_VALUE,
       DISPATCH_PROPERTYGET,
       {},
       [](ErrObject& e, com::DispCall& c) { return c.SetResult(com::Variant(static_cast<int>(e.state->number))); }},
      {"Number",
       DISPID_VALUE,
       DISPATCH_PROPERTYPUT,
       {{"number", VT_I4}},
       [](ErrObject& e, com::DispCall& c) {
         e.state->number = c.I4(0);
         return S_OK;
       }},
      {"Description",
       1,
       DISPATCH_PROPERTYGET,
       {},
       [](ErrObject& e, com::DispCall& c) { return text(c, e.state->description); }},
      {"Description",
       1,
       DISPATCH_PROPERTYPUT,
       {{"text", VT_BSTR}},
       [](ErrObject& e, com::DispCall& c) {
         e.state->description = com::BstrToUtf8(c.Bstr(0));
         return S_OK;
       }},
      {"Source", 2, DISPATCH_PROPERTYGET, {}, [](ErrObject& e, com::DispCall& c) { return text(c, e.state->source); }},
      {"Source",
       2,
       DISPATCH_PROPERTYPUT,
       {{"text", VT_BSTR}},
       [](ErrObject& e, com::DispCall& c) {
         e.state->source = com::BstrToUtf8(c.Bstr(0));
         return S_OK;
       }},
      {"HelpFile",
       3,
       DISPATCH_PROPERTYGET,
       {},
       [](ErrObject& e, com::DispCall& c) { return text(c, e.state->helpFile); }},
      {"HelpFile",
       3,
       DISPATCH_PROPERTYPUT,
       {{"path", VT_BSTR}},
       [](ErrObject& e, com::DispCall& c) {
         e.state->helpFile = com::BstrToUtf8(c.Bstr(0));
         return S_OK;
       }},
      {"HelpContext",
       4,
       DISPATCH_PROPERTYGET,
       {},
       [](ErrObject& e, com::DispCall& c) {
         return c.SetResult(com::Variant(static_cast<int>(e.state->helpContext)));
       }},
      {"HelpContext",
       4,
       DISPATCH_PROPERTYPUT,
       {{"context", VT_I4}},
       [](ErrObject& e, com::DispCall& c) {
         e.state->helpContext = c.I4(0);
         return S_OK;
       }},
      {"Clear",
       5,
       DISPATCH_METHOD,
       {},
       [](ErrObject& e, com::DispCall&) {
         *e.state = ErrState{};
         return S_OK;
       }},
      {"Raise",
       6,
       DISPATCH_METHOD,
       {{"number", VT_VARIANT},
        {"source", VT_VARIANT, com::DispDefault::Missing()},
        {"description", VT_VARIANT, com::DispDefault::Missing()},
        {"helpfile", VT_VARIANT, com::DispDefault::Missing()},
        {"helpcontext", VT_VARIANT, com::DispDefault::Missing()}},
       [](ErrObject&, com::DispCall& c) { return raiseFromObject(c); }},
  };
  static const com::DispatchTable<ErrObject> table(members);
  return table;
}

}  // namespace

HRESULT createErrObject(std::shared_ptr<ErrState> state, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto e = com::MakeComObject<ErrObject>();
  if (!e) return E_OUTOFMEMORY;
  e->state = std::move(state);
  *out = static_cast<IQmVBScriptErr*>(e.Detach());
  return S_OK;
}

}  // namespace qm::script::vb
