// A table-driven IDispatch any class can use. The class lists its members once (name, DISPID,
// call kind, parameters with types and defaults, handler); the table answers GetIDsOfNames
// (case-insensitive ASCII) and Invoke: it matches the call flags, takes the property-put value
// from the named DISPID_PROPERTYPUT argument, fills omitted optional arguments, coerces each
// argument to its declared type, and turns a failing handler's error info into EXCEPINFO.
// Names and ids the table does not hold go to two virtual hooks (dynamic members).
//
//   class Toy : public ComObject<Toy, DispatchImpl<Toy, IToy>> {
//   public:
//       static const DispatchTable<Toy>& DispatchMembers();
//   };
//   const DispatchTable<Toy>& Toy::DispatchMembers() {   // in the .cpp: Toy is complete here
//       static const DispMember<Toy> members[] = {
//           {"Add", 1, DISPATCH_METHOD, {{"a", VT_I4}, {"b", VT_I4, DispDefault::Int(1)}},
//            [](Toy& self, DispCall& call) { return call.SetResult(Variant(call.I4(0) + call.I4(1))); }},
//           {"Name", 2, DISPATCH_PROPERTYGET, {}, ...},
//           {"Name", 2, DISPATCH_PROPERTYPUT, {{"value", VT_BSTR}}, ...},
//       };
//       static const DispatchTable<Toy> table(members);
//       return table;
//   }
#pragma once

#include "platform/com/variant/dispatch.h"
#include "platform/com/variant/variant.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace qm::com {

// The value an omitted optional argument takes.
struct DispDefault {
  enum class Kind : std::uint8_t { Required, Missing, Empty, Int, Real, Bool, Text };
  Kind kind = Kind::Required;
  LONGLONG integer = 0;
  double real = 0;
  std::u16string_view text;

  static constexpr DispDefault Required() { return {}; }
  // The handler sees VT_ERROR DISP_E_PARAMNOTFOUND (call.IsMissing(i)); no coercion applies.
  static constexpr DispDefault Missing() { return {Kind::Missing, 0, 0, {}}; }
  static constexpr DispDefault Empty() { return {Kind::Empty, 0, 0, {}}; }
  static constexpr DispDefault Int(LONGLONG v) { return {Kind::Int, v, 0, {}}; }
  static constexpr DispDefault Real(double v) { return {Kind::Real, 0, v, {}}; }
  static constexpr DispDefault Bool(bool v) { return {Kind::Bool, v ? 1 : 0, 0, {}}; }
  static constexpr DispDefault Text(std::u16string_view v) { return {Kind::Text, 0, 0, v}; }
};

struct DispParam {
  std::string_view name;
  // The type the argument is coerced to. VT_VARIANT takes a copy as given (references read
  // through); VT_BYREF|VT_VARIANT hands the handler the caller's own VARIANT (call.Ref(i)) for
  // [in, out] parameters.
  VARTYPE vt = VT_VARIANT;
  DispDefault def{};  // Required unless given
  constexpr bool Optional() const { return def.kind != DispDefault::Kind::Required; }
};

constexpr std::size_t kMaxDispParams = 12;

// A member's parameter list in declaration order (for a property put, the value comes last).
class DispParamList {
 public:
  constexpr DispParamList() = default;
  constexpr DispParamList(std::initializer_list<DispParam> params) {
    for (const DispParam& p : params) {
      if (count_ == kMaxDispParams) throw "too many parameters for one member";
      params_[count_++] = p;
    }
  }
  constexpr std::size_t size() const { return count_; }
  constexpr const DispParam& operator[](std::size_t i) const { return params_[i]; }
  constexpr const DispParam* begin() const { return params_.data(); }
  constexpr const DispParam* end() const { return params_.data() + count_; }

 private:
  std::array<DispParam, kMaxDispParams> params_{};
  std::size_t count_ = 0;
};

// One call in progress as a handler sees it: the arguments in declaration order, already
// coerced, with defaults filled; the result slot (never null; discarded when the caller gave
// none). An argument is read, never freed or replaced: one the caller passed in the declared type
// is the caller's own value (the handler takes a copy of what it keeps).
class DispCall {
 public:
  DispCall(DISPID id, WORD flags, LCID lcid, std::span<VARIANT> args, VARIANT* result)
      : id_(id), flags_(flags), lcid_(lcid), args_(args), result_(result) {}

