// The engine as a COM server: registered with qmregsvr into a private registry store (every key of
// the registration tables, the same keys after a second registration, a failing store reported, all
// of it removed again), kinds created through platform/com's activation by class id, and the class
// factory's refusals and live-object count.
#include "objdb/engine/server.h"

#include "objdb/ids.h"
#include "objdb/interfaces.h"
#include "platform/com/com.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/registry_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace qm::objdb::engine::testing {
namespace {

using qm::registry::Hive;

constexpr const char* kProduct = "SOFTWARE\\Tessomar\\Tessomar Quillory";

int Regsvr(const std::string& flags) {
  const std::string command = std::string(QM_REGSVR_PATH) + " -s " + flags + QM_OVCDB_PATH + " 2>/dev/null";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Read(Hive hive, const std::string& key, const std::string& name = "") {
  return qm::registry::readString(hive, key, name).value_or("(missing)");
}

// The registered classes as the registration table lists them: ProgID, class id, toolbox bitmap.
struct ClassRow {
  const char* progId;
  const char* clsid;
  int bitmap;
};
constexpr ClassRow kClasses[] = {
    {"CLSID_Int", "{0A2E6C60-BDBD-11CE-B473-CAB837A117FF}", 140},
    {"CLSID_Float", "{0A2E6C61-BDBD-11CE-B473-CAB837A117FF}", 142},
    {"CLSID_Double", "{0A2E6C62-BDBD-11CE-B473-CAB837A117FF}", 143},
    {"CLSID_String", "{0A2E6C63-BDBD-11CE-B473-CAB837A117FF}", 141},
    {"CLSID_ObjType", "{0A2E6C65-BDBD-11CE-B473-CAB837A117FF}", 231},
    {"CLSID_Variant", "{26CD3EC2-D2E3-11D0-BEF4-00207810640D}", 160},
    {"CLSID_ArrayType", "{0A2E6C6D-BDBD-11CE-B473-CAB837A117FF}", 230},
    {"CLSID_NamedCollectionType", "{0A2E6C6E-BDBD-11CE-B473-CAB837A117FF}", 0},
    {"CLSID_PathType", "{0A2E6C72-BDBD-11CE-B473-CAB837A117FF}", 149},
    {"CLSID_Bool", "{0A2E6C73-BDBD-11CE-B473-CAB837A117FF}", 150},
    {"CLSID_UserRootObjType", "{0A2E6C74-BDBD-11CE-B473-CAB837A117FF}", 0},
    {"CLSID_LocalString", "{0A2E6C75-BDBD-11CE-B473-CAB837A117FF}", 0},
    {"CLSID_ParamObjType", "{0A2E6C76-BDBD-11CE-B473-CAB837A117FF}", 231},
    {"CLSID_AnyType", "{0A2E6C77-BDBD-11CE-B473-CAB837A117FF}", 148},
    {"CLSID_LongString", "{0A2E6C78-BDBD-11CE-B473-CAB837A117FF}", 146},
    {"CLSID_DateTimeType", "{8EE981A4-61D6-11D0-AE2E-000000000000}", 145},
    {"CLSID_CurrencyType", "{8EE981A5-61D6-11D0-AE2E-000000000000}", 144},
    {"CLSID_CDB_CFunctionType", "{8EE981A3-61D6-11D0-AE2E-000000000000}", 236},
    {"CLSID_VBScriptType", "{8EE981A0-61D6-11D0-AE2E-000000000000}", 151},
    {"CLSID_JavaScriptType", "{8EE981A1-61D6-11D0-AE2E-000000000000}", 237},
    {"CLSID_ResourceString", "{8FFAC1A5-61D6-11D0-AE2E-000000000000}", 0},
    {"CLSID_ResourcePicture", "{8FFAC1A6-61D6-11D0-AE2E-000000000000}", 0},
    {"CLSID_OleType", "{8EE981A5-BDBD-11D0-AE2E-000000000000}", 235},
    {"CLSID_OleObject", "{8EE981A6-BDBD-11D0-AE2E-000000000000}", 0},
    {"CLSID_FileType", "{8FFAC1A7-61D6-11D0-AE2E-000000000000}", 152},
    {"CLSID_StaticEnumType", "{8FFAC1A8-61D6-11D0-AE2E-000000000000}", 155},
    {"CLSID_ScriptType", "{8FFAC1A9-61D6-11D0-AE2E-000000000000}", 238},
    {"CLSID_ArrayMember", "{8FFAC1AA-61D6-11D0-AE2E-000000000000}", 157},
    {"CLSID_FlagsEnumType", "{8FFAC1AB-61D6-11D0-AE2E-000000000000}", 159},
    {"CLSID_RecordSetMember", "{8FFAC1AC-61D6-11D0-AE2E-000000000000}", 158},
    {"CLSID_RecordSet", "{26CD3EC0-D2E3-11D0-BEF4-00207810640D}", 239},
    {"CLSID_Database", "{26CD3EC1-D2E3-11D0-BEF4-00207810640D}", 130},
};

class EngineServer : public RegistryStoreTest {
 protected:
  void SetUp() override {
    RegistryStoreTest::SetUp();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
  }
  void TearDown() override {
    CoUninitialize();
    RegistryStoreTest::TearDown();
  }
  static CLSID Clsid(const char* text) { return *com::ParseGuid(text); }
};

TEST_F(EngineServer, RegistrationWritesTheTemplatesTheExtensionsAndEveryClass) {
  ASSERT_EQ(Regsvr(""), 0);
  const std::string product = kProduct;
  const std::pair<const char*, const char*> types[] = {
      {"Object Type with Nesting", "{0A2E6C76-BDBD-11ce-B473-CAB837A117FF}"},
      {"Array Type", "{0A2E6C6D-BDBD-11ce-B473-CAB837A117FF}"},
      {"Static Enum Type", "{8ffac1A8-61D6-11d0-AE2E-000000000000}"},
      {"Flags Enum Type", "{8ffac1AB-61D6-11d0-AE2E-000000000000}"},
      {"Recordset with Parameters", "{26CD3EC0-D2E3-11d0-BEF4-00207810640D}"},
  };
  for (const auto& [name, clsid] : types)
    EXPECT_EQ(Read(Hive::LocalMachine, product + "\\Types\\" + name, "ClassID"), clsid) << name;
  const std::pair<const char*, const char*> methods[] = {
      {"VBScript Method", "{8EE981A0-61D6-11d0-AE2E-000000000000}"},
      {"JScript Method", "{8EE981A1-61D6-11d0-AE2E-000000000000}"},
      {"C DLL Method", "{8EE981A3-61D6-11d0-AE2E-000000000000}"},
  };
  for (const auto& [name, clsid] : methods)
    EXPECT_EQ(Read(Hive::LocalMachine, product + "\\Methods\\" + name, "ClassID"), clsid) << name;
  const auto typeKey = qm::registry::Key::open(Hive::LocalMachine, product + "\\Types");
  ASSERT_TRUE(typeKey);
  EXPECT_EQ(typeKey->subKeyNames().size(), 5u);

  EXPECT_EQ(Read(Hive::ClassesRoot, ".dtl"), "Dynamic Type Library");
  EXPECT_EQ(Read(Hive::ClassesRoot, ".dtx"), "Dynamic Type Library");
  EXPECT_EQ(Read(Hive::ClassesRoot, "Dynamic Type Library\\CLSID"), "{0A2E6C74-BDBD-11ce-B473-CAB837A117FF}");

  const std::string library = QM_OVCDB_PATH;
  for (const ClassRow& row : kClasses) {
    SCOPED_TRACE(row.progId);
    const std::string key = std::string("CLSID\\") + row.clsid;
    EXPECT_EQ(Read(Hive::ClassesRoot, std::string(row.progId) + "\\CLSID"), row.clsid);
    EXPECT_EQ(Read(Hive::ClassesRoot, key), row.progId);
    EXPECT_EQ(Read(Hive::ClassesRoot, key + "\\ProgID"), row.progId);
    EXPECT_EQ(std::filesystem::weakly_canonical(Read(Hive::ClassesRoot, key + "\\InprocServer32")),
              std::filesystem::weakly_canonical(library));
    if (row.bitmap != 0) {
      const std::string bitmap = Read(Hive::ClassesRoot, key + "\\ToolboxBitmap32");
      EXPECT_EQ(bitmap.substr(bitmap.rfind(',')), "," + std::to_string(row.bitmap));
      EXPECT_EQ(bitmap.substr(0, bitmap.rfind(',')), Read(Hive::ClassesRoot, key + "\\InprocServer32"));
    } else {
      EXPECT_FALSE(qm::registry::Key::exists(Hive::ClassesRoot, key + "\\ToolboxBitmap32"));
    }
    const bool root = std::string_view(row.progId) == "CLSID_UserRootObjType";
    EXPECT_EQ(Read(Hive::ClassesRoot, key + "\\InprocServer32", "ThreadingModel"), root ? "Apartment" : "(missing)");
    EXPECT_EQ(Read(Hive::ClassesRoot, key, "AppID"), root ? row.clsid : "(missing)");
  }
  const std::string appId = "AppID\\{0A2E6C74-BDBD-11CE-B473-CAB837A117FF}";
  EXPECT_EQ(Read(Hive::ClassesRoot, appId, "RunAs"), "Interactive User");
  EXPECT_EQ(Read(Hive::ClassesRoot, appId, "DllSurrogate"), "");
  // Kinds without a ProgID are not registered.
  EXPECT_FALSE(qm::registry::Key::exists(Hive::ClassesRoot, "CLSID\\{0A2E6C64-BDBD-11CE-B473-CAB837A117FF}"));
  EXPECT_FALSE(qm::registry::Key::exists(Hive::ClassesRoot, "CLSID\\{0A2E6C6C-BDBD-11CE-B473-CAB837A117FF}"));
}

TEST_F(EngineServer, RegisteringTwiceLeavesTheSameKeys) {
  ASSERT_EQ(Regsvr(""), 0);
  const auto classes = qm::registry::exportText(Hive::ClassesRoot, "");
  const auto machine = qm::registry::exportText(Hive::LocalMachine, "SOFTWARE");
  ASSERT_TRUE(classes && machine);
  ASSERT_EQ(Regsvr(""), 0);
  EXPECT_EQ(qm::registry::exportText(Hive::ClassesRoot, ""), classes);
  EXPECT_EQ(qm::registry::exportText(Hive::LocalMachine, "SOFTWARE"), machine);
}

TEST_F(EngineServer, UnregisteringRemovesEverythingAndPassesOverKeysThatStayBusy) {
  ASSERT_EQ(Regsvr(""), 0);
  // Keys the engine never writes but removes, and a foreign key that keeps the maker's key alive.
  ASSERT_EQ(qm::registry::writeString(Hive::ClassesRoot, "Dynamic Type Library\\shell\\open\\command", "", "x"), 0);
  ASSERT_EQ(qm::registry::writeString(Hive::LocalMachine, std::string(kProduct) + "\\1.0", "x", "y"), 0);
  ASSERT_EQ(qm::registry::writeString(Hive::LocalMachine, "SOFTWARE\\Tessomar\\Other Product", "x", "y"), 0);
  ASSERT_EQ(qm::registry::writeString(Hive::ClassesRoot, "CLSID\\{0A2E6C60-BDBD-11CE-B473-CAB837A117FF}\\LocalServer32",
                                      "", "x"),
            0);
  ASSERT_EQ(Regsvr("-u "), 0);
  for (const char* key : {".dtl", ".dtx", "Dynamic Type Library"})
    EXPECT_FALSE(qm::registry::Key::exists(Hive::ClassesRoot, key)) << key;
  for (const ClassRow& row : kClasses) {
    EXPECT_FALSE(qm::registry::Key::exists(Hive::ClassesRoot, row.progId)) << row.progId;
    EXPECT_FALSE(qm::registry::Key::exists(Hive::ClassesRoot, std::string("CLSID\\") + row.clsid)) << row.progId;
  }
  EXPECT_FALSE(qm::registry::Key::exists(Hive::ClassesRoot, "AppID\\{0A2E6C74-BDBD-11CE-B473-CAB837A117FF}"));
  EXPECT_FALSE(qm::registry::Key::exists(Hive::LocalMachine, kProduct));
  EXPECT_TRUE(qm::registry::Key::exists(Hive::LocalMachine, "SOFTWARE\\Tessomar\\Other Product"));
  // Unregistering what is not there is no failure.
  EXPECT_EQ(Regsvr("-u "), 0);
}

TEST_F(EngineServer, ARegistryThatRefusesWritesFailsTheRegistration) {
  ASSERT_EQ(qm::registry::writeString(Hive::ClassesRoot, "Unrelated", "", "x"), 0);
  ASSERT_EQ(qm::registry::flushHive(Hive::ClassesRoot), 0);
  const std::string hive = qm::registry::hiveFile(Hive::ClassesRoot);
  ASSERT_EQ(::chmod(hive.c_str(), 0444), 0);
  EXPECT_NE(Regsvr(""), 0) << "qmregsvr reports the failing DllRegisterServer";
  EXPECT_NE(DllRegisterServer(), S_OK);
  ::chmod(hive.c_str(), 0644);
  // The other hive was written all the same.
  EXPECT_EQ(Read(Hive::LocalMachine, std::string(kProduct) + "\\Types\\Array Type", "ClassID"),
            "{0A2E6C6D-BDBD-11ce-B473-CAB837A117FF}");
}

// The kinds this engine builds, created through activation by class id: each answers IFType with its
// own class id, no owner, and the flags its kind gives.
TEST_F(EngineServer, EveryBuiltKindIsCreatedByActivationWithItsClassIdAndNoOwner) {
  ASSERT_EQ(Regsvr(""), 0);
  struct Row {
    const char* progId;
    DWORD flagsSet;
    DWORD flagsClear;
  };
  const Row rows[] = {
      {"CLSID_Int", 0x8, 0},
      {"CLSID_Float", 0, 0},
      {"CLSID_Double", 0, 0},
      {"CLSID_String", 0, 0},
      {"CLSID_ObjType", 0x80, 0},
      {"CLSID_Variant", 0, 0},
      {"CLSID_PathType", 0, 0},
      {"CLSID_Bool", 0, 0},
      {"CLSID_ParamObjType", 0x80, 0},
      {"CLSID_AnyType", 0, 0},
      {"CLSID_LongString", 0, 0},
      {"CLSID_DateTimeType", 0, 0},
      {"CLSID_CurrencyType", 0, 0},
      {"CLSID_ResourceString", 0x400000, 0x8},
      {"CLSID_ResourcePicture", 0x400000, 0x8},
      {"CLSID_OleType", 0, 0},
      {"CLSID_OleObject", 0x80, 0},
      {"CLSID_FileType", 0, 0},
      {"CLSID_StaticEnumType", 0, 0},
      {"CLSID_FlagsEnumType", 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.progId);
    CLSID clsid{};
    ASSERT_EQ(com::CLSIDFromProgIDUtf8(row.progId, &clsid), S_OK);
    com::ComPtr<IFType> type;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IFType,
                               reinterpret_cast<void**>(type.GetAddressOf())),
              S_OK);
    CLSID answered{};
    EXPECT_EQ(type->GetClassID(&answered), S_OK);
    EXPECT_EQ(com::GuidToString(answered), com::GuidToString(clsid));
    EXPECT_EQ(type->GetRoot(), nullptr);
    EXPECT_EQ(type->GetFlags() & row.flagsSet, row.flagsSet);
    EXPECT_EQ(type->GetFlags() & row.flagsClear, 0u);
    type->Close();
  }
}

