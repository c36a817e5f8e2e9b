// The record set kind against SQLite's ODBC driver (by path, no DSN): a document with a Database
// property and a property of a record set type derived from "RecordSet", driven through automation
// as scripts drive it. Its system properties and enumerations, parameters from Integer and String
// properties on their own markers, the members open and closed, a column hiding a member, Requery
// after the statement or the filter changes, OpenState, and the record browser's buttons.
#include "objdb/engine/engine_dialogs.h"
#include "objdb/engine/internal/data/kinds_database.h"
#include "objdb/engine/internal/data/recordset_type.h"
#include "objdb/engine/internal/kinds/kinds_enum.h"
#include "objdb/engine/internal/kinds/kinds_member.h"
#include "objdb/engine/internal/kinds/kinds_simple.h"
#include "objdb/engine/internal/kinds/kinds_string.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/values/instance.h"
#include "objdb/engine/tests/model_fixture.h"
#include "objdb/engine/tests/number_forms.h"
#include "objdb/engine/view_services.h"
#include "platform/com/core/bstr.h"
#include "platform/com/dispatch/dispatch_call.h"
#include "platform/com/variant/variant.h"
#include "platform/db/odbc_backend.h"
#include "platform/db/tests/odbc_sqlite_driver.h"
#include "platform/testing/call_by_name.h"
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qm::objdb::engine::testing {
namespace {

using ::qm::testing::CallByName;

// Both flags are set, so a member that answers either kind of call accepts it. Tests that depend
// on a single flag pass it themselves: RecordCount answers a bare property get and refuses a bare
// method call.
constexpr WORD kCall = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
// The record set type the tests' property has.
const char* const kRecordSetTypeName = "RecordSet";

// The conversion's result is dropped, so a value with no text form shows up as a text mismatch in
// the caller's expectation.
std::string Utf8(const com::Variant& v) {
  std::string out;
  (void)v.ToUtf8(&out);
  return out;
}

// Each test gets a fresh SQLite file and a "Template" object whose "Db" property points at it but
// is still closed. A test then declares any parameters, calls MakeRecordSet, OpenDb and finally
// the member Open. A step left out is itself a tested failure: Open on a closed database reports
// "Database is not open".
class RecordSetKind : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    // A fatal failure in SetUp skips the test body, but googletest still runs TearDown, which
    // therefore has to cope with pointers that are still null.
    ASSERT_FALSE(qm::db::testing::sqliteOdbcDriver().empty()) << "libsqliteodbc is not installed";
    file = temp_.file("test.db");
    {
      // The block keeps the setup connection and its error list local; from here on the tests
      // reach the file through the Database property.
      qm::db::ErrorList errors;
      auto setup = qm::db::openOdbcDatabase(qm::db::testing::sqliteOdbc(file), false, errors);
      ASSERT_TRUE(setup) << errors.text();
      // The columns are chosen for their edge cases: "Open" has the name of a member, Photo is
      // binary, and Name is wide enough for the 300 characters the edit test writes.
      ASSERT_TRUE(
          setup->execute("CREATE TABLE People (ID integer PRIMARY KEY, Name varchar(400), Age integer,"
                         " Open varchar(10), Photo blob)"));
      // Ages 20, 21 and 22 let a condition split the rows: Age > 20 leaves Bob and Cy, Age < 21
      // leaves Ann. Ann's Photo holds bytes while Bob's is NULL, and the two read differently.
      ASSERT_TRUE(
          setup->execute("INSERT INTO People VALUES (1, 'Ann', 20, 'yes', x'0102'), (2, 'Bob', 21, 'no', NULL),"
                         " (3, 'Cy', 22, NULL, NULL)"));
    }
    // The simple kinds are registered ahead of "RecordSet", whose system properties are of the
    // types String and Boolean among others.
    AddBuiltIn<FIntType>("Integer");
    AddBuiltIn<FStringType>("String");
    AddBuiltIn<FBoolType>("Boolean");
    AddBuiltIn<FCurrencyType>("Currency");
    AddBuiltIn<FDatabaseType>("Database");
    recordSetType = AddBuiltIn<FRecordSetType>("RecordSet");
    // Reading the messages also empties the list, so nothing reported while the types were
    // registered ends up in a test's expectation. Tests make the same bare call before a step
    // whose messages they compare.
    Messages();
    AddObject("Base", TRUE);
    document = com::ComPtr<FInstance>(new FInstance(root.Get(), 0));
    document->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(doc.GetAddressOf()));
    com::Variant derived, made;
    // "PeopleSet" serves the test of derived types; the property "Rs" that MakeRecordSet adds is
    // of the type "RecordSet" itself.
    ASSERT_EQ(CallByName(doc.Get(), "addinheritedtype", DISPATCH_METHOD,
                         {com::Variant("PeopleSet"), com::Variant("RecordSet")}, derived.Get()),
              S_OK);
    ASSERT_EQ(CallByName(doc.Get(), "addinheritedtype", DISPATCH_METHOD,
                         {com::Variant("Template"), com::Variant("Base")}, made.Get()),
              S_OK);
    // The object returned for "Template" is the one AddProp adds to, so "Db", "Rs" and "Who"
    // become siblings and can name one another by a plain path such as "Db".
    templ = com::ComPtr<IDispatch>(made->pdispVal);
    ASSERT_EQ(AddProp("Db", "Database"), S_OK);
    com::Variant got;
    ASSERT_EQ(CallByName(templ.Get(), "Db", DISPATCH_PROPERTYGET, {}, got.Get()), S_OK);
    db = com::ComPtr<IDispatch>(got->pdispVal);
    // This stores where the database is and does not connect; OpenDb does that.
    ASSERT_EQ(CallByName(db.Get(), "ConnectString", DISPATCH_PROPERTYPUT, {com::Variant(Connect())}, nullptr), S_OK);
  }
  // The connections are closed while the objects that use them still exist. The pointers are then
  // dropped from the record set outwards to the document, before the base fixture takes down the
  // model they belong to.
  void TearDown() override {
    CloseDatabases();
    rs = nullptr;
    db = nullptr;
    templ = nullptr;
    doc = nullptr;
    document = nullptr;
    ModelTest::TearDown();
  }
  // The call can succeed and still answer FALSE. That becomes E_FAIL here, so a caller's single
  // check against S_OK covers both ways of failing.
  HRESULT AddProp(const char* name, const char* kind) {
    com::Variant ok;
    HRESULT hr =
        CallByName(templ.Get(), "addproperty", DISPATCH_METHOD, {com::Variant(name), com::Variant(kind)}, ok.Get());
    return SUCCEEDED(hr) && ok->boolVal != VARIANT_TRUE ? E_FAIL : hr;
  }
  // A parameter property of the derived record set type, with its first value.
  HRESULT AddParameter(const char* name, const char* kind, const char* initial) {
    com::ComPtr<IFTypeDescRecord> owner, type;
    // EXPECT is used because googletest's fatal ASSERT needs a function returning void, and this
    // one returns the HRESULT under test.
    EXPECT_EQ(Palette()->FindType(kRecordSetTypeName, &owner), S_OK);
    EXPECT_EQ(Palette()->FindType(kind, &type), S_OK);
    FTypeBase* ownerType = AsTypeBase(owner->GetType());
    OvStackItem value{nullptr, 0, -1, 0, 1};
    EXPECT_EQ(type->GetType()->StringToValue(ownerType->OwnStack(), &value, initial, TRUE, 0), S_OK);
    // The result is held back until the value has been freed below, so a refused property gives
    // its value up too.
    const HRESULT hr =
        FolderOf(owner.Get())->AddProperty(nullptr, name, type.Get(), OvPropFlags::LocalStatic, value.data);
    // The blocks took copies of the first value.
    type->GetType()->FreeValue(ownerType->OwnStack(), &value);
    return hr;
  }
  // A parameter's value as the record set type's default, which a property of the type starts with.
  void SetDefault(const char* name, const char* text) {
    IFPropertyDesc* property = nullptr;
    ASSERT_EQ(recordSetType->FindProperty(&property, name), S_OK) << name;
    OvStack* own = recordSetType->OwnStack();
    OvStackItem value{property, 0, -1, 0, 0};
    ASSERT_EQ(property->GetType()->StringToValue(own, &value, text, TRUE, 0), S_OK) << name;
    ASSERT_EQ(property->SetParameter(own, nullptr, TRUE, value.data, nullptr), S_OK) << name;
    // FindProperty handed out a reference, which is given back here.
    property->Release();
  }
  // The record set property "Rs" of the template, its statement and its database path.
  void MakeRecordSet(const char* select, const char* keyField = "ID") {
    SetDefault("PathToDatabase", "Db");
    SetDefault("SelectString", select);
    SetDefault("KeyField", keyField);
    ASSERT_EQ(AddProp("Rs", kRecordSetTypeName), S_OK);
    com::Variant got;
    ASSERT_EQ(CallByName(templ.Get(), "Rs", DISPATCH_PROPERTYGET, {}, got.Get()), S_OK);
    // The type is checked before the union is read, since pdispVal means something only for
    // VT_DISPATCH.
    ASSERT_EQ(got.Type(), VT_DISPATCH);
    rs = com::ComPtr<IDispatch>(got->pdispVal);
  }
  // The same driver string as in SetUp, behind the "ODBC;" prefix, so the engine opens the file
  // the setup connection filled.
  std::string Connect() const { return "ODBC;" + qm::db::testing::sqliteOdbc(file); }
  // With no result variant, a yes-or-no member answers through the HRESULT: S_OK for yes and
  // S_FALSE for no. S_FALSE is a success code, so SUCCEEDED would not tell the two apart and the
  // tests compare exact values.
  HRESULT Call(const char* name, std::vector<com::Variant> args = {}, VARIANT* result = nullptr, WORD flags = kCall) {
    return CallByName(rs.Get(), name, flags, std::move(args), result);
  }
  HRESULT Put(const char* name, com::Variant value) {
    return CallByName(rs.Get(), name, DISPATCH_PROPERTYPUT, {std::move(value)}, nullptr);
  }
  // Passing a result moves the answer into the variant: a refused Open gives S_OK here with
  // VARIANT_FALSE inside, where Call("Open") without a result gives S_FALSE.
  com::Variant Get(const char* name, std::vector<com::Variant> args = {}) {
    com::Variant out;
    EXPECT_EQ(CallByName(rs.Get(), name, kCall, std::move(args), out.Get()), S_OK) << name;
    return out;
  }
  // Compared with S_OK and not by SUCCEEDED, because S_FALSE is a success code as well.
  bool OpenDb() { return CallByName(db.Get(), "Open", kCall, {}, nullptr) == S_OK; }

  // Declared first and so destroyed last: the folder outlives the pointers below it.
  qm::testing::TempFolder temp_{"qm_rskind"};
  std::string file;
  // A plain pointer to the registered type; the fixture holds no reference through it and releases
  // none.
  FRecordSetType* recordSetType = nullptr;
  com::ComPtr<FInstance> document;
  com::ComPtr<IDispatch> doc, templ, db, rs;
};