  DISPID Id() const { return id_; }
  WORD Flags() const { return flags_; }
  LCID Lcid() const { return lcid_; }
  std::size_t ArgCount() const { return args_.size(); }
  VARIANT& Arg(std::size_t i) { return args_[i]; }
  bool IsMissing(std::size_t i) const { return args_[i].vt == VT_ERROR && args_[i].scode == DISP_E_PARAMNOTFOUND; }
  // Typed reads of arguments declared with that type.
  LONG I4(std::size_t i) const { return args_[i].lVal; }
  double R8(std::size_t i) const { return args_[i].dblVal; }
  bool Bool(std::size_t i) const { return args_[i].boolVal != VARIANT_FALSE; }
  BSTR Bstr(std::size_t i) const { return args_[i].bstrVal; }
  IDispatch* Dispatch(std::size_t i) const { return args_[i].pdispVal; }
  IUnknown* Unknown(std::size_t i) const { return args_[i].punkVal; }
  // The caller's VARIANT behind a VT_BYREF|VT_VARIANT parameter (null when it was omitted).
  VARIANT* Ref(std::size_t i) const { return args_[i].vt == (VT_BYREF | VT_VARIANT) ? args_[i].pvarVal : nullptr; }

  VARIANT* Result() { return result_; }
  // Moves value into the result slot; returns S_OK.
  [[nodiscard]] HRESULT SetResult(Variant value);

 private:
  DISPID id_;
  WORD flags_;
  LCID lcid_;
  std::span<VARIANT> args_;
  VARIANT* result_;
};

// One table row. `kind` is one of DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT,
// DISPATCH_PROPERTYPUTREF (or a combination); a property's get and put are two rows with the same
// name and id. A call with DISPATCH_METHOD|DISPATCH_PROPERTYGET matches either kind.
template <class T>
struct DispMember {
  std::string_view name;
  DISPID id;
  WORD kind;
  DispParamList params;
  HRESULT (*handler)(T& self, DispCall& call);
};

// The non-template part of the dispatcher: name and id index, argument preparation.
struct DispMemberInfo {
  std::string_view name;
  DISPID id;
  WORD kind;
  const DispParamList* params;
};

// What Invoke answers for a member that failed with `hr`: DISP_E_EXCEPTION with `excepInfo` filled from
// the thread's error info when the caller gave a record and the member set error info, else `hr`. For
// objects that call a member straight from their own Invoke, as the table does.
[[nodiscard]] HRESULT DispatchFailure(HRESULT hr, EXCEPINFO* excepInfo);

class DispatchIndex {
 public:
  explicit DispatchIndex(std::vector<DispMemberInfo> members);
  ~DispatchIndex();
  DispatchIndex(const DispatchIndex&) = delete;
  DispatchIndex& operator=(const DispatchIndex&) = delete;

  // rgszNames[0] is the member, further names its parameters (answered with their 0-based
  // positions). DISP_E_UNKNOWNNAME when any name is unknown (its id is DISPID_UNKNOWN).
  [[nodiscard]] HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) const;
  bool HasId(DISPID id) const;
  bool HasName(LPCOLESTR name) const;
  // The row for id and flags, or -1 (DISP_E_MEMBERNOTFOUND).
  int Find(DISPID id, WORD flags) const;
  // The lower-case-folded name of the row with that id (or empty).
  std::string_view NameOf(DISPID id) const;
  // A number no other index of the process has, before or after (never 0): what remembers an id
  // found here tells the index it came from by this, even once that index is gone.
  std::uint32_t Serial() const { return serial_; }

  // Runs a call: prepares the arguments of row `row` from params (DISP_E_BADPARAMCOUNT,
  // DISP_E_PARAMNOTOPTIONAL, DISP_E_TYPEMISMATCH with *argErr, DISP_E_NONAMEDARGS ...), calls
  // `thunk(self, rows, row, call)`, and maps a failure with error info to DISP_E_EXCEPTION + excepInfo.
  using Thunk = HRESULT (*)(void* self, const void* rows, std::size_t row, DispCall& call);
  [[nodiscard]] HRESULT Invoke(void* self, Thunk thunk, const void* rows, int row, DISPID id, LCID lcid, WORD flags,
                               DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) const;

 private:
  struct Impl;
  std::vector<DispMemberInfo> members_;
  std::unique_ptr<Impl> impl_;
  std::uint32_t serial_;
};