TEST_F(EngineServer, TheFactoryRefusesWhatTheTableSays) {
  ASSERT_EQ(Regsvr(""), 0);
  const CLSID objType = Clsid("{0A2E6C65-BDBD-11CE-B473-CAB837A117FF}");
  void* out = reinterpret_cast<void*>(1);
  const IID iidClassFactory2 = Clsid("{B196B28F-BAB4-101A-B69C-00AA00341D07}");
  EXPECT_EQ(DllGetClassObject(objType, iidClassFactory2, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(DllGetClassObject(Clsid("{12345678-0000-0000-0000-000000000000}"), IID_IClassFactory, &out),
            CLASS_E_CLASSNOTAVAILABLE);

  com::ComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(objType, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf())), S_OK);
  com::ComPtr<IFType> outer;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IFType, reinterpret_cast<void**>(outer.GetAddressOf())), S_OK);
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(outer.Get(), IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE) << "an interface it lacks";
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  outer->Close();  // a type's parts hold it until it is closed

  // Kind 13 has no object (nor a registration).
  com::ComPtr<IClassFactory> kind13;
  ASSERT_EQ(DllGetClassObject(Clsid("{0A2E6C6C-BDBD-11CE-B473-CAB837A117FF}"), IID_IClassFactory,
                              reinterpret_cast<void**>(kind13.GetAddressOf())),
            S_OK);
  EXPECT_EQ(kind13->CreateInstance(nullptr, IID_IUnknown, &out), E_UNEXPECTED);
  // The array member kind is made like every other kind.
  com::ComPtr<IFType> member;
  ASSERT_EQ(CoCreateInstance(Clsid("{8FFAC1AA-61D6-11D0-AE2E-000000000000}"), nullptr, CLSCTX_INPROC_SERVER, IID_IFType,
                             reinterpret_cast<void**>(member.GetAddressOf())),
            S_OK);
  CLSID memberClass{};
  ASSERT_EQ(member->GetClassID(&memberClass), S_OK);
  EXPECT_EQ(OvKindOf(memberClass), 40);
  member->Close();
  // The local string is registered but has no kind.
  EXPECT_EQ(CoCreateInstance(CLSID_LocalString, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
            CLASS_E_CLASSNOTAVAILABLE);
}

