// Methods in a user's shared library (the library and function a method names, the allowed folders, typed
// calls), and both kinds of method surviving .dtl and .dtx files.
#include "objdb/tools/tests/methods_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qm::objdb::engine {
namespace {

class MethodLibraries : public MethodTest {
 protected:
  void SetUp() override {
    MethodTest::SetUp();
    // The document lives in its own folder, where its libraries are looked for.
    docFolder_ = dir_ / "doc";
    fs::create_directories(docFolder_);
    ASSERT_EQ(doc_->SaveFile((docFolder_ / "doc.dtl").c_str(), TRUE), S_OK);
    // Libraries load only from the folders of the setting (else the installation folder).
    libFolder_ = dir_ / "lib";
    fs::create_directories(libFolder_);
    ASSERT_EQ(registry::writeString(registry::Hive::LocalMachine, kKey, "PluginPath", libFolder_.string()),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    registry::Key::open(registry::Hive::LocalMachine, kKey)->deleteValue("PluginPath");
    MethodTest::TearDown();
  }
  static constexpr const char* kKey = "SOFTWARE\\Tessomar\\Tessomar Quillory";
  fs::path docFolder_, libFolder_;
};

TEST_F(MethodLibraries, TheSampleFunctionSetsTheReturnValueAndWritesBack) {
  fs::copy_file(QM_METHOD_SAMPLE, libFolder_ / "libsample.so");
  // "sample.dll" is found as "libsample.so" in the allowed folder.
  FMethodType* type = AddMethod("Twice", "CLSID_CDB_CFunctionType", "sample.dll, Twice", "Integer");
  ASSERT_TRUE(type);
  ASSERT_EQ(AddParameter(type, "n", "Integer"), S_OK);
  VARIANT n = Long(21);
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_VARIANT | VT_BYREF;
  byRef.pvarVal = &n;
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(CallOn(boss_.Get(), "Twice", kCall, {byRef}, &result), S_OK) << ::testing::PrintToString(Messages());
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 42);
  EXPECT_EQ(TextOfVariant(n), "0");

  // The Method type's form, through its cache; changing the library and function it names frees the library.
  ASSERT_TRUE(AddMethodProperty("Twice2", "String C\nsample.dll, NameOfThis"));
  VariantClear(&result);
  // NameOfThis puts "Twice", which is not this method's name: nothing is returned.
  ASSERT_EQ(CallOn(boss_.Get(), "Twice2", kCall, {}, &result), S_OK) << ::testing::PrintToString(Messages());
  auto* method = dynamic_cast<FScriptType*>(Record("Method")->GetType());
  FTypeBase* person = AsTypeBase(Record("Person")->GetType());
  OvStackItem item{PropertyOf(person, "Twice2"), 0, -1, 0, 0};
  EXPECT_TRUE(method->HoldsLibrary(person->OwnStack(), &item));
  ASSERT_EQ(WriteMethodText("Twice2", "String C\nsample.dll, Twice"), S_OK);
  EXPECT_FALSE(method->HoldsLibrary(person->OwnStack(), &item));
}

TEST_F(MethodLibraries, BadFunctionNamesAndLibrariesOutsideTheAllowedFoldersFail) {
  fs::copy_file(QM_METHOD_SAMPLE, dir_ / "libelsewhere.so");
  // A library beside a received document is not loaded either.
  fs::copy_file(QM_METHOD_SAMPLE, docFolder_ / "libbeside.so");
  const std::string cwdLibrary = (fs::current_path() / "libincwd.so").string();
  fs::copy_file(QM_METHOD_SAMPLE, cwdLibrary, fs::copy_options::overwrite_existing);
  const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (dir_.string() + ":" + oldPath).c_str(), 1);
  fs::copy_file(QM_METHOD_SAMPLE, libFolder_ / "libsample.so");
  fs::copy_file(QM_METHOD_PROBE, libFolder_ / "libprobe.so");
  const std::string outside = "Method library " + fs::canonical(dir_ / "libelsewhere.so").string() +
                              " is not in a folder that method libraries may be loaded from\n";
  const std::string libc = "/lib/x86_64-linux-gnu/libc.so.6";
  const struct {
    std::string functionName;
    std::vector<std::string> messages;
  } cases[] = {
      {"libsample.so,7", {"Unable to load function"}},
      {"libsample.so,", {"Invalid C Function specification"}},
      {",Twice", {"Invalid C Function specification"}},
      {"libsample.so, NoSuchFunction", {"Unable to load function"}},
      {"incwd.dll, Twice", {"Unable to load dll"}},
      {"libelsewhere.so, Twice", {"Unable to load dll"}},
      {"libbeside.so, Twice", {"Unable to load dll"}},
      {(dir_ / "libelsewhere.so").string() + ", Twice", {outside, "Unable to load dll"}},
      {(libFolder_ / ".." / "libelsewhere.so").string() + ", Twice", {outside, "Unable to load dll"}},
      // A function its library does not declare a method function is never called.
      {"libprobe.so, Exit", {"Unable to load function"}},
  };
  FMethodType* type = AddMethod("Twice", "CLSID_CDB_CFunctionType", "x", "Integer");
  ASSERT_TRUE(type);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.functionName);
    ASSERT_EQ(SetText(type, "FunctionName", c.functionName.c_str()), S_OK);
    VARIANT result;
    VariantInit(&result);
    Messages();
    EXPECT_EQ(CallOn(boss_.Get(), "Twice", kCall, {Long(1)}, &result), E_FAIL);
    EXPECT_EQ(Messages(), c.messages);
  }
  if (fs::exists(libc)) {
    ASSERT_EQ(SetText(type, "FunctionName", (libc + ", abort").c_str()), S_OK);
    VARIANT result;
    VariantInit(&result);
    Messages();
    EXPECT_EQ(CallOn(boss_.Get(), "Twice", kCall, {Long(1)}, &result), E_FAIL);
    EXPECT_EQ(Messages().back(), "Unable to load dll");
  }
  setenv("PATH", oldPath.c_str(), 1);
  fs::remove(cwdLibrary);
}

