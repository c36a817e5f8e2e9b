// The database kind against SQLite's ODBC driver (reached by the driver's path, no DSN): the
// automation members open and closed, their argument rules and messages, CloseDatabases, the text
// and stream forms of a value, copies, the password warning and the Edit Database dialog.
#include "objdb/engine/engine_dialogs.h"
#include "objdb/engine/internal/data/kinds_database.h"
#include "objdb/engine/internal/kinds/kinds_simple.h"
#include "objdb/engine/internal/kinds/kinds_string.h"
#include "objdb/engine/internal/values/instance.h"
#include "objdb/engine/tests/model_fixture.h"
#include "objdb/engine/tests/persist_fixture.h"
#include "objdb/engine/view_services.h"
#include "objdb/helpers/ovobj.h"
#include "platform/com/core/bstr.h"
#include "platform/com/variant/variant.h"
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

constexpr WORD kCall = DISPATCH_METHOD | DISPATCH_PROPERTYGET;

// A template with a Database property "Db", and a database file for SQLite's driver.
class DatabaseKind : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    ASSERT_FALSE(qm::db::testing::sqliteOdbcDriver().empty()) << "libsqliteodbc is not installed";
    file = temp_.file("test.db");
    AddBuiltIn<FStringType>("String");
    AddBuiltIn<FBoolType>("Boolean");
    databaseType = AddBuiltIn<FDatabaseType>("Database");
    AddObject("Base", TRUE);
    document = com::ComPtr<FInstance>(new FInstance(root.Get(), 0));
    document->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(doc.GetAddressOf()));
    com::Variant made;
    ASSERT_EQ(CallByName(doc.Get(), "addinheritedtype", DISPATCH_METHOD,
                         {com::Variant("Template"), com::Variant("Base")}, made.Get()),
              S_OK);
    templ = com::ComPtr<IDispatch>(made->pdispVal);
    com::Variant ok;
    ASSERT_EQ(CallByName(templ.Get(), "addproperty", DISPATCH_METHOD, {com::Variant("Db"), com::Variant("Database")},
                         ok.Get()),
              S_OK);
    com::Variant got;
    ASSERT_EQ(CallByName(templ.Get(), "Db", DISPATCH_PROPERTYGET, {}, got.Get()), S_OK);
    ASSERT_EQ(got.Type(), VT_DISPATCH);
    db = com::ComPtr<IDispatch>(got->pdispVal);
    Messages();
  }
  void TearDown() override {
    CloseDatabases();
    db = nullptr;
    templ = nullptr;
    doc = nullptr;
    document = nullptr;
    ModelTest::TearDown();
  }
  std::string Connect() const { return "ODBC;" + qm::db::testing::sqliteOdbc(file); }
  HRESULT Call(const char* name, std::vector<com::Variant> args = {}, VARIANT* result = nullptr, WORD flags = kCall) {
    return CallByName(db.Get(), name, flags, std::move(args), result);
  }
  HRESULT PutConnect(std::vector<com::Variant> args) {
    return CallByName(db.Get(), "ConnectString", DISPATCH_PROPERTYPUT, std::move(args), nullptr);
  }
  CCDBDatabase* Value() {
    com::ComPtr<IFDatabase> face;
    EXPECT_EQ(db->QueryInterface(IID_IFDatabase, reinterpret_cast<void**>(face.GetAddressOf())), S_OK);
    return face ? face->GetDatabase() : nullptr;
  }

  qm::testing::TempFolder temp_{"qm_dbkind"};
  std::string file;
  FDatabaseType* databaseType = nullptr;
  com::ComPtr<FInstance> document;
  com::ComPtr<IDispatch> doc, templ, db;
};