// A type made by "addinheritedtype" must be an FRecordSetType in C++ too, and must find the system
// properties through its base, since nothing was declared on "PeopleSet" itself.
TEST_F(RecordSetKind, ADerivedTypeFindsTheSystemPropertiesItInherits) {
  com::ComPtr<IFTypeDescRecord> derived;
  ASSERT_EQ(Palette()->FindType("PeopleSet", &derived), S_OK);
  auto* type = dynamic_cast<FRecordSetType*>(derived->GetType());
  ASSERT_NE(type, nullptr) << "a record set type derives record set types";
  for (const char* name : FRecordSetType::kSystemNames) {
    IFPropertyDesc* property = nullptr;
    ASSERT_EQ(type->FindProperty(&property, name), S_OK) << name;
    EXPECT_TRUE(type->IsSystemProperty(property)) << name;
    property->Release();
  }
  CLSID clsid{};
  ASSERT_EQ(type->GetClassID(&clsid), S_OK);
  EXPECT_EQ(OvKindOf(clsid), 43);
}

// Checks the type's own folder, the two enumerations and the translation of option bits, all
// without opening a database.
TEST_F(RecordSetKind, TheTypeHasItsSystemPropertiesAndEnumerations) {
  PropertyFolder* folder = recordSetType->Folder();
  ASSERT_NE(folder, nullptr);
  struct Expected {
    const char* name;
    const char* type;
    DWORD flags;
  } expected[] = {{"PathToDatabase", "String", 0x400020},
                  {"SelectString", "String", 0x400020},
                  {"Sort", "String", 0x400020},
                  {"Filter", "String", 0x400020},
                  {"KeyField", "String", 0x400020},
                  {"OpenState", "Boolean", 0x480020},
                  {"OpenMode", "rsOpenModeEnum", 0x400020},
                  {"Options", "rsOpenOptions", 0x400020}};
  for (const Expected& e : expected) {
    IFPropertyDesc* property = folder->GetAt(folder->FindByName(e.name));
    ASSERT_NE(property, nullptr) << e.name;
    // The flags are compared as a mask, so a property may carry more bits than listed. OpenState
    // must have one bit beyond the others: 0x480020 against 0x400020.
    EXPECT_EQ(property->GetFlags() & e.flags, e.flags) << e.name;
    ASSERT_NE(property->GetType(), nullptr) << e.name;
    EXPECT_STREQ(property->GetType()->GetTypeName(), e.type) << e.name;
  }
  com::ComPtr<IFTypeDescRecord> modes, options;
  ASSERT_EQ(Palette()->FindType("rsOpenModeEnum", &modes), S_OK);
  ASSERT_EQ(Palette()->FindType("rsOpenOptions", &options), S_OK);
  EXPECT_TRUE(modes->GetFlags() & OvTypeFlags::Hidden);
  // The modes exclude one another and count 0, 1, 2. The options are single bits 1, 2, 4 that can
  // be combined, hence a flags type, which the table below handles through its static enum base.
  auto* modeType = dynamic_cast<FStaticEnumType*>(modes->GetType());
  auto* optionType = dynamic_cast<FFlagsEnumType*>(options->GetType());
  ASSERT_NE(modeType, nullptr);
  ASSERT_NE(optionType, nullptr);
  struct Element {
    FStaticEnumType* type;
    LONG value;
    const char* name;
  } elements[] = {{modeType, 0, "Dynaset"},    {modeType, 1, "Snapshot"},     {modeType, 2, "ForwardOnly"},
                  {optionType, 1, "ReadOnly"}, {optionType, 2, "AppendOnly"}, {optionType, 4, "Bookmark"}};
  for (const Element& e : elements) {
    // The search gives an index, negative when the name is missing. The value is read at that
    // index, so the order of the elements is not part of the test.
    const INT at = e.type->FindElementByName(e.name);
    ASSERT_GE(at, 0) << e.name;
    EXPECT_EQ(e.type->Elements()[static_cast<std::size_t>(at)].value, e.value) << e.name;
  }
  // The script's option bits are translated and not passed through. The edit test depends on this:
  // it opens with Bookmark and then edits.
  EXPECT_EQ(RecordSetOptionsOf(kRsBookmark) & CCDBRecordSet::kReadOnly, 0u) << "Bookmark is no read-only bit";
  // Starting from 9 shows that GetReserved really writes the 0 and does not just leave the
  // variable alone.
  DWORD cType = 9;
  recordSetType->GetReserved(&cType);
  EXPECT_EQ(cType, 0u);
}

