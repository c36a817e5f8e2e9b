// IDispatch, Automation's late-bound call interface: member ids, call flags, the argument block
// (DISPPARAMS, arguments in reverse order) and the exception record. It lies beside VARIANT because
// each needs the other: a VARIANT holds an IDispatch and converts through its default member. The
// table-driven implementation any class can use lives in dispatch/dispatch_table.h; helpers for
// calling an IDispatch by name live in dispatch/dispatch_call.h.
#pragma once

#include "platform/base/wintypes.h"
#include "platform/com/core/bstr.h"
#include "platform/com/core/oletypes.h"
#include "platform/com/core/unknown.h"
#include "platform/com/variant/variant.h"

struct ITypeInfo;  // type information is not carried by this layer

constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr DISPID DISPID_NEWENUM = -4;
constexpr DISPID DISPID_EVALUATE = -5;
constexpr DISPID DISPID_CONSTRUCTOR = -6;
constexpr DISPID DISPID_DESTRUCTOR = -7;
constexpr DISPID DISPID_COLLECT = -8;

constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

struct DISPPARAMS {
  VARIANTARG* rgvarg;         // arguments, last argument first
  DISPID* rgdispidNamedArgs;  // ids of the first cNamedArgs entries of rgvarg
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};
using LPEXCEPINFO = EXCEPINFO*;

namespace qm::com {

// Frees the three texts and zeroes the record.
void ClearExcepInfo(EXCEPINFO* info);

}  // namespace qm::com

struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) = 0;
  virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                         VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;

 protected:
  ~IDispatch() = default;
};
using LPDISPATCH = IDispatch*;
QM_INTERFACE_IID(IDispatch, IID_IDispatch);
