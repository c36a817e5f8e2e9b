// HRESULT status codes and the macros that build and test them. Only the codes callers compare
// against live here; the layers that produce them (variant, dispatch, activation ...) live beside.
#pragma once

#include "platform/base/wintypes.h"

#include <string>

namespace qm::com {

// Packs a severity bit, a facility and a 16-bit code into one signed status value, and takes such
// values apart again. Severity sits in the top bit, so failures are negative and the success test
// is a plain sign check. The constants are written as finished bit patterns and grouped mostly by
// facility, which shows in the upper half: 0x8002 is dispatch, 0x8003 storage, 0x8004
// interface-specific, 0x8007 Win32. Some values carry two names, so a number alone does not always
// tell which error was meant.
[[nodiscard]] constexpr HRESULT MakeHresult(unsigned severity, unsigned facility, unsigned code) {
  // Only the code is masked. Severity must be 0 or 1, and a facility above 0x7FFF would spill into
  // the severity bit. Severity 1, facility 7 and code 5 give 0x80070005.
  return static_cast<HRESULT>((severity << 31) | (facility << 16) | (code & 0xFFFFu));
}
// Failure patterns such as 0x80004005 are too large for a positive HRESULT; the cast keeps the
// bits and makes the value negative.
[[nodiscard]] constexpr HRESULT HresultOf(std::uint32_t bits) {
  return static_cast<HRESULT>(bits);
}

}  // namespace qm::com

// S_FALSE passes this test too, so code that must tell it from S_OK has to compare the value
// itself.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
// E_INVALIDARG, 0x80070057, gives 0x57, which is Win32 error 87.
#define HRESULT_CODE(hr) (static_cast<HRESULT>(hr) & 0xFFFF)
// Shifting a negative value copies the sign bit down; the mask removes those copies. 0x80070005
// shifts to 0xFFFF8007 and leaves 7.
#define HRESULT_FACILITY(hr) ((static_cast<HRESULT>(hr) >> 16) & 0x1FFF)
// The cast to unsigned comes first so that the shift brings in zeros and the result is 0 or 1.
#define HRESULT_SEVERITY(hr) ((static_cast<std::uint32_t>(hr) >> 31) & 1)
#define MAKE_HRESULT(sev, fac, code) qm::com::MakeHresult((sev), (fac), (code))

// Facilities are given unshifted, as MakeHresult expects them and HRESULT_FACILITY returns them.
constexpr unsigned FACILITY_NULL = 0;
constexpr unsigned FACILITY_RPC = 1;
constexpr unsigned FACILITY_DISPATCH = 2;
constexpr unsigned FACILITY_STORAGE = 3;
// Codes of this facility take their meaning from the interface that returns them, so equal values
// from different interfaces can be different errors.
constexpr unsigned FACILITY_ITF = 4;
constexpr unsigned FACILITY_WIN32 = 7;
constexpr unsigned FACILITY_WINDOWS = 8;
constexpr unsigned FACILITY_CONTROL = 10;

// A Win32 error number as an HRESULT (0 stays S_OK).
[[nodiscard]] constexpr HRESULT HRESULT_FROM_WIN32(LONG error) {
  // Zero and negative values pass unchanged, so a value that is already a failure HRESULT is not
  // wrapped twice. Positive ones keep their low 16 bits: 5 becomes 0x80070005, which equals
  // E_ACCESSDENIED, and 14 becomes E_OUTOFMEMORY.
  return error <= 0 ? static_cast<HRESULT>(error)
                    : static_cast<HRESULT>((static_cast<std::uint32_t>(error) & 0xFFFFu) | (FACILITY_WIN32 << 16) |
                                           0x80000000u);
}

constexpr HRESULT S_OK = 0;
// A success with a different answer, as when GetErrorInfo finds no error object. As a plain number
// it is nonzero, so the value must not be read as a truth value.
constexpr HRESULT S_FALSE = 1;
// The same value as S_OK, so the two are interchangeable in comparisons.
constexpr HRESULT NOERROR = 0;

constexpr HRESULT E_UNEXPECTED = qm::com::HresultOf(0x8000FFFF);
constexpr HRESULT E_NOTIMPL = qm::com::HresultOf(0x80004001);
// This one, E_INVALIDARG, E_HANDLE and E_ACCESSDENIED are wrapped Win32 errors (14, 87, 6 and 5),
// so HRESULT_FROM_WIN32 can produce them. The neighbours have facility 0.
constexpr HRESULT E_OUTOFMEMORY = qm::com::HresultOf(0x8007000E);
constexpr HRESULT E_INVALIDARG = qm::com::HresultOf(0x80070057);
constexpr HRESULT E_NOINTERFACE = qm::com::HresultOf(0x80004002);
constexpr HRESULT E_POINTER = qm::com::HresultOf(0x80004003);
constexpr HRESULT E_HANDLE = qm::com::HresultOf(0x80070006);
constexpr HRESULT E_ABORT = qm::com::HresultOf(0x80004004);
constexpr HRESULT E_FAIL = qm::com::HresultOf(0x80004005);
constexpr HRESULT E_ACCESSDENIED = qm::com::HresultOf(0x80070005);
constexpr HRESULT E_PENDING = qm::com::HresultOf(0x8000000A);
constexpr HRESULT E_BOUNDS = qm::com::HresultOf(0x8000000B);

