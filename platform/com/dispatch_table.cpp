// The non-template half of the table dispatcher: name and id look-up, argument preparation
// (positional, named, property-put value, defaults, coercion) and error-info to EXCEPINFO.
#include "platform/com/dispatch_table.h"

#include "platform/com/error_info.h"

#include <string>
#include <unordered_map>

namespace {
char FoldAscii(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char>(c - u'A' + 'a');
  return c < 0x80 ? static_cast<char>(c) : '\x7f';  // no member name holds non-ASCII letters
}

std::string Fold(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A name from a caller: folded; nullopt when it holds a character no member name can hold.
bool FoldWide(LPCOLESTR name, std::string* out) {
  out->clear();
  if (!name) return true;
  for (; *name; ++name) {
    if (*name >= 0x80) return false;
    out->push_back(FoldAscii(*name));
  }
  return true;
}

bool IsMissing(const VARIANT& v) {
  return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND;
}

HRESULT DefaultValue(const DispDefault& def, VARIANT* out) {
  VariantInit(out);
  switch (def.kind) {
    case DispDefault::Kind::Required:
    case DispDefault::Kind::Missing:
      out->vt = VT_ERROR;
      out->scode = DISP_E_PARAMNOTFOUND;
      return S_OK;
    case DispDefault::Kind::Empty:
      return S_OK;
    case DispDefault::Kind::Int:
      if (def.integer >= INT32_MIN && def.integer <= INT32_MAX) {
        out->vt = VT_I4;
        out->lVal = static_cast<LONG>(def.integer);
      } else {
        out->vt = VT_I8;
        out->llVal = def.integer;
      }
      return S_OK;
    case DispDefault::Kind::Real:
      out->vt = VT_R8;
      out->dblVal = def.real;
      return S_OK;
    case DispDefault::Kind::Bool:
      out->vt = VT_BOOL;
      out->boolVal = def.integer ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    case DispDefault::Kind::Text:
      out->bstrVal = SysAllocStringView(def.text);
      if (!out->bstrVal) return E_OUTOFMEMORY;
      out->vt = VT_BSTR;
      return S_OK;
  }
  return E_UNEXPECTED;
}

// Owns the prepared arguments of one call.
struct PreparedArgs {
  VARIANT values[kMaxDispParams];
  VARIANT copies[kMaxDispParams];  // what [in, out] parameters passed by value point at
  std::size_t count = 0;
  PreparedArgs() {
    for (auto& v : values) VariantInit(&v);
    for (auto& v : copies) VariantInit(&v);
  }
  ~PreparedArgs() {
    for (std::size_t i = 0; i < count; ++i) {
      VariantClear(&values[i]);
      VariantClear(&copies[i]);
    }
  }
};
}  // namespace

struct DispatchIndex::Impl {
  std::unordered_map<std::string, DISPID> byName;
  std::unordered_map<DISPID, std::vector<std::size_t>> byId;
};

DispatchIndex::DispatchIndex(std::vector<DispMemberInfo> members)
    : members_(std::move(members)), impl_(std::make_unique<Impl>()) {
  for (std::size_t i = 0; i < members_.size(); ++i) {
    impl_->byName.emplace(Fold(members_[i].name), members_[i].id);
    impl_->byId[members_[i].id].push_back(i);
  }
}

DispatchIndex::~DispatchIndex() = default;

bool DispatchIndex::HasId(DISPID id) const {
  return impl_->byId.count(id) != 0;
}

bool DispatchIndex::HasName(LPCOLESTR name) const {
  std::string folded;
  return FoldWide(name, &folded) && impl_->byName.count(folded) != 0;
}

std::string_view DispatchIndex::NameOf(DISPID id) const {
  auto it = impl_->byId.find(id);
  return it == impl_->byId.end() ? std::string_view() : members_[it->second.front()].name;
}

HRESULT DispatchIndex::GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) const {
  if (!names || !ids) return E_POINTER;
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  if (count == 0) return E_INVALIDARG;
  std::string folded;
  if (!FoldWide(names[0], &folded)) return DISP_E_UNKNOWNNAME;
  auto it = impl_->byName.find(folded);
  if (it == impl_->byName.end()) return DISP_E_UNKNOWNNAME;
  ids[0] = it->second;
  HRESULT hr = S_OK;
  // Parameter names: positions within the first row of that member that declares them.
  const auto& rows = impl_->byId.at(it->second);
  for (UINT n = 1; n < count; ++n) {
    std::string param;
    bool found = false;
    if (FoldWide(names[n], &param)) {
      for (std::size_t r : rows) {
        const DispParamList& list = *members_[r].params;
        for (std::size_t p = 0; p < list.size() && !found; ++p) {
          if (Fold(list[p].name) == param) {
            ids[n] = static_cast<DISPID>(p);
            found = true;
          }
        }
        if (found) break;
      }
    }
    if (!found) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

int DispatchIndex::Find(DISPID id, WORD flags) const {
  auto it = impl_->byId.find(id);
  if (it == impl_->byId.end()) return -1;
  for (std::size_t r : it->second)
    if (members_[r].kind & flags) return static_cast<int>(r);
  return -1;
}

namespace {

constexpr long kNoSource = -1;

// Where each declared parameter's value comes from: an index into rgvarg, or kNoSource. Positional
// argument p (natural order) sits at rgvarg[cArgs - 1 - p]; named ones come first. A put's value is
// the last declared parameter, named DISPID_PROPERTYPUT or passed last.
HRESULT MapArgumentSources(const DispParamList& decl, const DISPPARAMS& params, bool isPut,
                           long (&source)[kMaxDispParams], UINT* argErr) {
  for (auto& s : source) s = kNoSource;
  const UINT positional = params.cArgs - params.cNamedArgs;
  const std::size_t valueSlot = decl.size() - 1;  // the put value, when isPut
  bool valueNamed = false;
  for (UINT n = 0; n < params.cNamedArgs; ++n) {
    DISPID named = params.rgdispidNamedArgs[n];
    if (named == DISPID_PROPERTYPUT && isPut && decl.size() > 0) {
      source[valueSlot] = static_cast<long>(n);
      valueNamed = true;
    } else if (named >= 0 && static_cast<std::size_t>(named) < decl.size() && source[named] == kNoSource) {
      source[named] = static_cast<long>(n);
    } else {
      if (argErr) *argErr = n;
      return DISP_E_PARAMNOTFOUND;
    }
  }
  std::size_t listSlots = decl.size();
  UINT listArgs = positional;
  if (isPut) {
    if (decl.size() == 0) return DISP_E_BADPARAMCOUNT;
    listSlots = decl.size() - 1;
    if (!valueNamed) {
      // Callers that pass the value positionally put it last.
      if (positional == 0) return DISP_E_BADPARAMCOUNT;
      source[valueSlot] = static_cast<long>(params.cNamedArgs);
      listArgs = positional - 1;
    }
  }
  if (listArgs > listSlots) return DISP_E_BADPARAMCOUNT;
  for (UINT p = 0; p < listArgs; ++p) {
    if (source[p] != kNoSource) return DISP_E_BADPARAMCOUNT;
    source[p] = static_cast<long>(params.cArgs - 1 - p);
  }
  return S_OK;
}

// Declared parameter p's value from the argument the caller gave (null when none): the default of an
// optional parameter, a reference for a by-reference VARIANT, else the argument converted to the
// declared type.
HRESULT PrepareArgument(const DispParam& dp, const VARIANT* given, long source, PreparedArgs& prepared, std::size_t p,
                        UINT* argErr) {
  VARIANT* out = &prepared.values[p];
  bool missing = !given;
  if (given) {
    // A by-reference VT_ERROR missing marker counts as missing too.
    if (given->vt == (VT_BYREF | VT_VARIANT) && given->pvarVal)
      missing = IsMissing(*given->pvarVal);
    else
      missing = IsMissing(*given);
  }
  if (missing) {
    if (!dp.Optional()) {
      if (!given) return DISP_E_BADPARAMCOUNT;
      if (argErr) *argErr = static_cast<UINT>(source);
      return DISP_E_PARAMNOTOPTIONAL;
    }
    HRESULT hr = DefaultValue(dp.def, out);
    if (FAILED(hr)) return hr;
    if (dp.def.kind == DispDefault::Kind::Missing || dp.vt == VT_VARIANT || (dp.vt & VT_BYREF)) return S_OK;
    return VariantChangeType(out, out, 0, dp.vt);
  }
  if (dp.vt == (VT_BYREF | VT_VARIANT)) {
    // Only a caller that passed a reference sees the writes; a value passed by value belongs to
    // the caller and is never changed, so the handler works on a copy.
    out->vt = VT_BYREF | VT_VARIANT;
    if (given->vt == (VT_BYREF | VT_VARIANT) && given->pvarVal) {
      out->pvarVal = given->pvarVal;
    } else {
      HRESULT hr = VariantCopyInd(&prepared.copies[p], given);
      if (FAILED(hr)) return hr;
      out->pvarVal = &prepared.copies[p];
    }
    return S_OK;
  }
  HRESULT hr = dp.vt == VT_VARIANT ? VariantCopyInd(out, given) : VariantChangeType(out, given, 0, dp.vt);
  if (FAILED(hr)) {
    if (argErr) *argErr = static_cast<UINT>(source);
    return hr == E_OUTOFMEMORY ? hr : (hr == DISP_E_OVERFLOW ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH);
  }
  return S_OK;
}

// A handler's failure as the caller sees it: with an exception record asked for and error info set,
// the record filled and DISP_E_EXCEPTION; otherwise the handler's own code.
HRESULT ReportFailure(HRESULT hr, EXCEPINFO* excepInfo) {
  if (!excepInfo) return hr;
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) != S_OK || !info) return hr;
  // The caller's record is an out-parameter: filled, never freed (it may hold garbage).
  *excepInfo = EXCEPINFO{};
  info->GetSource(&excepInfo->bstrSource);
  info->GetDescription(&excepInfo->bstrDescription);
  info->GetHelpFile(&excepInfo->bstrHelpFile);
  info->GetHelpContext(&excepInfo->dwHelpContext);
  excepInfo->scode = hr;
  return DISP_E_EXCEPTION;
}

}  // namespace