// The parameters are declared in the order of the markers: MinAge feeds "Age > ?" and Who feeds
// "Name = ?". With 20 and "Cy", the ages 21 and 22 pass and the name picks Cy. Had the starting
// values 0 and "-" been used, no row would match.
TEST_F(RecordSetKind, TwoParametersGetTheirOwnValues) {
  ASSERT_EQ(AddParameter("MinAge", "Integer", "0"), S_OK);
  ASSERT_EQ(AddParameter("Who", "String", "-"), S_OK);
  MakeRecordSet("SELECT Name FROM People WHERE Age > ? AND Name = ?");
  ASSERT_EQ(Put("MinAge", com::Variant(20)), S_OK);
  ASSERT_EQ(Put("Who", com::Variant("Cy")), S_OK);
  ASSERT_TRUE(OpenDb());
  com::Variant opened = Get("Open");
  ASSERT_EQ(opened->boolVal, VARIANT_TRUE) << ::testing::PrintToString(Messages());
  EXPECT_EQ(Utf8(Get("GetFieldValues")), "Cy");
  // New values reach the statement through Requery.
  ASSERT_EQ(Put("Who", com::Variant("Bob")), S_OK);
  com::Variant again = Get("Requery");
  ASSERT_EQ(again->boolVal, VARIANT_TRUE);
  // Bob is 21, so he still passes the unchanged MinAge of 20. Requery took the new name without a
  // Close and Open.
  EXPECT_EQ(Utf8(Get("GetFieldValues")), "Bob");
  com::Variant eof = Get("IsEOF");
  // One row was found and the set stands on it, so it is not yet past the end.
  EXPECT_EQ(eof->boolVal, VARIANT_FALSE);
}