constexpr HRESULT CO_E_INIT_NOT_INITIALIZED = qm::com::HresultOf(0x800401F0);
// Shares its value with CO_E_INIT_NOT_INITIALIZED; both names cannot be case labels in one switch.
constexpr HRESULT CO_E_NOTINITIALIZED = qm::com::HresultOf(0x800401F0);
constexpr HRESULT CO_E_ALREADYINITIALIZED = qm::com::HresultOf(0x800401F1);
constexpr HRESULT CO_E_CLASSSTRING = qm::com::HresultOf(0x800401F3);
constexpr HRESULT CO_E_IIDSTRING = qm::com::HresultOf(0x800401F4);
constexpr HRESULT CO_E_APPNOTFOUND = qm::com::HresultOf(0x800401F5);
constexpr HRESULT CO_E_DLLNOTFOUND = qm::com::HresultOf(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = qm::com::HresultOf(0x800401F9);
constexpr HRESULT CO_E_OBJNOTREG = qm::com::HresultOf(0x800401FB);
constexpr HRESULT CO_E_OBJISREG = qm::com::HresultOf(0x800401FC);
// Facility 8, unlike the 0x8004 codes around it.
constexpr HRESULT CO_E_CLASS_CREATE_FAILED = qm::com::HresultOf(0x80080001);
constexpr HRESULT RPC_E_CHANGED_MODE = qm::com::HresultOf(0x80010106);
constexpr HRESULT MK_E_UNAVAILABLE = qm::com::HresultOf(0x800401E3);
constexpr HRESULT MK_E_SYNTAX = qm::com::HresultOf(0x800401E4);
constexpr HRESULT MK_E_NOOBJECT = qm::com::HresultOf(0x800401E5);

constexpr HRESULT CLASS_E_NOAGGREGATION = qm::com::HresultOf(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = qm::com::HresultOf(0x80040111);
constexpr HRESULT CLASS_E_NOTLICENSED = qm::com::HresultOf(0x80040112);
constexpr HRESULT REGDB_E_READREGDB = qm::com::HresultOf(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = qm::com::HresultOf(0x80040151);
constexpr HRESULT REGDB_E_KEYMISSING = qm::com::HresultOf(0x80040152);
constexpr HRESULT REGDB_E_INVALIDVALUE = qm::com::HresultOf(0x80040153);
constexpr HRESULT REGDB_E_CLASSNOTREG = qm::com::HresultOf(0x80040154);
constexpr HRESULT REGDB_E_IIDNOTREG = qm::com::HresultOf(0x80040155);
// The two SELFREG_E values are also those of CONNECT_E_NOCONNECTION and CONNECT_E_ADVISELIMIT
// below. Which is meant depends on the call that returned it.
constexpr HRESULT SELFREG_E_TYPELIB = qm::com::HresultOf(0x80040200);
constexpr HRESULT SELFREG_E_CLASS = qm::com::HresultOf(0x80040201);
constexpr HRESULT OLE_E_BLANK = qm::com::HresultOf(0x80040007);
constexpr HRESULT CONNECT_E_NOCONNECTION = qm::com::HresultOf(0x80040200);
constexpr HRESULT CONNECT_E_ADVISELIMIT = qm::com::HresultOf(0x80040201);

// Facility 2. The TYPE_E codes further down share it and are told apart by their larger low
// halves, from 0x8016 up.
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = qm::com::HresultOf(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = qm::com::HresultOf(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = qm::com::HresultOf(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = qm::com::HresultOf(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = qm::com::HresultOf(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = qm::com::HresultOf(0x80020007);
constexpr HRESULT DISP_E_BADVARTYPE = qm::com::HresultOf(0x80020008);
constexpr HRESULT DISP_E_EXCEPTION = qm::com::HresultOf(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = qm::com::HresultOf(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = qm::com::HresultOf(0x8002000B);
constexpr HRESULT DISP_E_UNKNOWNLCID = qm::com::HresultOf(0x8002000C);
constexpr HRESULT DISP_E_ARRAYISLOCKED = qm::com::HresultOf(0x8002000D);
constexpr HRESULT DISP_E_BADPARAMCOUNT = qm::com::HresultOf(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = qm::com::HresultOf(0x8002000F);
constexpr HRESULT DISP_E_BADCALLEE = qm::com::HresultOf(0x80020010);
constexpr HRESULT DISP_E_NOTACOLLECTION = qm::com::HresultOf(0x80020011);
constexpr HRESULT DISP_E_DIVBYZERO = qm::com::HresultOf(0x80020012);
constexpr HRESULT DISP_E_BUFFERTOOSMALL = qm::com::HresultOf(0x80020013);

// Not equal to DISP_E_BUFFERTOOSMALL, 0x80020013; a test for one misses the other.
constexpr HRESULT TYPE_E_BUFFERTOOSMALL = qm::com::HresultOf(0x80028016);
constexpr HRESULT TYPE_E_FIELDNOTFOUND = qm::com::HresultOf(0x80028017);
constexpr HRESULT TYPE_E_INVDATAREAD = qm::com::HresultOf(0x80028018);
constexpr HRESULT TYPE_E_UNSUPFORMAT = qm::com::HresultOf(0x80028019);
constexpr HRESULT TYPE_E_REGISTRYACCESS = qm::com::HresultOf(0x8002801C);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = qm::com::HresultOf(0x8002801D);
constexpr HRESULT TYPE_E_UNDEFINEDTYPE = qm::com::HresultOf(0x80028027);
constexpr HRESULT TYPE_E_QUALIFIEDNAMEDISALLOWED = qm::com::HresultOf(0x80028028);
constexpr HRESULT TYPE_E_INVALIDSTATE = qm::com::HresultOf(0x80028029);
constexpr HRESULT TYPE_E_WRONGTYPEKIND = qm::com::HresultOf(0x8002802A);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = qm::com::HresultOf(0x8002802B);
constexpr HRESULT TYPE_E_AMBIGUOUSNAME = qm::com::HresultOf(0x8002802C);
constexpr HRESULT TYPE_E_NAMECONFLICT = qm::com::HresultOf(0x8002802D);
constexpr HRESULT TYPE_E_UNKNOWNLCID = qm::com::HresultOf(0x8002802E);
constexpr HRESULT TYPE_E_DLLFUNCTIONNOTFOUND = qm::com::HresultOf(0x8002802F);
constexpr HRESULT TYPE_E_BADMODULEKIND = qm::com::HresultOf(0x800288BD);
constexpr HRESULT TYPE_E_SIZETOOBIG = qm::com::HresultOf(0x800288C5);
constexpr HRESULT TYPE_E_DUPLICATEID = qm::com::HresultOf(0x800288C6);
constexpr HRESULT TYPE_E_INVALIDID = qm::com::HresultOf(0x800288CF);
// Also distinct from DISP_E_TYPEMISMATCH, 0x80020005.
constexpr HRESULT TYPE_E_TYPEMISMATCH = qm::com::HresultOf(0x80028CA0);
constexpr HRESULT TYPE_E_OUTOFBOUNDS = qm::com::HresultOf(0x80028CA1);
constexpr HRESULT TYPE_E_IOERROR = qm::com::HresultOf(0x80028CA2);
constexpr HRESULT TYPE_E_CANTCREATETMPFILE = qm::com::HresultOf(0x80028CA3);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = qm::com::HresultOf(0x80029C4A);
constexpr HRESULT TYPE_E_INCONSISTENTPROPFUNCS = qm::com::HresultOf(0x80029C83);
constexpr HRESULT TYPE_E_CIRCULARTYPE = qm::com::HresultOf(0x80029C84);

// Facility 3. Many low halves repeat Win32 error numbers, such as 2 for a missing file and 5 for
// denied access, but the facility differs, so HRESULT_FROM_WIN32 never yields these.
constexpr HRESULT STG_E_INVALIDFUNCTION = qm::com::HresultOf(0x80030001);
constexpr HRESULT STG_E_FILENOTFOUND = qm::com::HresultOf(0x80030002);
constexpr HRESULT STG_E_PATHNOTFOUND = qm::com::HresultOf(0x80030003);
constexpr HRESULT STG_E_ACCESSDENIED = qm::com::HresultOf(0x80030005);
constexpr HRESULT STG_E_INVALIDPOINTER = qm::com::HresultOf(0x80030009);
// A different value from E_OUTOFMEMORY, so callers that handle lack of memory must test for both.
constexpr HRESULT STG_E_INSUFFICIENTMEMORY = qm::com::HresultOf(0x80030008);
constexpr HRESULT STG_E_INVALIDPARAMETER = qm::com::HresultOf(0x80030057);
constexpr HRESULT STG_E_FILEALREADYEXISTS = qm::com::HresultOf(0x80030050);
constexpr HRESULT STG_E_READFAULT = qm::com::HresultOf(0x8003001E);
constexpr HRESULT STG_E_WRITEFAULT = qm::com::HresultOf(0x8003001D);

namespace qm::com {

// The text of a code for messages and test output: its name when known, else "0x8000FFFF".
std::string HresultName(HRESULT hr);

}  // namespace qm::com