template <class T>
class DispatchTable {
 public:
  explicit DispatchTable(std::span<const DispMember<T>> members) : members_(members), index_(Infos(members)) {}

  [[nodiscard]] HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) const {
    return index_.GetIDsOfNames(names, count, ids);
  }
  bool HasId(DISPID id) const { return index_.HasId(id); }
  // DISP_E_MEMBERNOTFOUND for an id the table does not hold or that has no row for the flags.
  [[nodiscard]] HRESULT Invoke(T& self, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO* excepInfo, UINT* argErr) const {
    int row = index_.Find(id, flags);
    return index_.Invoke(
        &self,
        [](void* obj, const void* rows, std::size_t r, DispCall& call) -> HRESULT {
          return static_cast<const DispMember<T>*>(rows)[r].handler(*static_cast<T*>(obj), call);
        },
        members_.data(), row, id, lcid, flags, params, result, excepInfo, argErr);
  }
  const DispatchIndex& Index() const { return index_; }

 private:
  static std::vector<DispMemberInfo> Infos(std::span<const DispMember<T>> members) {
    std::vector<DispMemberInfo> out;
    out.reserve(members.size());
    for (const auto& m : members) out.push_back({m.name, m.id, m.kind, &m.params});
    return out;
  }
  std::span<const DispMember<T>> members_;
  DispatchIndex index_;
};

// Asked of an object through QueryInterface, IID_IDispatchTable answers the DispatchIndex of its
// class when the object is a DispatchImpl: every name the index holds is answered with the index's
// id by every object of that class, so a caller may keep the id it found for the next object of the
// class. Not an interface: the reference the query took is on the object, and the caller gives it
// back through the object it asked (the index lives as long as the class's code).
inline constexpr IID IID_IDispatchTable = MakeGuid("{6B1F3A52-94C7-4E0D-B8A1-2D5E7C9F0B34}");

// IDispatch over a class's DispatchTable (found as `Derived::DispatchMembers()`). Interface is
// IDispatch or a dual interface derived from it. Type information is not offered
// (GetTypeInfoCount answers 0). Override the two hooks for members outside the table; the names
// the table holds are always answered from it (GetIDsOfNames is final), whatever the object.
template <class Derived, class Interface = IDispatch>
class DispatchImpl : public Interface {
 public:
  HRESULT GetTypeInfoCount(UINT* pctinfo) override {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) final {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (!rgszNames || !rgDispId) return E_POINTER;
    if (cNames == 0) return E_INVALIDARG;
    HRESULT hr = Derived::DispatchMembers().GetIDsOfNames(rgszNames, cNames, rgDispId);
    if (hr == DISP_E_UNKNOWNNAME && !Derived::DispatchMembers().Index().HasName(rgszNames[0]))
      return GetIDsOfNamesFallback(rgszNames, cNames, lcid, rgDispId);
    return hr;
  }
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    const auto& table = Derived::DispatchMembers();
    if (!table.HasId(dispIdMember))
      return InvokeFallback(dispIdMember, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
    return table.Invoke(static_cast<Derived&>(*this), dispIdMember, lcid, wFlags, pDispParams, pVarResult, pExcepInfo,
                        puArgErr);
  }
  // ComObject's QueryInterface asks this for IID_IDispatchTable (see there).
  bool QueryOwnData(REFIID riid, void** ppv) {
    if (!IsEqualIID(riid, IID_IDispatchTable)) return false;
    *ppv = const_cast<DispatchIndex*>(&Derived::DispatchMembers().Index());
    return true;
  }

 protected:
  ~DispatchImpl() = default;

  // A member name the table does not know. Default: DISP_E_UNKNOWNNAME.
  virtual HRESULT GetIDsOfNamesFallback(LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) {
    return DISP_E_UNKNOWNNAME;
  }
  // An id the table does not hold. Default: DISP_E_MEMBERNOTFOUND.
  virtual HRESULT InvokeFallback(DISPID dispIdMember, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                                 VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
    return DISP_E_MEMBERNOTFOUND;
  }
};

template <class Derived, class Interface>
struct InterfaceTraits<DispatchImpl<Derived, Interface>> : InterfaceTraits<Interface> {};

}  // namespace qm::com