TEST_F(EngineServer, AUserTypeIsServedOnlyWithAReadableDocumentKey) {
  const CLSID user = Clsid("{7C1D0E11-2B3A-4C5D-8E9F-A0B1C2D3E4F5}");
  const std::string key = "CLSID\\" + com::GuidToString(user) + "\\DTLFile";
  void* out = nullptr;
  EXPECT_EQ(DllGetClassObject(user, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);

  // A path of 254 characters is read, one of 255 is not.
  const std::string missing = root() + "/" + std::string(254 - root().size() - 5, 'm') + ".dtl";
  ASSERT_EQ(missing.size(), 254u);
  ASSERT_EQ(qm::registry::writeString(Hive::ClassesRoot, key, "", missing), 0);
  std::string path;
  EXPECT_EQ(ResolveKind(user, &path), 100);
  EXPECT_EQ(path, missing);
  ASSERT_EQ(qm::registry::writeString(Hive::ClassesRoot, key, "", missing + "l"), 0);
  EXPECT_EQ(ResolveKind(user, nullptr), 0);
  EXPECT_EQ(DllGetClassObject(user, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);

  // A key naming a missing file: the factory is given, creation fails and leaves nothing.
  ASSERT_EQ(qm::registry::writeString(Hive::ClassesRoot, key, "", missing), 0);
  com::ComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(user, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf())), S_OK);
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &out), E_FAIL);
  EXPECT_EQ(out, nullptr);

  // The local string is served when such a key exists for it.
  ASSERT_EQ(qm::registry::writeString(Hive::ClassesRoot, "CLSID\\" + com::GuidToString(CLSID_LocalString) + "\\DTLFile",
                                      "", missing),
            0);
  com::ComPtr<IClassFactory> local;
  EXPECT_EQ(DllGetClassObject(CLSID_LocalString, IID_IUnknown, reinterpret_cast<void**>(local.GetAddressOf())), S_OK);
}

TEST_F(EngineServer, TheLibraryStaysLoadedWhileAFactoryLives) {
  ASSERT_EQ(DllCanUnloadNow(), S_OK);
  com::ComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(Clsid("{0A2E6C60-BDBD-11CE-B473-CAB837A117FF}"), IID_IClassFactory,
                              reinterpret_cast<void**>(factory.GetAddressOf())),
            S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  com::ComPtr<IFType> type;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IFType, reinterpret_cast<void**>(type.GetAddressOf())), S_OK);
  factory.Reset();
  EXPECT_EQ(DllCanUnloadNow(), S_OK) << "types do not hold the library; roots and factories do";
  // A class the engine does not serve leaves no factory behind.
  void* out = nullptr;
  EXPECT_EQ(DllGetClassObject(Clsid("{12345678-0000-0000-0000-000000000000}"), IID_IUnknown, &out),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  type->Close();
}

}  // namespace
}  // namespace qm::objdb::engine::testing
