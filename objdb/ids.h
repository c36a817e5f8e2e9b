// The engine's identifiers, compiled alike into the engine, the browser library and the helper
// library: interface ids {0A2E6Cxx-BBBD-11CE-B473-CAB837A117FF} and the class ids of the type kinds
// (the same first part with BDBD in the second group; the two families never mix).
#pragma once

#include "platform/com/core/guid.h"

#include <span>

namespace qm::objdb {

// Interfaces.
inline constexpr IID IID_IFType = *com::ParseGuid("{0A2E6C60-BBBD-11CE-B473-CAB837A117FF}");
// The constexpr initialiser makes the text be parsed at compile time, so the ids can be used in
// other constants and don't depend on the start-up order of source files.
inline constexpr IID IID_IFPropertyFolder = *com::ParseGuid("{0A2E6C61-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFPropertyDesc = *com::ParseGuid("{0A2E6C62-BBBD-11CE-B473-CAB837A117FF}");
// Easily confused with the line above: IFPropertyDesc describes a declared property, while
// IFProperty is answered by the types of Virtual properties and computes their values.
inline constexpr IID IID_IFProperty = *com::ParseGuid("{0A2E6C63-BBBD-11CE-B473-CAB837A117FF}");
// Answered by a document's root type. Path texts depend on it, because the document name comes
// from this interface.
inline constexpr IID IID_IFRoot = *com::ParseGuid("{0A2E6C64-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFTypePalette = *com::ParseGuid("{0A2E6C65-BBBD-11CE-B473-CAB837A117FF}");
// The numbers skip from 65 to 68 here, so an id can't be worked out from its place in the list. A
// record derives from IFPropertyDesc in C++ but has an id of its own.
inline constexpr IID IID_IFTypeDescRecord = *com::ParseGuid("{0A2E6C68-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFArrayType = *com::ParseGuid("{0A2E6C6E-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFNamedCollectionType = *com::ParseGuid("{0A2E6C6F-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFStream = *com::ParseGuid("{0A2E6C70-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFInstance = *com::ParseGuid("{0A2E6C71-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFArray = *com::ParseGuid("{0A2E6C72-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFNamedCollection = *com::ParseGuid("{0A2E6C73-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFFolder = *com::ParseGuid("{0A2E6C78-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFEdit = *com::ParseGuid("{0A2E6C79-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFAdvise = *com::ParseGuid("{0A2E6C7A-BBBD-11CE-B473-CAB837A117FF}");
// The receiving side of IFAdvise: a source takes a sink in Advise and returns a cookie for
// Unadvise.
inline constexpr IID IID_IFAdviseSink = *com::ParseGuid("{0A2E6C7B-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFPPPValue = *com::ParseGuid("{0A2E6C7C-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFSet = *com::ParseGuid("{0A2E6C81-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFInstancePalette = *com::ParseGuid("{0A2E6C83-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFResourceDlls = *com::ParseGuid("{0A2E6C84-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFOleObject = *com::ParseGuid("{0A2E6C85-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFDatabase = *com::ParseGuid("{0A2E6C86-BBBD-11CE-B473-CAB837A117FF}");
// IID_IFValueOwner is not in this list; it stands beside its interface in interfaces.h and has an
// unrelated value.
inline constexpr IID IID_IFMessageSink = *com::ParseGuid("{0A2E6C87-BBBD-11CE-B473-CAB837A117FF}");

// The kind table: class id -> kind, in the order the class factory compares them.
struct OvKind {
  CLSID clsid;
  // Must not be 0, which OvKindOf returns for an unknown class id. The numbers have gaps (7, 10 to
  // 12 and 32, for example), so they can't index the table.
  int kind;
  // Null in the rows of kinds 5, 13, 18 and 21, so code that uses the text has to test it first.
  const char* progId;  // null: not registered
};

// Named ahead of the table because the table uses it, for kind 9.
inline constexpr CLSID CLSID_UserRootObjType = *com::ParseGuid("{0A2E6C74-BDBD-11CE-B473-CAB837A117FF}");
// Shares its first group, 0A2E6C68, with IID_IFTypeDescRecord; just BDBD against BBBD tells them
// apart, so comparing the first group alone would confuse a class with an interface.
inline constexpr CLSID CLSID_LibraryRootObjType = *com::ParseGuid("{0A2E6C68-BDBD-11CE-B473-CAB837A117FF}");
// Has no row in the kind table, so OvKindOf answers 0 for it.
inline constexpr CLSID CLSID_LocalString = *com::ParseGuid("{0A2E6C75-BDBD-11CE-B473-CAB837A117FF}");

// Rows are not sorted by kind: 21 follows 8, and 9 follows 20. Class ids can be close as well:
// kinds 28 and 35 both begin with 8EE981A5 and differ in the second group. The first match wins,
// so a new row needs a class id not yet listed.
inline constexpr OvKind kOvKinds[] = {
    {*com::ParseGuid("{0A2E6C60-BDBD-11CE-B473-CAB837A117FF}"), 1, "CLSID_Int"},
    {*com::ParseGuid("{0A2E6C61-BDBD-11CE-B473-CAB837A117FF}"), 2, "CLSID_Float"},
    {*com::ParseGuid("{0A2E6C62-BDBD-11CE-B473-CAB837A117FF}"), 3, "CLSID_Double"},
    {*com::ParseGuid("{0A2E6C63-BDBD-11CE-B473-CAB837A117FF}"), 4, "CLSID_String"},
    {*com::ParseGuid("{0A2E6C64-BDBD-11CE-B473-CAB837A117FF}"), 5, nullptr},
    {*com::ParseGuid("{0A2E6C65-BDBD-11CE-B473-CAB837A117FF}"), 6, "CLSID_ObjType"},
    {*com::ParseGuid("{26CD3EC2-D2E3-11D0-BEF4-00207810640D}"), 8, "CLSID_Variant"},
    {CLSID_LibraryRootObjType, 21, nullptr},
    {*com::ParseGuid("{0A2E6C6C-BDBD-11CE-B473-CAB837A117FF}"), 13, nullptr},
    {*com::ParseGuid("{0A2E6C6D-BDBD-11CE-B473-CAB837A117FF}"), 14, "CLSID_ArrayType"},
    {*com::ParseGuid("{0A2E6C6E-BDBD-11CE-B473-CAB837A117FF}"), 15, "CLSID_NamedCollectionType"},
    {*com::ParseGuid("{0A2E6C71-BDBD-11CE-B473-CAB837A117FF}"), 18, nullptr},
    {*com::ParseGuid("{0A2E6C72-BDBD-11CE-B473-CAB837A117FF}"), 19, "CLSID_PathType"},
    {*com::ParseGuid("{0A2E6C73-BDBD-11CE-B473-CAB837A117FF}"), 20, "CLSID_Bool"},
    {CLSID_UserRootObjType, 9, "CLSID_UserRootObjType"},
    {*com::ParseGuid("{0A2E6C76-BDBD-11CE-B473-CAB837A117FF}"), 22, "CLSID_ParamObjType"},
    {*com::ParseGuid("{0A2E6C77-BDBD-11CE-B473-CAB837A117FF}"), 23, "CLSID_AnyType"},
    {*com::ParseGuid("{0A2E6C78-BDBD-11CE-B473-CAB837A117FF}"), 26, "CLSID_LongString"},
    {*com::ParseGuid("{8EE981A4-61D6-11D0-AE2E-000000000000}"), 27, "CLSID_DateTimeType"},
    {*com::ParseGuid("{8EE981A5-61D6-11D0-AE2E-000000000000}"), 28, "CLSID_CurrencyType"},
    {*com::ParseGuid("{8EE981A3-61D6-11D0-AE2E-000000000000}"), 29, "CLSID_CDB_CFunctionType"},
    {*com::ParseGuid("{8EE981A0-61D6-11D0-AE2E-000000000000}"), 30, "CLSID_VBScriptType"},
    {*com::ParseGuid("{8EE981A1-61D6-11D0-AE2E-000000000000}"), 31, "CLSID_JavaScriptType"},
    {*com::ParseGuid("{8FFAC1A5-61D6-11D0-AE2E-000000000000}"), 33, "CLSID_ResourceString"},
    {*com::ParseGuid("{8FFAC1A6-61D6-11D0-AE2E-000000000000}"), 34, "CLSID_ResourcePicture"},
    {*com::ParseGuid("{8EE981A5-BDBD-11D0-AE2E-000000000000}"), 35, "CLSID_OleType"},
    {*com::ParseGuid("{8EE981A6-BDBD-11D0-AE2E-000000000000}"), 36, "CLSID_OleObject"},
    {*com::ParseGuid("{8FFAC1A7-61D6-11D0-AE2E-000000000000}"), 37, "CLSID_FileType"},
    {*com::ParseGuid("{8FFAC1A8-61D6-11D0-AE2E-000000000000}"), 38, "CLSID_StaticEnumType"},
    {*com::ParseGuid("{8FFAC1A9-61D6-11D0-AE2E-000000000000}"), 39, "CLSID_ScriptType"},
    {*com::ParseGuid("{8FFAC1AA-61D6-11D0-AE2E-000000000000}"), 40, "CLSID_ArrayMember"},
    {*com::ParseGuid("{8FFAC1AB-61D6-11D0-AE2E-000000000000}"), 41, "CLSID_FlagsEnumType"},
    {*com::ParseGuid("{8FFAC1AC-61D6-11D0-AE2E-000000000000}"), 42, "CLSID_RecordSetMember"},
    {*com::ParseGuid("{26CD3EC0-D2E3-11D0-BEF4-00207810640D}"), 43, "CLSID_RecordSet"},
    {*com::ParseGuid("{26CD3EC1-D2E3-11D0-BEF4-00207810640D}"), 44, "CLSID_Database"},
};

// The kind of one of the engine's own class ids, or 0 (kind 100, a user type defined by a registered
// .dtl file, is found through the registry, not here).
constexpr int OvKindOf(REFCLSID clsid) {
  // A linear search comparing whole ids. CLSID_UserRootObjType, for example, matches in the
  // fifteenth row and gives 9. An interface id such as IID_IFType matches none, although its first
  // group is that of kind 1.
  for (const OvKind& k : kOvKinds)
    if (IsEqualCLSID(k.clsid, clsid)) return k.kind;
  return 0;
}

}  // namespace qm::objdb