// Method properties whose declaration gives the C form: every form of the probe library, with the
// arguments converted, texts both narrow and wide, out parameters written back; a declaration that
// does not match the library's form is refused and nothing is called.
TEST_F(MethodLibraries, TypedFunctionsAreCalledInTheirDeclaredForm) {
  fs::copy_file(QM_METHOD_PROBE, libFolder_ / "libprobe.so");
  const std::u16string wide = u"a\u00e9\U0001F600";  // 1 + 1 + 2 units, 1 + 2 + 4 bytes
  auto wideText = [&wide] {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()), static_cast<UINT>(wide.size()));
    return v;
  };
  struct {
    const char* name;
    const char* text;
    std::vector<VARIANT> args;
    const char* expected;
  } cases[] = {
      {"AddI", "Integer C Integer a, Integer b\nprobe.dll, AddInts", {Long(40), Text("2")}, "42"},
      {"ScaleD", "Double C Double x, Double f\nprobe.dll, Scale", {Text("2.5"), Long(4)}, "10"},
      {"Bytes", "Integer C String s\nprobe.dll, NarrowBytes", {wideText()}, "7"},
      {"Units", "Integer C String s\nprobe.dll, WideUnits", {wideText()}, "4"},
      {"Br", "String C String s\nprobe.dll, Bracket", {Text("x")}, "[x]"},
      {"Rev", "String C String s\nprobe.dll, Reverse", {Text("abc")}, "cba"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(AddMethodProperty(c.name, c.text));
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(CallOn(boss_.Get(), c.name, kCall, c.args, &result), S_OK) << ::testing::PrintToString(Messages());
    EXPECT_EQ(TextOfVariant(result), c.expected);
    VariantClear(&result);
    for (VARIANT& arg : c.args) VariantClear(&arg);
  }

  // Out parameters reach the caller's arguments.
  ASSERT_TRUE(AddMethodProperty("Halve", "Integer C Integer n, Integer whole, Double exact\nprobe.dll, Halve"));
  VARIANT whole = Long(0), exact = Long(0);
  VARIANT wholeRef, exactRef;
  VariantInit(&wholeRef);
  VariantInit(&exactRef);
  wholeRef.vt = exactRef.vt = VT_VARIANT | VT_BYREF;
  wholeRef.pvarVal = &whole;
  exactRef.pvarVal = &exact;
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(CallOn(boss_.Get(), "Halve", kCall, {Long(7), wholeRef, exactRef}, &result), S_OK)
      << ::testing::PrintToString(Messages());
  EXPECT_EQ(TextOfVariant(whole), "3");
  EXPECT_EQ(exact.vt, VT_R8);
  EXPECT_EQ(exact.dblVal, 3.5);
  // Too few arguments for the form: refused before the call.
  EXPECT_EQ(CallOn(boss_.Get(), "Halve", kCall, {Long(7)}, &result), DISP_E_BADPARAMCOUNT);

  // Declarations that do not match the library's form.
  const struct {
    const char* name;
    const char* text;
  } mismatches[] = {
      {"M1", "Integer C Double a, Integer b\nprobe.dll, AddInts"},
      {"M2", "Integer C Integer a\nprobe.dll, AddInts"},
      {"M3", "String C Integer a, Integer b\nprobe.dll, AddInts"},
      {"M4", "Integer C Integer n, Integer whole, Integer exact\nprobe.dll, Halve"},
  };
  for (const auto& m : mismatches) {
    SCOPED_TRACE(m.name);
    ASSERT_TRUE(AddMethodProperty(m.name, m.text));
    Messages();
    EXPECT_EQ(CallOn(boss_.Get(), m.name, kCall, {Long(1), Long(2), Long(3)}, &result), E_FAIL);
    const std::vector<std::string> messages = Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "Unable to load function");
  }
}

