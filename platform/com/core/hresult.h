// HRESULT status codes and the macros that build and test them. Only the codes callers compare
// against live here; the layers that produce them (variant, dispatch, activation ...) live beside.
#pragma once

#include "platform/base/wintypes.h"

#include <string>

[[nodiscard]] constexpr HRESULT MakeHresult(unsigned severity, unsigned facility, unsigned code) {
  return static_cast<HRESULT>((severity << 31) | (facility << 16) | (code & 0xFFFFu));
}
[[nodiscard]] constexpr HRESULT HresultOf(std::uint32_t bits) {
  return static_cast<HRESULT>(bits);
}

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define HRESULT_CODE(hr) (static_cast<HRESULT>(hr) & 0xFFFF)
#define HRESULT_FACILITY(hr) ((static_cast<HRESULT>(hr) >> 16) & 0x1FFF)
#define HRESULT_SEVERITY(hr) ((static_cast<std::uint32_t>(hr) >> 31) & 1)
#define MAKE_HRESULT(sev, fac, code) MakeHresult((sev), (fac), (code))

constexpr unsigned FACILITY_NULL = 0;
constexpr unsigned FACILITY_RPC = 1;
constexpr unsigned FACILITY_DISPATCH = 2;
constexpr unsigned FACILITY_STORAGE = 3;
constexpr unsigned FACILITY_ITF = 4;
constexpr unsigned FACILITY_WIN32 = 7;
constexpr unsigned FACILITY_WINDOWS = 8;
constexpr unsigned FACILITY_CONTROL = 10;