// A refused kind must fail at declaration, leave no property behind and name the property in its
// last message. The second half then shows that the refused ones take up no marker.
TEST_F(RecordSetKind, ParametersOfKindsNoMarkerTakesAreRefusedWhenDeclared) {
  AddBuiltIn<FVariantType>("Variant");
  struct Case {
    const char* name;
    const char* kind;
    HRESULT expected;
  } cases[] = {{"Price", "Currency", E_FAIL},
               {"Anything", "Variant", E_FAIL},
               {"Who", "String", S_OK},
               {"MinAge", "Integer", S_OK}};
  for (const Case& c : cases) {
    // Emptied for each case, so that the message looked at below belongs to this declaration.
    Messages();
    EXPECT_EQ(AddParameter(c.name, c.kind, "1"), c.expected) << c.kind;
    IFPropertyDesc* property = nullptr;
    const bool declared = SUCCEEDED(recordSetType->FindProperty(&property, c.name));
    // FindProperty gives a reference when it finds something, so it is released just in that case.
    if (property) property->Release();
    EXPECT_EQ(declared, c.expected == S_OK) << c.kind;
    if (FAILED(c.expected)) {
      const std::vector<std::string> messages = Messages();
      ASSERT_FALSE(messages.empty()) << c.kind;
      EXPECT_NE(messages.back().find(c.name), std::string::npos) << messages.back();
    }
  }
  // The accepted ones feed the statement's markers.
  MakeRecordSet("SELECT Name FROM People WHERE Name = ? AND Age > ?");
  // Price and Anything were tried before Who, yet Who still feeds the first marker. Age > 1 holds
  // for all three people, so the name alone decides.
  ASSERT_EQ(Put("Who", com::Variant("Cy")), S_OK);
  ASSERT_EQ(Put("MinAge", com::Variant(1)), S_OK);
  ASSERT_TRUE(OpenDb());
  com::Variant opened = Get("Open");
  EXPECT_EQ(opened->boolVal, VARIANT_TRUE) << ::testing::PrintToString(Messages());
  EXPECT_EQ(Utf8(Get("GetFieldValues")), "Cy");
}