TEST_F(DatabaseKind, OpenTwiceAnswersFalseAndKeepsTheConnection) {
  ASSERT_EQ(PutConnect({com::Variant(Connect())}), S_OK);
  com::Variant opened;
  ASSERT_EQ(Call("Open", {}, opened.Get()), S_OK);
  EXPECT_EQ(opened.Type(), VT_BOOL);
  EXPECT_EQ(opened->boolVal, VARIANT_TRUE) << ::testing::PrintToString(Messages());
  com::Variant again;
  ASSERT_EQ(Call("open", {}, again.Get()), S_OK);
  EXPECT_EQ(again->boolVal, VARIANT_FALSE);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(Call("IsOpen"), S_OK) << "still open";
  com::Variant connect;
  ASSERT_EQ(Call("ConnectString", {}, connect.Get(), DISPATCH_PROPERTYGET), S_OK);
  std::string text;
  (void)connect.ToUtf8(&text);
  EXPECT_EQ(text, Connect());
  // The open connection works: the transaction and SQL members answer.
  com::Variant canTransact;
  ASSERT_EQ(Call("CanTransact", {}, canTransact.Get()), S_OK);
  EXPECT_EQ(canTransact->boolVal, VARIANT_TRUE);
  EXPECT_EQ(Call("CanUpdate"), S_OK);
  EXPECT_EQ(Call("ExecuteSQL", {com::Variant("CREATE TABLE t (a integer)")}), S_OK);
  EXPECT_EQ(Call("BeginTrans"), S_OK);
  EXPECT_EQ(Call("ExecuteSQL", {com::Variant("INSERT INTO t VALUES (1)")}), S_OK);
  EXPECT_EQ(Call("RollbackTrans"), S_OK);
  EXPECT_EQ(Call("Close"), S_OK);
  EXPECT_EQ(Call("IsOpen"), S_FALSE);
}