// A Win32 error number as an HRESULT (0 stays S_OK).
[[nodiscard]] constexpr HRESULT HRESULT_FROM_WIN32(LONG error) {
  return error <= 0 ? static_cast<HRESULT>(error)
                    : static_cast<HRESULT>((static_cast<std::uint32_t>(error) & 0xFFFFu) | (FACILITY_WIN32 << 16) |
                                           0x80000000u);
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT NOERROR = 0;

constexpr HRESULT E_UNEXPECTED = HresultOf(0x8000FFFF);
constexpr HRESULT E_NOTIMPL = HresultOf(0x80004001);
constexpr HRESULT E_OUTOFMEMORY = HresultOf(0x8007000E);
constexpr HRESULT E_INVALIDARG = HresultOf(0x80070057);
constexpr HRESULT E_NOINTERFACE = HresultOf(0x80004002);
constexpr HRESULT E_POINTER = HresultOf(0x80004003);
constexpr HRESULT E_HANDLE = HresultOf(0x80070006);
constexpr HRESULT E_ABORT = HresultOf(0x80004004);
constexpr HRESULT E_FAIL = HresultOf(0x80004005);
constexpr HRESULT E_ACCESSDENIED = HresultOf(0x80070005);
constexpr HRESULT E_PENDING = HresultOf(0x8000000A);
constexpr HRESULT E_BOUNDS = HresultOf(0x8000000B);

constexpr HRESULT CO_E_INIT_NOT_INITIALIZED = HresultOf(0x800401F0);
constexpr HRESULT CO_E_NOTINITIALIZED = HresultOf(0x800401F0);
constexpr HRESULT CO_E_ALREADYINITIALIZED = HresultOf(0x800401F1);
constexpr HRESULT CO_E_CLASSSTRING = HresultOf(0x800401F3);
constexpr HRESULT CO_E_IIDSTRING = HresultOf(0x800401F4);
constexpr HRESULT CO_E_APPNOTFOUND = HresultOf(0x800401F5);
constexpr HRESULT CO_E_DLLNOTFOUND = HresultOf(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = HresultOf(0x800401F9);
constexpr HRESULT CO_E_OBJNOTREG = HresultOf(0x800401FB);
constexpr HRESULT CO_E_OBJISREG = HresultOf(0x800401FC);
constexpr HRESULT CO_E_CLASS_CREATE_FAILED = HresultOf(0x80080001);
constexpr HRESULT RPC_E_CHANGED_MODE = HresultOf(0x80010106);
constexpr HRESULT MK_E_UNAVAILABLE = HresultOf(0x800401E3);
constexpr HRESULT MK_E_SYNTAX = HresultOf(0x800401E4);
constexpr HRESULT MK_E_NOOBJECT = HresultOf(0x800401E5);

constexpr HRESULT CLASS_E_NOAGGREGATION = HresultOf(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = HresultOf(0x80040111);
constexpr HRESULT CLASS_E_NOTLICENSED = HresultOf(0x80040112);
constexpr HRESULT REGDB_E_READREGDB = HresultOf(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = HresultOf(0x80040151);
constexpr HRESULT REGDB_E_KEYMISSING = HresultOf(0x80040152);
constexpr HRESULT REGDB_E_INVALIDVALUE = HresultOf(0x80040153);
constexpr HRESULT REGDB_E_CLASSNOTREG = HresultOf(0x80040154);
constexpr HRESULT REGDB_E_IIDNOTREG = HresultOf(0x80040155);
constexpr HRESULT SELFREG_E_TYPELIB = HresultOf(0x80040200);
constexpr HRESULT SELFREG_E_CLASS = HresultOf(0x80040201);
constexpr HRESULT OLE_E_BLANK = HresultOf(0x80040007);
constexpr HRESULT CONNECT_E_NOCONNECTION = HresultOf(0x80040200);
constexpr HRESULT CONNECT_E_ADVISELIMIT = HresultOf(0x80040201);

constexpr HRESULT DISP_E_UNKNOWNINTERFACE = HresultOf(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = HresultOf(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = HresultOf(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = HresultOf(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = HresultOf(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = HresultOf(0x80020007);
constexpr HRESULT DISP_E_BADVARTYPE = HresultOf(0x80020008);
constexpr HRESULT DISP_E_EXCEPTION = HresultOf(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = HresultOf(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = HresultOf(0x8002000B);
constexpr HRESULT DISP_E_UNKNOWNLCID = HresultOf(0x8002000C);
constexpr HRESULT DISP_E_ARRAYISLOCKED = HresultOf(0x8002000D);
constexpr HRESULT DISP_E_BADPARAMCOUNT = HresultOf(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = HresultOf(0x8002000F);
constexpr HRESULT DISP_E_BADCALLEE = HresultOf(0x80020010);
constexpr HRESULT DISP_E_NOTACOLLECTION = HresultOf(0x80020011);
constexpr HRESULT DISP_E_DIVBYZERO = HresultOf(0x80020012);
constexpr HRESULT DISP_E_BUFFERTOOSMALL = HresultOf(0x80020013);

constexpr HRESULT TYPE_E_BUFFERTOOSMALL = HresultOf(0x80028016);
constexpr HRESULT TYPE_E_FIELDNOTFOUND = HresultOf(0x80028017);
constexpr HRESULT TYPE_E_INVDATAREAD = HresultOf(0x80028018);
constexpr HRESULT TYPE_E_UNSUPFORMAT = HresultOf(0x80028019);
constexpr HRESULT TYPE_E_REGISTRYACCESS = HresultOf(0x8002801C);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = HresultOf(0x8002801D);
constexpr HRESULT TYPE_E_UNDEFINEDTYPE = HresultOf(0x80028027);
constexpr HRESULT TYPE_E_QUALIFIEDNAMEDISALLOWED = HresultOf(0x80028028);
constexpr HRESULT TYPE_E_INVALIDSTATE = HresultOf(0x80028029);
constexpr HRESULT TYPE_E_WRONGTYPEKIND = HresultOf(0x8002802A);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = HresultOf(0x8002802B);
constexpr HRESULT TYPE_E_AMBIGUOUSNAME = HresultOf(0x8002802C);
constexpr HRESULT TYPE_E_NAMECONFLICT = HresultOf(0x8002802D);
constexpr HRESULT TYPE_E_UNKNOWNLCID = HresultOf(0x8002802E);
constexpr HRESULT TYPE_E_DLLFUNCTIONNOTFOUND = HresultOf(0x8002802F);
constexpr HRESULT TYPE_E_BADMODULEKIND = HresultOf(0x800288BD);
constexpr HRESULT TYPE_E_SIZETOOBIG = HresultOf(0x800288C5);
constexpr HRESULT TYPE_E_DUPLICATEID = HresultOf(0x800288C6);
constexpr HRESULT TYPE_E_INVALIDID = HresultOf(0x800288CF);
constexpr HRESULT TYPE_E_TYPEMISMATCH = HresultOf(0x80028CA0);
constexpr HRESULT TYPE_E_OUTOFBOUNDS = HresultOf(0x80028CA1);
constexpr HRESULT TYPE_E_IOERROR = HresultOf(0x80028CA2);
constexpr HRESULT TYPE_E_CANTCREATETMPFILE = HresultOf(0x80028CA3);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = HresultOf(0x80029C4A);
constexpr HRESULT TYPE_E_INCONSISTENTPROPFUNCS = HresultOf(0x80029C83);
constexpr HRESULT TYPE_E_CIRCULARTYPE = HresultOf(0x80029C84);

constexpr HRESULT STG_E_INVALIDFUNCTION = HresultOf(0x80030001);
constexpr HRESULT STG_E_FILENOTFOUND = HresultOf(0x80030002);
constexpr HRESULT STG_E_PATHNOTFOUND = HresultOf(0x80030003);
constexpr HRESULT STG_E_ACCESSDENIED = HresultOf(0x80030005);
constexpr HRESULT STG_E_INVALIDPOINTER = HresultOf(0x80030009);
constexpr HRESULT STG_E_INSUFFICIENTMEMORY = HresultOf(0x80030008);
constexpr HRESULT STG_E_INVALIDPARAMETER = HresultOf(0x80030057);
constexpr HRESULT STG_E_FILEALREADYEXISTS = HresultOf(0x80030050);
constexpr HRESULT STG_E_READFAULT = HresultOf(0x8003001E);
constexpr HRESULT STG_E_WRITEFAULT = HresultOf(0x8003001D);

// The text of a code for messages and test output: its name when known, else "0x8000FFFF".
std::string HresultName(HRESULT hr);