// The steps go from closed database to open set, and each comparison of the whole message list
// also proves that the calls before it added nothing.
TEST_F(RecordSetKind, MembersOnAClosedSetAndOpenFailures) {
  MakeRecordSet("SELECT * FROM People ORDER BY ID");
  Messages();
  EXPECT_EQ(Call("IsOpen"), S_FALSE);
  // MoveNext fails silently: the list read after IsEOF holds IsEOF's message alone.
  EXPECT_EQ(Call("MoveNext"), E_FAIL);
  // The temporary variant lives until the end of the full statement, so the result pointer is
  // valid during the call.
  EXPECT_EQ(Call("IsEOF", {}, com::Variant().Get()), E_FAIL);
  EXPECT_EQ(Messages(), std::vector<std::string>{"IsEOF failed because Recordset is not open\n"});
  EXPECT_EQ(Call("GetFieldNames", {}, com::Variant().Get()), E_FAIL);
  EXPECT_EQ(Messages(), std::vector<std::string>{"GetFieldNames failed because the recordset wasn't open\n"});
  EXPECT_EQ(Call("SetLockingMode"), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(Call("Delete"), DISP_E_MEMBERNOTFOUND);
  // The database is closed: Open reports it.
  com::Variant opened = Get("Open");
  // Get already required S_OK, so with a result variant the failure is told by the FALSE alone.
  EXPECT_EQ(opened->boolVal, VARIANT_FALSE);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Database is not open"});
  ASSERT_TRUE(OpenDb());
  // An empty statement is reported with the engine's own text. The missing table below gets as far
  // as the driver.
  ASSERT_EQ(Put("SelectString", com::Variant("")), S_OK);
  EXPECT_EQ(Call("Open"), S_FALSE);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Cannot open RecordSet. SelectString is empty"});
  ASSERT_EQ(Put("SelectString", com::Variant("SELECT * FROM Nowhere")), S_OK);
  EXPECT_EQ(Call("Open"), S_FALSE);
  const std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  // The driver's wording follows the dash, so just the fixed start is compared; rfind with
  // position 0 means "begins with".
  EXPECT_EQ(messages[0].rfind("CRecordset::Open failed - ", 0), 0u) << messages[0];
  // (People's column "Open" would hide the member once the set is open.)
  ASSERT_EQ(Put("SelectString", com::Variant("SELECT ID, Name FROM People")), S_OK);
  EXPECT_EQ(Call("Open"), S_OK);
  // The refused second Open leaves the set open, as the S_OK from the first Close shows.
  EXPECT_EQ(Call("Open"), S_FALSE);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Recordset is already open."});
  EXPECT_EQ(Call("Close"), S_OK) << "it was open";
  EXPECT_EQ(Call("Close"), S_FALSE);
}

// The member table: each name, in any case, gives its DISPID; a call without the method or the
// property-get bit answers E_FAIL for some members and "member not found" for the others.
TEST_F(RecordSetKind, TheMembersAnswerTheirIdsAndTheirRefusalOfOtherCalls) {
  MakeRecordSet("SELECT * FROM People ORDER BY ID");
  // The ids run downwards without a gap, from 0x5FFF for Open to 0x5FE5 for SetLockingMode. The
  // refusals follow no such pattern: IsEOF and IsBOF are neighbours and answer differently, so
  // each is listed.
  const struct {
    const char* name;
    DISPID id;
    HRESULT put;  // a put (neither method nor get); S_OK: the member takes puts
  } members[] = {
      {"open", 0x5FFF, E_FAIL},
      {"CLOSE", 0x5FFE, E_FAIL},
      {"Move", 0x5FFD, E_FAIL},
      {"MoveFirst", 0x5FFC, E_FAIL},
      {"MoveLast", 0x5FFB, E_FAIL},
      {"MoveNext", 0x5FFA, E_FAIL},
      {"MovePrev", 0x5FF9, E_FAIL},
      {"IsEOF", 0x5FF8, DISP_E_MEMBERNOTFOUND},
      {"IsBOF", 0x5FF7, E_FAIL},
      {"recordcount", 0x5FF6, DISP_E_MEMBERNOTFOUND},
      {"GetCurrentIndex", 0x5FF5, DISP_E_MEMBERNOTFOUND},
      {"CanRestart", 0x5FF4, DISP_E_MEMBERNOTFOUND},
      {"Requery", 0x5FF3, DISP_E_MEMBERNOTFOUND},
      {"CanBookMark", 0x5FF2, DISP_E_MEMBERNOTFOUND},
      {"bookmark", 0x5FF1, S_OK},
      {"CanUpdate", 0x5FF0, DISP_E_MEMBERNOTFOUND},
      {"AddNew", 0x5FEF, DISP_E_MEMBERNOTFOUND},
      {"Edit", 0x5FEE, E_FAIL},
      {"Update", 0x5FED, E_FAIL},
      {"Delete", 0x5FEC, DISP_E_MEMBERNOTFOUND},
      {"EditMode", 0x5FEB, DISP_E_MEMBERNOTFOUND},
      {"IsOpen", 0x5FEA, DISP_E_MEMBERNOTFOUND},
      {"GetKeyFieldValues", 0x5FE9, DISP_E_MEMBERNOTFOUND},
      {"GetFieldNames", 0x5FE8, DISP_E_MEMBERNOTFOUND},
      {"GetFieldValues", 0x5FE7, DISP_E_MEMBERNOTFOUND},
      {"FindRecord", 0x5FE6, DISP_E_MEMBERNOTFOUND},
      {"setlockingmode", 0x5FE5, DISP_E_MEMBERNOTFOUND},
  };
  for (const auto& member : members) {
    SCOPED_TRACE(member.name);
    EXPECT_EQ(RecordSetMemberId(member.name), member.id);
    // BookMark accepts a put, so for it the id alone is checked here; its put is exercised in the
    // test of number arguments.
    if (member.put == S_OK) continue;
    EXPECT_EQ(Call(member.name, {com::Variant(1)}, nullptr, DISPATCH_PROPERTYPUT), member.put);
  }
  // An unknown name gives 0, an id no member in the table has.
  EXPECT_EQ(RecordSetMemberId("NoSuchMember"), 0);
  EXPECT_EQ(Call("IsOpen"), S_FALSE) << "no refused call opened the set";
}

TEST_F(RecordSetKind, MovesNamesAndValuesThroughAutomation) {
  MakeRecordSet("SELECT * FROM People ORDER BY ID");
  ASSERT_TRUE(OpenDb());
  ASSERT_EQ(Call("Open"), S_OK) << ::testing::PrintToString(Messages());
  // The names come back in lower case although the table was created with "ID" and "Name"; reading
  // a column by name ignores case.
  EXPECT_EQ(Utf8(Get("GetFieldNames", {com::Variant(",")})), "id,name,age,open,photo");
  // Here the separator stands between values: five columns give four commas, the last one followed
  // by the empty Photo.
  EXPECT_EQ(Utf8(Get("GetFieldValues", {com::Variant(",")})), "1,Ann,20,yes,") << "binary gives no text";
  // Here the separator follows each key, including the last. The keys of all rows are collected
  // without moving the set, as the next line still reads Ann.
  EXPECT_EQ(Utf8(Get("GetKeyFieldValues", {com::Variant(";")})), "1;2;3;");
  EXPECT_EQ(Utf8(Get("Name")), "Ann");
  ASSERT_EQ(Call("MoveLast"), S_OK);
  // Move counts from the current record: index 2 after MoveLast, minus 2, is index 0.
  ASSERT_EQ(Call("Move", {com::Variant(-2)}), S_OK);
  EXPECT_EQ(Utf8(Get("Name")), "Ann");
  com::Variant index = Get("GetCurrentIndex");
  EXPECT_EQ(index->lVal, 0);
  com::Variant count;
  ASSERT_EQ(Call("RecordCount", {}, count.Get(), DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(count->lVal, 3);
  // A method call on RecordCount is refused even though the set is open and the property get just
  // worked.
  EXPECT_EQ(Call("RecordCount", {}, count.Get(), DISPATCH_METHOD), DISP_E_MEMBERNOTFOUND);
  // The default member reads a column by name; NULL reads as Null.
  com::Variant byName;
  // Called without a column name, the default member answers with an object and not a column's
  // value.
  ASSERT_EQ(rs->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, byName.Get(), nullptr, nullptr), S_OK);
  EXPECT_EQ(byName.Type(), VT_DISPATCH);
  EXPECT_EQ(Call("MoveNext"), S_OK);
  com::Variant photo = Get("Photo");
  // This is Bob's row, whose Photo is NULL. Ann's binary Photo gave empty text above, so "no
  // value" and "no text form" stay distinct.
  EXPECT_EQ(photo.Type(), VT_NULL);
  // A column named Open hides the member: reading Open gives the column.
  EXPECT_EQ(Utf8(Get("open")), "no");
  // FindRecord and the key values keep working by the key field.
  com::Variant found = Get("FindRecord", {com::Variant("3")});
  // The key is passed as text and matched against an integer column. A hit also moves the set, so
  // Name then reads Cy.
  EXPECT_EQ(found->boolVal, VARIANT_TRUE);
  EXPECT_EQ(Utf8(Get("Name")), "Cy");
  // An empty key is a valid question answered with FALSE; a missing argument, below, is an error.
  com::Variant none = Get("FindRecord", {com::Variant("")});
  EXPECT_EQ(none->boolVal, VARIANT_FALSE);
  EXPECT_EQ(Call("FindRecord"), DISP_E_PARAMNOTOPTIONAL);
}

// Move's rows, BookMark's mark and SetLockingMode's mode read alike in each form a script passes a
// number in: by value, by reference and as a variable.
TEST_F(RecordSetKind, NumberArgumentsReadAlikeByValueByReferenceAndAsAVariable) {
  MakeRecordSet("SELECT * FROM People ORDER BY ID");
  ASSERT_TRUE(OpenDb());
  // Put before Open, while the set is still closed, so that the set is opened with bookmarks.
  ASSERT_EQ(Put("Options", com::Variant(static_cast<LONG>(kRsBookmark))), S_OK);
  ASSERT_EQ(Call("Open"), S_OK);
  const com::Variant first = Get("BookMark");
  // The mark has to be a plain 32-bit number, because it is sent back below in the same forms as
  // any other number.
  ASSERT_EQ(first.Type(), VT_I4);
  // Builds the argument in the wanted form and invokes with the raw parameters, instead of handing
  // over variants by value as Call does.
  auto call = [&](const char* member, Form form, LONG number, WORD flags = kCall) {
    Arguments args(form);
    args.Number(number);
    return com::InvokeByName(rs.Get(), member, flags, args.Raw(), nullptr);
  };
  for (Form form : kForms) {
    SCOPED_TRACE(FormName(form));
    // Each round starts from the last record, so a Move or a mark that was ignored would read Cy
    // and not Ann.
    ASSERT_EQ(Call("MoveLast"), S_OK);
    EXPECT_EQ(call("Move", form, -2), S_OK);
    EXPECT_EQ(Utf8(Get("Name")), "Ann");
    ASSERT_EQ(Call("MoveLast"), S_OK);
    EXPECT_EQ(call("BookMark", form, first->lVal, DISPATCH_PROPERTYPUT), S_OK);
    EXPECT_EQ(Utf8(Get("Name")), "Ann");
    // An unknown word is accepted as a mode, as the edit test shows, so E_INVALIDARG for 3 proves
    // that the argument was read as a number.
    EXPECT_EQ(call("SetLockingMode", form, 3), E_INVALIDARG);
    EXPECT_EQ(call("SetLockingMode", form, 2), S_OK);
  }
}

// With no row the set is before the first and past the last at once. The five columns still give
// their four separators around empty values, while the key list has nothing to separate and is
// empty.
TEST_F(RecordSetKind, AnEmptyResultSetsBothFlags) {
  MakeRecordSet("SELECT * FROM People WHERE ID > 10");
  ASSERT_TRUE(OpenDb());
  ASSERT_EQ(Call("Open"), S_OK);
  EXPECT_EQ(Call("IsEOF"), S_OK);
  EXPECT_EQ(Call("IsBOF"), S_OK);
  EXPECT_EQ(Utf8(Get("GetFieldValues", {com::Variant(",")})), ",,,,");
  EXPECT_EQ(Utf8(Get("GetKeyFieldValues")), "");
}

TEST_F(RecordSetKind, EditUpdateDeleteAndTheLockingWords) {
  MakeRecordSet("SELECT * FROM People ORDER BY ID");
  ASSERT_TRUE(OpenDb());
  ASSERT_EQ(Put("Options", com::Variant(static_cast<LONG>(kRsBookmark))), S_OK);
  ASSERT_EQ(Call("Open"), S_OK);
  EXPECT_EQ(Call("CanUpdate"), S_OK) << "Bookmark does not make the set read-only";
  EXPECT_EQ(Call("CanBookMark"), S_OK);
  struct Lock {
    com::Variant argument;
    HRESULT hr;
    int mode;
  } locks[] = {{com::Variant("Pessimistic"), S_OK, 2},
               {com::Variant("OPTIMISTIC"), S_OK, 1},
               {com::Variant("other"), S_OK, 1},
               {com::Variant(2), S_OK, 2},
               {com::Variant(3), E_INVALIDARG, 2}};
  // The words are accepted in any case, and an unknown word is no error. A number is stricter: 2
  // is taken and 3 is refused.
  for (const Lock& lock : locks) EXPECT_EQ(Call("SetLockingMode", {lock.argument}), lock.hr) << Utf8(lock.argument);
  EXPECT_EQ(Call("SetLockingMode"), S_OK);
  // Put changes a column of the record being edited, so Edit comes first and Update writes it out
  // afterwards.
  ASSERT_EQ(Call("Edit"), S_OK);
  com::Variant mode = Get("EditMode");
  EXPECT_EQ(mode.Type(), VT_I2);
  EXPECT_EQ(mode->iVal, 1);
  // 300 characters fit the varchar(400) column and would show a cut at 255 on the way in or out.
  const std::string text(300, 'x');
  ASSERT_EQ(Put("Name", com::Variant(text)), S_OK);
  ASSERT_EQ(Call("Update"), S_OK) << ::testing::PrintToString(Messages());
  // Requery fetches the row from the database again, so the comparison does not just see the value
  // kept from the Put. Ann has the lowest ID and is again the current record.
  ASSERT_EQ(Call("Requery"), S_OK);
  EXPECT_EQ(Utf8(Get("Name")), text);
  // Delete does not move on: the second call meets the same record and answers S_FALSE without
  // failing.
  EXPECT_EQ(Call("Delete"), S_OK);
  EXPECT_EQ(Call("Delete"), S_FALSE) << "already deleted";
  // Read-only by option: no edits.
  ASSERT_EQ(Call("Close"), S_OK);
  ASSERT_EQ(Put("Options", com::Variant(static_cast<LONG>(kRsReadOnly))), S_OK);
  ASSERT_EQ(Call("Open"), S_OK);
  EXPECT_EQ(Call("CanUpdate"), S_FALSE);
  Messages();
  EXPECT_EQ(Call("Edit"), E_FAIL);
  EXPECT_EQ(Messages(), std::vector<std::string>{"CRecordset::Edit failed - The record set was opened read-only\n"});
}

// Columns that come from no table make a record set that takes no changes, and says why.
TEST_F(RecordSetKind, ComputedColumnsAreNotWritten) {
  // The literal contains the words "from People" ahead of the real FROM clause, so a search for
  // the table name that looked inside quotes would be misled. "Twice" serves as key field because
  // the result has no ID.
  MakeRecordSet("SELECT Age * 2 AS Twice, 'x from People' AS Lit FROM People ORDER BY Age", "Twice");
  ASSERT_TRUE(OpenDb());
  ASSERT_EQ(Call("Open"), S_OK);
  EXPECT_EQ(Call("CanUpdate"), S_FALSE);
  Messages();
  // The three calls answer with different codes, but each leaves one message, hence the three
  // expected below.
  EXPECT_EQ(Call("Edit"), E_FAIL);
  EXPECT_EQ(Call("Delete"), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(Call("AddNew"), DISP_E_MEMBERNOTFOUND);
  const std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 3u);
  for (const std::string& message : messages) EXPECT_NE(message.find("read-only"), std::string::npos) << message;
  EXPECT_EQ(messages[0].rfind("CRecordset::Edit failed - ", 0), 0u) << messages[0];
  ASSERT_EQ(Call("Close"), S_OK);
  // Beside a column of the table, the computed one alone is refused.
  ASSERT_EQ(Put("SelectString", com::Variant("SELECT ID, Age * 2 AS Twice FROM People ORDER BY ID")), S_OK);
  // The key field still named "Twice" from the first half, so it is moved to the real key of the
  // table.
  ASSERT_EQ(Put("KeyField", com::Variant("ID")), S_OK);
  ASSERT_EQ(Call("Open"), S_OK);
  ASSERT_EQ(Call("Edit"), S_OK);
  // The put itself succeeds; the computed column is refused when Update tries to write it.
  ASSERT_EQ(Put("Twice", com::Variant(100)), S_OK);
  com::Variant updated;
  // With a result variant, Update reports the refusal as S_OK with FALSE, and the message names
  // the column.
  ASSERT_EQ(Call("Update", {}, updated.Get()), S_OK);
  EXPECT_EQ(updated->boolVal, VARIANT_FALSE);
  const std::vector<std::string> refused = Messages();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("Twice"), std::string::npos) << refused[0];
  ASSERT_EQ(Call("Requery"), S_OK);
  // Ann's age is 20, so the recomputed value is 40 and the 100 is gone.
  EXPECT_EQ(Utf8(Get("Twice")), "40") << "nothing was written";
}

TEST_F(RecordSetKind, RequeryFollowsTheStatementAndTheFilter) {
  MakeRecordSet("SELECT * FROM People ORDER BY ID");
  ASSERT_TRUE(OpenDb());
  ASSERT_EQ(Call("Open"), S_OK);
  ASSERT_EQ(Put("SelectString", com::Variant("SELECT Name, Age FROM People")), S_OK);
  // The sort column need not be selected: ID is missing from the statement, and descending order
  // puts Cy, with ID 3, first.
  ASSERT_EQ(Put("Sort", com::Variant("ID DESC")), S_OK);
  ASSERT_EQ(Call("Requery"), S_OK);
  EXPECT_EQ(Utf8(Get("GetFieldNames", {com::Variant(",")})), "name,age") << "a changed statement reopens";
  EXPECT_EQ(Utf8(Get("Name")), "Cy");
  // The statement stays as it is and the filter alone changes; of the ages 20, 21 and 22 just
  // Ann's is below 21.
  ASSERT_EQ(Put("Filter", com::Variant("Age < 21")), S_OK);
  ASSERT_EQ(Call("Requery"), S_OK);
  EXPECT_EQ(Utf8(Get("GetFieldValues", {com::Variant(",")})), "Ann,20");
  ASSERT_EQ(Put("Filter", com::Variant("")), S_OK);
  ASSERT_EQ(Put("Sort", com::Variant("Name")), S_OK);
  // A bare table name is accepted as the statement. Ann comes first by Name, whereas the earlier
  // "ID DESC" would have given Cy, so the new sort was applied too.
  ASSERT_EQ(Put("SelectString", com::Variant("People")), S_OK);
  ASSERT_EQ(Call("Requery"), S_OK);
  EXPECT_EQ(Utf8(Get("Name")), "Ann");
}

// Putting the property opens or closes the set, and reading it follows the real state.
TEST_F(RecordSetKind, OpenStateOpensAndCloses) {
  MakeRecordSet("SELECT * FROM People ORDER BY ID");
  ASSERT_TRUE(OpenDb());
  com::Variant state = Get("OpenState");
  EXPECT_EQ(state->boolVal, VARIANT_FALSE);
  ASSERT_EQ(Put("OpenState", com::Variant(true)), S_OK);
  EXPECT_EQ(Call("IsOpen"), S_OK);
  state = Get("OpenState");
  EXPECT_EQ(state->boolVal, VARIANT_TRUE);
  Messages();
  // Asking for the state the set is already in succeeds and leaves a message, unlike the member
  // Open, which answers S_FALSE in that case.
  ASSERT_EQ(Put("OpenState", com::Variant(true)), S_OK);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Recordset is already open\n"});
  ASSERT_EQ(Put("OpenState", com::Variant(false)), S_OK);
  EXPECT_EQ(Call("IsOpen"), S_FALSE);
  ASSERT_EQ(Put("OpenState", com::Variant(false)), S_OK);
  // One message for two puts of FALSE: the first one closed the set and reported nothing.
  EXPECT_EQ(Messages(), std::vector<std::string>{"Recordset is not open\n"});
}

TEST_F(RecordSetKind, CloseDatabasesLeavesTheRecordSetUnusableButSafe) {
  MakeRecordSet("SELECT * FROM People ORDER BY ID");
  ASSERT_TRUE(OpenDb());
  ASSERT_EQ(Call("Open"), S_OK);
  CloseDatabases();
  // The second call finds nothing left to close and must do no harm; TearDown adds a third.
  CloseDatabases();
  EXPECT_EQ(CallByName(db.Get(), "IsOpen", kCall, {}, nullptr), S_FALSE);
  // The cached rows stay readable; writing needs the connection and fails cleanly.
  EXPECT_EQ(Call("MoveNext"), S_OK);
  EXPECT_EQ(Call("CanUpdate"), S_FALSE);
}

// A RecordSetMember "Who" beside the record set "Rs": its value is the key of one record.
TEST_F(RecordSetKind, ARecordSetMemberNamesARecordByItsKey) {
  AddBuiltIn<FRecordSetMemberType>("RecordSetMember");
  MakeRecordSet("SELECT ID, Name FROM People ORDER BY ID");
  // "Who" is added after "Rs", the record set its path will name.
  ASSERT_EQ(AddProp("Who", "RecordSetMember"), S_OK);
  ASSERT_TRUE(OpenDb());
  ASSERT_EQ(Call("Open"), S_OK);
  // Reads the property anew at each call, so a test sees the object as it is after a value was
  // put. It gives an empty pointer when the property holds no object.
  auto member = [&] {
    com::Variant got;
    EXPECT_EQ(CallByName(templ.Get(), "Who", DISPATCH_PROPERTYGET, {}, got.Get()), S_OK);
    return got.Type() == VT_DISPATCH ? com::ComPtr<IDispatch>(got->pdispVal) : com::ComPtr<IDispatch>();
  };
  com::ComPtr<IDispatch> who = member();
  ASSERT_TRUE(who);
  // The path is put on the member object, the key on the template's property "Who" itself.
  ASSERT_EQ(CallByName(who.Get(), "PathToRecSet", DISPATCH_PROPERTYPUT, {com::Variant("Rs")}, nullptr), S_OK);
  ASSERT_EQ(CallByName(templ.Get(), "Who", DISPATCH_PROPERTYPUT, {com::Variant("2")}, nullptr), S_OK);
  who = member();
  com::Variant path;
  ASSERT_EQ(CallByName(who.Get(), "PathToRecSet", kCall, {}, path.Get()), S_OK);
  // Putting the key replaced the value and left the path as it was.
  EXPECT_EQ(Utf8(path), "Rs");
  // RecSet is the record set standing on the record; other names are the record's.
  com::Variant set;
  ASSERT_EQ(CallByName(who.Get(), "RecSet", kCall, {}, set.Get()), S_OK);
  ASSERT_EQ(set.Type(), VT_DISPATCH);
  com::Variant name;
  ASSERT_EQ(CallByName(set->pdispVal, "Name", kCall, {}, name.Get()), S_OK);
  EXPECT_EQ(Utf8(name), "Bob");
  ASSERT_EQ(CallByName(who.Get(), "Name", kCall, {}, name.Get()), S_OK);
  EXPECT_EQ(Utf8(name), "Bob");
  // A name that is neither the member's own nor a column is an error and not an empty value.
  EXPECT_EQ(CallByName(who.Get(), "NoSuchColumn", kCall, {}, name.Get()), E_FAIL);

  // The member dialog starts on the member's record; Next moves on, Select stores its key.
  OvStack stack{};
  OvStackItem item{};
  auto* instance = AsInstance(who.Get());
  ASSERT_NE(instance, nullptr);
  // Fills the stack and item that tell the dialogs which value they edit. They are used until the
  // end of the test, and what they hold is given back there.
  instance->GetPath(&stack, &item);
  auto* type = dynamic_cast<FRecordSetMemberType*>(instance->GetType());
  ASSERT_NE(type, nullptr);
  {
    CRecordSetMemberDlg dialog(type, &stack, &item);
    dialog.Open();
    EXPECT_TRUE(dialog.MessageBoxes().empty()) << ::testing::PrintToString(dialog.MessageBoxes());
    EXPECT_EQ(dialog.Text(CRecordSetMemberDlg::kPath), "Rs");
    // Names and values are separate texts with one column per line, so line n of one belongs to
    // line n of the other.
    EXPECT_EQ(dialog.Text(CRecordSetMemberDlg::kNames), "id\r\nname");
    EXPECT_EQ(dialog.Text(CRecordSetMemberDlg::kValues), "2\r\nBob");
    EXPECT_EQ(dialog.CurrentKey(), "2");
    EXPECT_TRUE(dialog.Enabled(CRecordSetMemberDlg::kFirst));
    // Key 2 is the middle one of three, so one step reaches the last record, where Next and Last
    // are switched off.
    dialog.Command(CRecordSetMemberDlg::kNext);
    EXPECT_EQ(dialog.CurrentKey(), "3");
    EXPECT_FALSE(dialog.Enabled(CRecordSetMemberDlg::kNext)) << "on the last record";
    EXPECT_FALSE(dialog.Enabled(CRecordSetMemberDlg::kLast));
    // The command is sent although its button is disabled, so the handler has to hold its place by
    // itself.
    dialog.Command(CRecordSetMemberDlg::kNext);
    EXPECT_EQ(dialog.CurrentKey(), "3") << "Next stays on the last record";
    dialog.Command(CRecordSetMemberDlg::kSelect);
    EXPECT_EQ(dialog.Result(), kIdOk);
  }
  com::Variant value;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // The member is fetched again, so the "3" is the stored key and not something the closed dialog
  // still held.
  ASSERT_EQ(member()->Invoke(DISPID_VALUE, IID_NULL, 0, kCall, &none, value.Get(), nullptr, nullptr), S_OK);
  EXPECT_EQ(Utf8(value), "3");
  // The in-place list holds every key, the current one selected.
  {
    const OvRect cell{0, 0, 50, 10};
    // The list receives the rectangle as an address, so the cell is declared before it and
    // outlives it.
    CMemberDropDown list(type, &stack, &item, reinterpret_cast<DWORD_PTR>(&cell), 5);
    list.Open();
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"1", "2", "3"}));
    // The index counts from 0: key "3", stored by the dialog above, is the third item.
    EXPECT_EQ(list.Selected(), 2);
  }
  // A closed record set is reported by the dialog, which keeps its moves off.
  ASSERT_EQ(Call("Close"), S_OK);
  {
    CRecordSetMemberDlg dialog(type, &stack, &item);
    dialog.Open();
    EXPECT_EQ(dialog.MessageBoxes(),
              std::vector<std::string>{" RecordSet(\"Rs\") is not open You should set its OpenState to TRUE"});
    EXPECT_FALSE(dialog.Enabled(CRecordSetMemberDlg::kNext));
  }
  // The item's object and the stack's contents came from GetPath and are given up after the last
  // dialog that used them.
  if (item.object) item.object->Release();
  ovobj::ovClearStack(&stack);
}

}  // namespace
}  // namespace qm::objdb::engine::testing