// ---- Files ---------------------------------------------------------------------------------------

// Script lines that read like the text form's own (End If, indented or not) are the script's, in
// either file form.
TEST_F(MethodTest, MethodsSurviveBinaryAndTextFiles) {
  FMethodType* type =
      AddMethod("Twice", "CLSID_VBScriptType",
                "Twice = 0\nIf n > 0 Then\n  If n < 1000 Then\n    Twice = n * 2\n  End If\nEnd If", "Integer");
  ASSERT_TRUE(type);
  ASSERT_EQ(AddParameter(type, "n", "Integer"), S_OK);
  ASSERT_TRUE(AddMethodProperty("Plus", "Integer J Integer a\nPlus = a + Age;"));
  const std::string dtl = (dir_ / "m.dtl").string(), dtx = (dir_ / "m.dtx").string();
  ASSERT_EQ(doc_->SaveFile(dtl.c_str(), FALSE), S_OK);
  ASSERT_EQ(doc_->SaveFile(dtx.c_str(), FALSE), S_OK);
  boss_ = nullptr;
  person_ = nullptr;
  docDispatch_ = nullptr;
  doc_->Close();
  doc_ = nullptr;
  for (const std::string& file : {dtl, dtx}) {
    SCOPED_TRACE(file);
    com::ComPtr<IFType> opened;
    ASSERT_TRUE(SUCCEEDED(ovobj::ovOpenRoot(file.c_str(), IID_IFType, reinterpret_cast<void**>(opened.GetAddressOf()))))
        << ::testing::PrintToString(Messages());
    doc_ = com::ComPtr<FRootObjectType>(AsRoot(opened.Get()));
    ASSERT_TRUE(doc_);
    ASSERT_EQ(doc_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(docDispatch_.GetAddressOf())), S_OK);
    VARIANT boss;
    VariantInit(&boss);
    ASSERT_EQ(CallOn(docDispatch_.Get(), "Boss", DISPATCH_PROPERTYGET, {}, &boss), S_OK)
        << ::testing::PrintToString(Messages());
    boss_ = com::ComPtr<IDispatch>(boss.pdispVal);
    VariantClear(&boss);
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(CallOn(boss_.Get(), "Twice", kCall, {Long(21)}, &result), S_OK) << ::testing::PrintToString(Messages());
    EXPECT_EQ(TextOfVariant(result), "42");
    VariantClear(&result);
    ASSERT_EQ(CallOn(boss_.Get(), "Plus", kCall, {Long(1)}, &result), S_OK) << ::testing::PrintToString(Messages());
    EXPECT_EQ(TextOfVariant(result), "42");
    FTypeBase* person = AsTypeBase(Record("Person")->GetType());
    IFPropertyDesc* plus = PropertyOf(person, "Plus");
    ASSERT_TRUE(plus);
    EXPECT_TRUE(plus->GetFlags() & OvPropFlags::MethodMember);
    boss_ = nullptr;
    person_ = nullptr;
    docDispatch_ = nullptr;
    doc_->RevokeFromROT(1);
    doc_->Close();
    doc_ = nullptr;
  }
}

TEST_F(MethodTest, AScriptThatKeepsItsMethodObjectLeavesNothingDangling) {
  ASSERT_EQ(Call(person_.Get(), "addproperty", {Text("Kept"), Text("Variant")}), S_OK);
  ASSERT_TRUE(
      AddMethod("Keep", "CLSID_VBScriptType", "Set this.Kept = Method\nSet this.Kept = this\nKeep = 1", "Integer"));
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(CallOn(boss_.Get(), "Keep", kCall, {}, &result), S_OK) << ::testing::PrintToString(Messages());
  VARIANT kept;
  VariantInit(&kept);
  ASSERT_EQ(CallOn(boss_.Get(), "Kept", DISPATCH_PROPERTYGET, {}, &kept), S_OK);
  VariantClear(&kept);
}

}  // namespace
}  // namespace qm::objdb::engine