TEST_F(DatabaseKind, MembersThatNeedAConnectionAreNotFoundWhileClosed) {
  const char* needOpen[] = {"CanUpdate", "CanTransact", "BeginTrans", "CommitTrans", "RollbackTrans"};
  for (const char* name : needOpen) {
    com::Variant result;
    EXPECT_EQ(Call(name, {}, result.Get()), DISP_E_MEMBERNOTFOUND) << name;
  }
  EXPECT_EQ(Call("ExecuteSQL", {com::Variant("SELECT 1")}), DISP_E_MEMBERNOTFOUND);
  com::Variant isOpen;
  ASSERT_EQ(Call("IsOpen", {}, isOpen.Get()), S_OK);
  EXPECT_EQ(isOpen.Type(), VT_BOOL);
  EXPECT_EQ(isOpen->boolVal, VARIANT_FALSE);
  EXPECT_EQ(Call("IsOpen"), S_FALSE) << "no result variant: S_FALSE for false";
  EXPECT_EQ(Call("Close"), S_OK) << "closing a closed connection is harmless";
  // A put to a member that is only called, and an id beyond the table.
  EXPECT_EQ(Call("Open", {com::Variant(true)}, nullptr, DISPATCH_PROPERTYPUT), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(db->Invoke(11, IID_NULL, 0, kCall, nullptr, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
  // Names outside the table, the system members included, are unknown.
  for (const char* name : {"Name", "Parent", "Connect"}) {
    com::Variant result;
    EXPECT_EQ(Call(name, {}, result.Get()), DISP_E_UNKNOWNNAME) << name;
  }
  // The default member is the instance itself.
  com::Variant self;
  ASSERT_EQ(db->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, self.Get(), nullptr, nullptr), S_OK);
  ASSERT_EQ(self.Type(), VT_DISPATCH);
  UINT count = 9;
  EXPECT_EQ(db->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
}

TEST_F(DatabaseKind, ArgumentCountsAreChecked) {
  EXPECT_EQ(PutConnect({}), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(PutConnect({com::Variant("DSN=a"), com::Variant("DSN=b")}), DISP_E_BADPARAMCOUNT);
  ASSERT_EQ(PutConnect({com::Variant(42)}), S_OK) << "converted to text";
  EXPECT_EQ(Value()->ConnectString(), "42");
  ASSERT_EQ(PutConnect({com::Variant(Connect())}), S_OK);
  ASSERT_EQ(Call("Open"), S_OK);
  EXPECT_EQ(Call("ExecuteSQL"), DISP_E_PARAMNOTOPTIONAL);
  EXPECT_EQ(Call("ExecuteSQL", {com::Variant("SELECT 1"), com::Variant("SELECT 2")}), DISP_E_PARAMNOTOPTIONAL);
}

TEST_F(DatabaseKind, FailuresAreReportedWithTheDriversText) {
  ASSERT_EQ(PutConnect({com::Variant(Connect())}), S_OK);
  ASSERT_EQ(Call("Open"), S_OK);
  EXPECT_EQ(Call("ExecuteSQL", {com::Variant("DROP TABLE nowhere")}), E_FAIL);
  std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("CDatabase::ExecuteSQL of DROP TABLE nowhere failed - ", 0), 0u) << messages[0];
  EXPECT_NE(messages[0].find("nowhere"), std::string::npos);
  EXPECT_EQ(Call("IsOpen"), S_OK) << "a failed statement leaves the connection open";

  // A driver that is not there: the open fails, reported with the password masked.
  EXPECT_EQ(Call("Close"), S_OK);
  ASSERT_EQ(PutConnect({com::Variant("ODBC;Driver=/nonexistent/libnone.so;UID=u;PWD=hunter2")}), S_OK);
  Messages();
  com::Variant opened;
  ASSERT_EQ(Call("Open", {}, opened.Get()), S_OK);
  EXPECT_EQ(opened->boolVal, VARIANT_FALSE);
  messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("CDatabase::OpenEx failed - ", 0), 0u) << messages[0];
  EXPECT_EQ(messages[0].find("hunter2"), std::string::npos) << messages[0];
  EXPECT_EQ(Call("IsOpen"), S_FALSE);
}

TEST_F(DatabaseKind, AReadOnlyOpenRefusesUpdates) {
  ASSERT_EQ(PutConnect({com::Variant(Connect())}), S_OK);
  com::Variant opened;
  ASSERT_EQ(Call("Open", {com::Variant(true)}, opened.Get()), S_OK);
  ASSERT_EQ(opened->boolVal, VARIANT_TRUE);
  com::Variant canUpdate;
  ASSERT_EQ(Call("CanUpdate", {}, canUpdate.Get()), S_OK);
  EXPECT_EQ(canUpdate->boolVal, VARIANT_FALSE);
}

TEST_F(DatabaseKind, CloseDatabasesClosesEveryConnectionAndIsHarmlessTwice) {
  ASSERT_EQ(PutConnect({com::Variant(Connect())}), S_OK);
  ASSERT_EQ(Call("Open"), S_OK);
  ASSERT_EQ(Call("IsOpen"), S_OK);
  EXPECT_GE(DatabaseTypeListSize(), 1u);
  CloseDatabases();
  EXPECT_EQ(Call("IsOpen"), S_FALSE);
  EXPECT_EQ(DatabaseTypeListSize(), 0u);
  CloseDatabases();
  EXPECT_EQ(DatabaseTypeListSize(), 0u);
  // Types made after it are listed again from the start; one destroyed leaves no dangling entry.
  {
    com::ComPtr<FDatabaseType> later(new FDatabaseType(root.Get()));
    EXPECT_EQ(DatabaseTypeListSize(), 1u);
  }
  CloseDatabases();  // would touch the destroyed type if its entry were kept
  EXPECT_EQ(DatabaseTypeListSize(), 0u);
}

TEST_F(DatabaseKind, TheDestroyedTypesEntryIsClearedByIdentity) {
  CloseDatabases();
  com::ComPtr<FDatabaseType> first(new FDatabaseType(root.Get()));
  com::ComPtr<FDatabaseType> second(new FDatabaseType(root.Get()));
  ASSERT_EQ(DatabaseTypeListSize(), 2u);
  first = nullptr;
  // The list keeps its size; the second type is still closed by CloseDatabases.
  EXPECT_EQ(DatabaseTypeListSize(), 2u);
  CloseDatabases();
  EXPECT_EQ(DatabaseTypeListSize(), 0u);
  com::ComPtr<FDatabaseType> third(new FDatabaseType(root.Get()));
  second = nullptr;  // its entry is gone with CloseDatabases: the third type's entry stays
  EXPECT_EQ(DatabaseTypeListSize(), 1u);
  CloseDatabases();
}

TEST_F(DatabaseKind, TextAndStreamFormsKeepTheConnectStringOnly) {
  const std::string connect = "DSN=My Data;  UID=reader ; Server = a b ";
  ASSERT_EQ(PutConnect({com::Variant(connect)}), S_OK);
  com::ComPtr<IDataObject> data;
  ASSERT_EQ(db->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(data.GetAddressOf())), S_OK);
  FORMATETC format{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
  STGMEDIUM medium{};
  ASSERT_EQ(data->GetData(&format, &medium), S_OK);
  ovobj::ovResetTextDepth(medium.pstm);
  const std::string text = TextOf(medium.pstm);
  ReleaseStgMedium(&medium);
  EXPECT_EQ(text, "Connect String = " + connect + "\r\n");
  // Read back into the value, blanks included; a line of another kind empties it.
  ASSERT_EQ(PutConnect({com::Variant("")}), S_OK);
  STGMEDIUM in{};
  in.tymed = TYMED_ISTREAM;
  auto stream = StreamOf(text);
  in.pstm = stream.Get();
  ASSERT_EQ(data->SetData(&format, &in, FALSE), S_OK);
  EXPECT_EQ(Value()->ConnectString(), connect);
  auto other = StreamOf(std::string("Connect string = x\n"));
  in.pstm = other.Get();
  ASSERT_EQ(data->SetData(&format, &in, FALSE), S_OK);
  EXPECT_EQ(Value()->ConnectString(), "");

  // Stream form: a u32 length and the bytes; an empty string is the length alone.
  CCDBDatabase value;
  value.SetConnectString("DSN=x");
  auto out = StreamOf(Bytes{});
  databaseType->SaveValueBlock(out.Get(), &value);
  EXPECT_EQ(AllOf(out.Get()), (Bytes{5, 0, 0, 0, 'D', 'S', 'N', '=', 'x'}));
  CCDBDatabase empty;
  auto zero = StreamOf(Bytes{});
  databaseType->SaveValueBlock(zero.Get(), &empty);
  EXPECT_EQ(AllOf(zero.Get()), (Bytes{0, 0, 0, 0}));
  CCDBDatabase loaded;
  auto back = StreamOf(Bytes{5, 0, 0, 0, 'D', 'S', 'N', '=', 'x'});
  databaseType->LoadValueBlock(back.Get(), &loaded);
  EXPECT_EQ(loaded.ConnectString(), "DSN=x");
  EXPECT_FALSE(loaded.IsOpen());
}

TEST_F(DatabaseKind, ACopyTakesTheConnectStringAndStartsClosed) {
  CCDBDatabase source;
  source.SetConnectString(Connect());
  ASSERT_TRUE(source.Open(source.ConnectString(), false)) << source.LastError();
  CCDBDatabase target;
  databaseType->CopyValueBlock(nullptr, nullptr, &source, nullptr, nullptr, &target, TRUE);
  EXPECT_EQ(target.ConnectString(), Connect());
  EXPECT_FALSE(target.IsOpen());
  EXPECT_TRUE(source.IsOpen());
  VARTYPE vt = 0;
  DWORD odbc = 9;
  databaseType->GetVarType(&vt);
  databaseType->GetReserved(&odbc);
  EXPECT_EQ(vt, VT_DISPATCH);
  EXPECT_EQ(odbc, 0u);
}

TEST_F(DatabaseKind, AStoredPasswordDrawsAWarningThatRecommendsADsn) {
  ASSERT_EQ(PutConnect({com::Variant("DSN=x;UID=u;PWD=secret")}), S_OK);
  std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("DSN"), std::string::npos) << messages[0];
  EXPECT_EQ(messages[0].find("secret"), std::string::npos) << messages[0];
  ASSERT_EQ(PutConnect({com::Variant("DSN=x;UID=u")}), S_OK);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(DatabaseKind, TheEditDialogOpensStoresOnOkAndClosesOnClose) {
  HeadlessViewServices& view = GetHeadlessViewServices();
  ASSERT_EQ(PutConnect({com::Variant("DSN=old")}), S_OK);
  com::ComPtr<IFTypeDescRecord> record;
  ASSERT_EQ(Palette()->FindType("Template", &record), S_OK);
  IFType* owner = record->GetType();
  OvStack* stack = AsTypeBase(owner)->OwnStack();
  PropertyFolder* folder = AsTypeBase(owner)->Folder();
  IFPropertyDesc* property = folder->GetAt(folder->FindByName("Db"));
  ASSERT_NE(property, nullptr);
  OvValue value = 0;
  ASSERT_EQ(property->GetValue(stack, &value, -1, 0), S_OK);
  OvStackItem item{property, value, -1, 0, 0};

  // A failed Open shows the driver's text and keeps the dialog open; OK stores the edit's text.
  bool closedAtStart = false;
  std::vector<std::string> boxes;
  view.SetDialogScript([&](EngineDialog& dialog) {
    closedAtStart = dialog.Enabled(CDatabaseDlg::kOpen) && !dialog.Enabled(CDatabaseDlg::kClose);
    EXPECT_EQ(dialog.Text(CDatabaseDlg::kEdit), "DSN=old");
    EXPECT_EQ(dialog.Focus(), CDatabaseDlg::kEdit);
    dialog.SetText(CDatabaseDlg::kEdit, "ODBC;Driver=/nonexistent/libnone.so");
    dialog.Command(CDatabaseDlg::kOpen);
    EXPECT_FALSE(dialog.Ended());
    boxes = dialog.MessageBoxes();
    dialog.SetText(CDatabaseDlg::kEdit, Connect());
    dialog.Command(kIdOk);
  });
  EXPECT_EQ(databaseType->EditInstance(stack, &item, 0, 0, 0, 0, nullptr), S_OK);
  EXPECT_TRUE(closedAtStart);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("CDatabase::OpenEx failed - ", 0), 0u);
  EXPECT_EQ(Value()->ConnectString(), Connect());
  EXPECT_FALSE(Value()->IsOpen());

  // Open in the dialog opens the value's connection and ends as OK; then Close ends as Cancel.
  view.SetDialogScript([&](EngineDialog& dialog) { dialog.Command(CDatabaseDlg::kOpen); });
  EXPECT_EQ(databaseType->EditInstance(stack, &item, 0, 0, 0, 0, nullptr), S_OK);
  EXPECT_TRUE(Value()->IsOpen());
  bool openAtStart = false;
  view.SetDialogScript([&](EngineDialog& dialog) {
    openAtStart = !dialog.Enabled(CDatabaseDlg::kOpen) && !dialog.Enabled(CDatabaseDlg::kEdit) &&
                  dialog.Enabled(CDatabaseDlg::kClose);
    dialog.SetText(CDatabaseDlg::kEdit, "DSN=unused");
    dialog.Command(CDatabaseDlg::kClose);
  });
  EXPECT_EQ(databaseType->EditInstance(stack, &item, 0, 0, 0, 0, nullptr), S_OK);
  EXPECT_TRUE(openAtStart);
  EXPECT_FALSE(Value()->IsOpen());
  EXPECT_EQ(Value()->ConnectString(), Connect()) << "Close ends as Cancel: nothing stored";
  view.SetDialogScript(nullptr);
  property->ReleaseValue(stack, value);
}

}  // namespace
}  // namespace qm::objdb::engine::testing