HRESULT DispatchIndex::Invoke(void* self, Thunk thunk, const void* rows, int row, DISPID id, LCID lcid, WORD flags,
                              DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) const {
  if (row < 0) return DISP_E_MEMBERNOTFOUND;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (!params) params = &none;
  if (params->cArgs < params->cNamedArgs || (params->cArgs && !params->rgvarg) ||
      (params->cNamedArgs && !params->rgdispidNamedArgs))
    return E_INVALIDARG;
  const DispMemberInfo& member = members_[static_cast<std::size_t>(row)];
  const DispParamList& decl = *member.params;
  const bool isPut = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) &&
                     (member.kind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF));

  long source[kMaxDispParams];
  HRESULT hr = MapArgumentSources(decl, *params, isPut, source, argErr);
  if (FAILED(hr)) return hr;
  PreparedArgs prepared;
  prepared.count = decl.size();
  for (std::size_t p = 0; p < decl.size(); ++p) {
    const VARIANT* given = source[p] == kNoSource ? nullptr : &params->rgvarg[source[p]];
    hr = PrepareArgument(decl[p], given, source[p], prepared, p, argErr);
    if (FAILED(hr)) return hr;
  }

  VARIANT localResult;
  VariantInit(&localResult);
  VARIANT* slot = result ? result : &localResult;
  if (result) VariantInit(result);
  DispCall call(id, flags, lcid, std::span<VARIANT>(prepared.values, prepared.count), slot);
  // Error info left by an earlier call must not be taken for this call's.
  SetErrorInfo(0, nullptr);
  hr = thunk(self, rows, static_cast<std::size_t>(row), call);
  VariantClear(&localResult);
  if (SUCCEEDED(hr)) return hr;
  if (result) VariantClear(result);
  return ReportFailure(hr, excepInfo);
}

HRESULT DispCall::SetResult(Variant value) {
  VariantClear(result_);
  value.Detach(result_);
  return S_OK;
}

void ClearExcepInfo(EXCEPINFO* info) {
  if (!info) return;
  SysFreeString(info->bstrSource);
  SysFreeString(info->bstrDescription);
  SysFreeString(info->bstrHelpFile);
  *info = EXCEPINFO{};
}
