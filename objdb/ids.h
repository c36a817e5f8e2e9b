// The engine's identifiers, compiled alike into the engine, the browser library and the helper
// library: interface ids {0A2E6Cxx-BBBD-11CE-B473-CAB837A117FF} and the class ids of the type kinds
// (the same first part with BDBD in the second group; the two families never mix).
#pragma once

#include "platform/com/core/guid.h"

#include <span>

namespace qm::objdb {

// Interfaces.
inline constexpr IID IID_IFType = *ParseGuid("{0A2E6C60-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFPropertyFolder = *ParseGuid("{0A2E6C61-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFPropertyDesc = *ParseGuid("{0A2E6C62-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFProperty = *ParseGuid("{0A2E6C63-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFRoot = *ParseGuid("{0A2E6C64-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFTypePalette = *ParseGuid("{0A2E6C65-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFTypeDescRecord = *ParseGuid("{0A2E6C68-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFArrayType = *ParseGuid("{0A2E6C6E-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFNamedCollectionType = *ParseGuid("{0A2E6C6F-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFStream = *ParseGuid("{0A2E6C70-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFInstance = *ParseGuid("{0A2E6C71-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFArray = *ParseGuid("{0A2E6C72-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFNamedCollection = *ParseGuid("{0A2E6C73-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFFolder = *ParseGuid("{0A2E6C78-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFEdit = *ParseGuid("{0A2E6C79-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFAdvise = *ParseGuid("{0A2E6C7A-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFAdviseSink = *ParseGuid("{0A2E6C7B-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFPPPValue = *ParseGuid("{0A2E6C7C-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFSet = *ParseGuid("{0A2E6C81-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFInstancePalette = *ParseGuid("{0A2E6C83-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFResourceDlls = *ParseGuid("{0A2E6C84-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFOleObject = *ParseGuid("{0A2E6C85-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFDatabase = *ParseGuid("{0A2E6C86-BBBD-11CE-B473-CAB837A117FF}");
inline constexpr IID IID_IFMessageSink = *ParseGuid("{0A2E6C87-BBBD-11CE-B473-CAB837A117FF}");

// The kind table: class id -> kind, in the order the class factory compares them.
struct OvKind {
  CLSID clsid;
  int kind;
  const char* progId;  // null: not registered
};

inline constexpr CLSID CLSID_UserRootObjType = *ParseGuid("{0A2E6C74-BDBD-11CE-B473-CAB837A117FF}");
inline constexpr CLSID CLSID_LibraryRootObjType = *ParseGuid("{0A2E6C68-BDBD-11CE-B473-CAB837A117FF}");
inline constexpr CLSID CLSID_LocalString = *ParseGuid("{0A2E6C75-BDBD-11CE-B473-CAB837A117FF}");

inline constexpr OvKind kOvKinds[] = {
    {*ParseGuid("{0A2E6C60-BDBD-11CE-B473-CAB837A117FF}"), 1, "CLSID_Int"},
    {*ParseGuid("{0A2E6C61-BDBD-11CE-B473-CAB837A117FF}"), 2, "CLSID_Float"},
    {*ParseGuid("{0A2E6C62-BDBD-11CE-B473-CAB837A117FF}"), 3, "CLSID_Double"},
    {*ParseGuid("{0A2E6C63-BDBD-11CE-B473-CAB837A117FF}"), 4, "CLSID_String"},
    {*ParseGuid("{0A2E6C64-BDBD-11CE-B473-CAB837A117FF}"), 5, nullptr},
    {*ParseGuid("{0A2E6C65-BDBD-11CE-B473-CAB837A117FF}"), 6, "CLSID_ObjType"},
    {*ParseGuid("{26CD3EC2-D2E3-11D0-BEF4-00207810640D}"), 8, "CLSID_Variant"},
    {CLSID_LibraryRootObjType, 21, nullptr},
    {*ParseGuid("{0A2E6C6C-BDBD-11CE-B473-CAB837A117FF}"), 13, nullptr},
    {*ParseGuid("{0A2E6C6D-BDBD-11CE-B473-CAB837A117FF}"), 14, "CLSID_ArrayType"},
    {*ParseGuid("{0A2E6C6E-BDBD-11CE-B473-CAB837A117FF}"), 15, "CLSID_NamedCollectionType"},
    {*ParseGuid("{0A2E6C71-BDBD-11CE-B473-CAB837A117FF}"), 18, nullptr},
    {*ParseGuid("{0A2E6C72-BDBD-11CE-B473-CAB837A117FF}"), 19, "CLSID_PathType"},
    {*ParseGuid("{0A2E6C73-BDBD-11CE-B473-CAB837A117FF}"), 20, "CLSID_Bool"},
    {CLSID_UserRootObjType, 9, "CLSID_UserRootObjType"},
    {*ParseGuid("{0A2E6C76-BDBD-11CE-B473-CAB837A117FF}"), 22, "CLSID_ParamObjType"},
    {*ParseGuid("{0A2E6C77-BDBD-11CE-B473-CAB837A117FF}"), 23, "CLSID_AnyType"},
    {*ParseGuid("{0A2E6C78-BDBD-11CE-B473-CAB837A117FF}"), 26, "CLSID_LongString"},
    {*ParseGuid("{8EE981A4-61D6-11D0-AE2E-000000000000}"), 27, "CLSID_DateTimeType"},
    {*ParseGuid("{8EE981A5-61D6-11D0-AE2E-000000000000}"), 28, "CLSID_CurrencyType"},
    {*ParseGuid("{8EE981A3-61D6-11D0-AE2E-000000000000}"), 29, "CLSID_CDB_CFunctionType"},
    {*ParseGuid("{8EE981A0-61D6-11D0-AE2E-000000000000}"), 30, "CLSID_VBScriptType"},
    {*ParseGuid("{8EE981A1-61D6-11D0-AE2E-000000000000}"), 31, "CLSID_JavaScriptType"},
    {*ParseGuid("{8FFAC1A5-61D6-11D0-AE2E-000000000000}"), 33, "CLSID_ResourceString"},
    {*ParseGuid("{8FFAC1A6-61D6-11D0-AE2E-000000000000}"), 34, "CLSID_ResourcePicture"},
    {*ParseGuid("{8EE981A5-BDBD-11D0-AE2E-000000000000}"), 35, "CLSID_OleType"},
    {*ParseGuid("{8EE981A6-BDBD-11D0-AE2E-000000000000}"), 36, "CLSID_OleObject"},
    {*ParseGuid("{8FFAC1A7-61D6-11D0-AE2E-000000000000}"), 37, "CLSID_FileType"},
    {*ParseGuid("{8FFAC1A8-61D6-11D0-AE2E-000000000000}"), 38, "CLSID_StaticEnumType"},
    {*ParseGuid("{8FFAC1A9-61D6-11D0-AE2E-000000000000}"), 39, "CLSID_ScriptType"},
    {*ParseGuid("{8FFAC1AA-61D6-11D0-AE2E-000000000000}"), 40, "CLSID_ArrayMember"},
    {*ParseGuid("{8FFAC1AB-61D6-11D0-AE2E-000000000000}"), 41, "CLSID_FlagsEnumType"},
    {*ParseGuid("{8FFAC1AC-61D6-11D0-AE2E-000000000000}"), 42, "CLSID_RecordSetMember"},
    {*ParseGuid("{26CD3EC0-D2E3-11D0-BEF4-00207810640D}"), 43, "CLSID_RecordSet"},
    {*ParseGuid("{26CD3EC1-D2E3-11D0-BEF4-00207810640D}"), 44, "CLSID_Database"},
};

// The kind of one of the engine's own class ids, or 0 (kind 100, a user type defined by a registered
// .dtl file, is found through the registry, not here).
constexpr int OvKindOf(REFCLSID clsid) {
  for (const OvKind& k : kOvKinds)
    if (IsEqualCLSID(k.clsid, clsid)) return k.kind;
  return 0;
}

}  // namespace qm::objdb
