// Enumerations and flags: element names as texts, the list's rules, its text and binary forms, the
// type dialog's refusals, and enumeration values through automation.

#include "objdb/engine/tests/kinds/kinds_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace qm::objdb::engine::testing {
namespace {

// ---- Enumerations ------------------------------------------------------------------------------------

class EnumKinds : public SimpleKinds {
 protected:
  void SetUp() override {
    SimpleKinds::SetUp();
    cursor = Make<FStaticEnumType>();
    ASSERT_EQ(cursor->AddElement(0, "Dynaset"), S_OK);
    ASSERT_EQ(cursor->AddElement(1, "Snapshot"), S_OK);
    access = Make<FFlagsEnumType>();
    ASSERT_EQ(access->AddElement(1, "ReadOnly"), S_OK);
    ASSERT_EQ(access->AddElement(2, "AppendOnly"), S_OK);
    ASSERT_EQ(access->AddElement(4, "Bookmark"), S_OK);
  }
  com::ComPtr<FStaticEnumType> cursor;
  com::ComPtr<FFlagsEnumType> access;
};

TEST_F(EnumKinds, StaticTextsAreElementNames) {
  Held held(cursor.Get());
  EXPECT_EQ(held.Set("snapshot"), S_OK);
  EXPECT_EQ(held.As<LONG>(), 1);
  EXPECT_EQ(held.Set("  Dynaset"), S_OK);
  EXPECT_EQ(held.As<LONG>(), 0);
  held.Put<LONG>(1);
  EXPECT_EQ(held.Text(), "Snapshot");
  for (const char* bad : {"Keyset", "", "1", "Snapshot "}) {
    EXPECT_EQ(held.Set(bad), E_INVALIDARG) << bad;
    EXPECT_EQ(held.As<LONG>(), 1) << bad;
  }
  held.Put<LONG>(2);
  std::string text;
  EXPECT_EQ(cursor->ValueToString(nullptr, &held.item, &text, 0), E_INVALIDARG);
  EXPECT_EQ(cursor->GetFlags(), 0x200008u);
  CLSID clsid{};
  cursor->GetClassID(&clsid);
  EXPECT_EQ(OvKindOf(clsid), 38);
  access->GetClassID(&clsid);
  EXPECT_EQ(OvKindOf(clsid), 41);
}

TEST_F(EnumKinds, FlagsTextsJoinNamesAndNoneIsZero) {
  Held held(access.Get());
  struct Case {
    const char* text;
    HRESULT hr;
    LONG value;
  };
  const Case reads[] = {
      {"Bookmark, ReadOnly", S_OK, 5},  {"none", S_OK, 0},        {"", S_OK, 0},
      {"ReadOnly AppendOnly", S_OK, 3}, {",,Bookmark,", S_OK, 4}, {"ReadOnly, Unknown", E_INVALIDARG, 99},
  };
  for (const Case& c : reads) {
    held.Put<LONG>(99);
    EXPECT_EQ(held.Set(c.text), c.hr) << c.text;
    EXPECT_EQ(held.As<LONG>(), c.value) << c.text;
  }
  struct Written {
    LONG value;
    const char* text;
  };
  const Written writes[] = {{5, "ReadOnly, Bookmark"}, {0, "None"}, {8, ""}, {7, "ReadOnly, AppendOnly, Bookmark"}};
  for (const Written& w : writes) {
    held.Put(w.value);
    EXPECT_EQ(held.Text(), w.text) << w.value;
  }
  // A long text loses none of its names.
  std::string many;
  for (int i = 0; i < 40; ++i) many += "AppendOnly, ";
  many += "Bookmark";
  ASSERT_GT(many.size(), 256u);
  ASSERT_EQ(held.Set(many.c_str()), S_OK);
  EXPECT_EQ(held.As<LONG>(), 6);
}

TEST_F(EnumKinds, TheListRefusesEmptyNamesDuplicatesAndBadIndices) {
  EXPECT_EQ(cursor->AddElement(5, "SNAPSHOT"), E_INVALIDARG);
  EXPECT_EQ(cursor->AddElement(1, "Other"), E_INVALIDARG);
  EXPECT_EQ(cursor->AddElement(5, ""), E_FAIL);
  EXPECT_EQ(cursor->AddElement(5, nullptr), E_FAIL);
  EXPECT_EQ(cursor->RemoveElement(2), E_INVALIDARG);
  EXPECT_EQ(cursor->RemoveElement(-1), E_INVALIDARG);
  EXPECT_EQ(cursor->SetElement(0, 1, "Dynaset"), E_INVALIDARG);
  EXPECT_EQ(cursor->SetElement(0, 7, "snapshot"), E_INVALIDARG);
  EXPECT_EQ(cursor->SetElement(0, 0, "dynaset"), S_OK) << "its own name and value stay free to it";
  EXPECT_EQ(cursor->SetElement(2, 7, "Seven"), E_INVALIDARG);
  EXPECT_EQ(cursor->SetElement(0, 7, ""), E_FAIL);
  EXPECT_EQ(cursor->Elements().size(), 2u);
  EXPECT_EQ(cursor->FindElementByName("SNAPSHOT"), 1);
  EXPECT_EQ(cursor->FindElementByValue(9), -1);
  EXPECT_EQ(cursor->IsElementNameUsed("", -1, FALSE), 0);
  EXPECT_TRUE(IsSingleBit(static_cast<LONG>(0x80000000u)));
  EXPECT_FALSE(IsSingleBit(3));
  EXPECT_FALSE(IsSingleBit(0));
}

TEST_F(EnumKinds, TheTextBodyKeepsOrderAndWholeNames) {
  ASSERT_EQ(cursor->AddElement(2, "Forward Only"), S_OK);
  ASSERT_EQ(cursor->AddElement(-3, "Back"), S_OK);
  auto stream = StreamOf(Bytes{});
  ASSERT_EQ(cursor->SaveAsText(stream.Get()), S_OK);
  ovobj::ovResetTextDepth(stream.Get());
  const std::string text = TextOf(stream.Get());
  EXPECT_EQ(text, "Size of Static Enumerator list = 4\r\n0 Dynaset\r\n1 Snapshot\r\n2 Forward Only\r\n-3 Back\r\n");
  auto copy = Make<FStaticEnumType>();
  auto in = StreamOf(text + "Default Value = \n");
  ASSERT_EQ(copy->LoadAsText(in.Get()), S_OK);
  ASSERT_EQ(copy->Elements().size(), 4u);
  EXPECT_EQ(copy->Elements()[2].name, "Forward Only");
  EXPECT_EQ(copy->Elements()[3].value, -3);
  std::string rest;
  ovobj::ovReadLineNoBlanks(in.Get(), &rest);
  EXPECT_EQ(rest, "Default Value = ");
}

TEST_F(EnumKinds, HostileTextBodiesFailClearlyOrGiveAnEmptyList) {
  struct Case {
    std::string text;
    HRESULT hr;
    std::size_t elements;
  };
  const Case cases[] = {
      {"Size of Static Enumerator list = 2\n0 A\n", E_FAIL, 1},
      {"Size of Static Enumerator list = 2147483647\n0 A\n1 B\n", E_FAIL, 2},
      {"Size of Static Enumerator list = 1\nA\n", E_FAIL, 0},
      {"Size of Static Enumerator list = 1\n12\n", E_FAIL, 0},
      {"Size of Static Enumerator list = 1\nx1 A\n", E_FAIL, 0},
      {"Size of the list = 1\n0 A\n", S_OK, 0},
      {"Size of Static Enumerator list = -4\n", S_OK, 0},
      {"", S_OK, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    auto type = Make<FStaticEnumType>();
    ASSERT_EQ(Palette()->AddType(type.Get(), ("Hostile" + std::to_string(++n)).c_str(), nullptr), S_OK);
    auto stream = StreamOf(c.text);
    EXPECT_EQ(type->LoadAsText(stream.Get()), c.hr) << c.text;
    EXPECT_EQ(type->Elements().size(), c.elements) << c.text;
    const auto said = Messages();
    if (FAILED(c.hr)) {
      ASSERT_EQ(said.size(), 3u) << c.text;
      EXPECT_EQ(said[0], "FStaticEnumType :: LoadAsText failed\n");
      EXPECT_EQ(said[1].rfind("Current buffer: ", 0), 0u);
    } else {
      EXPECT_TRUE(said.empty()) << c.text;
    }
  }
}

TEST_F(EnumKinds, TheBinaryListComesBackAndDamagedStreamsAreRefused) {
  auto stream = StreamOf(Bytes{});
  ASSERT_EQ(access->SavePropertyDescs(stream.Get()), S_OK);
  const Bytes bytes = AllOf(stream.Get());
  // count, then 1 / 9 / "ReadOnly\0" ...
  ASSERT_EQ(bytes.size(), 4u + (8 + 9) + (8 + 11) + (8 + 9));
  EXPECT_EQ(bytes[0], 3);
  EXPECT_EQ(bytes[8], 9);
  EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 21), std::string("ReadOnly\0", 9));
  auto copy = Make<FFlagsEnumType>();
  auto in = StreamOf(bytes);
  ASSERT_EQ(copy->LoadPropertyDescs(in.Get()), S_OK);
  ASSERT_EQ(copy->Elements().size(), 3u);
  EXPECT_EQ(copy->Elements()[2].name, "Bookmark");

  const Bytes hostile[] = {
      {},                                                        // no count
      {0xFF, 0xFF, 0xFF, 0xFF},                                  // a count and nothing more
      {1, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 'A', 0},  // a name length far beyond the stream
      {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},                      // a zero name length
      {1, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 'A', 'B'},            // the stream ends inside the name
  };
  for (const Bytes& h : hostile) {
    auto type = Make<FStaticEnumType>();
    auto bad = StreamOf(h);
    EXPECT_EQ(type->LoadPropertyDescs(bad.Get()), STG_E_READFAULT) << h.size();
    EXPECT_TRUE(type->Elements().empty());
  }
}

TEST_F(EnumKinds, TheInstanceLineKeepsAFlagsValueWhole) {
  Held held(access.Get());
  held.Put<LONG>(5);
  com::ComPtr<IDispatch> object;
  ASSERT_EQ(
      access->GetInstanceObject(nullptr, &held.item, IID_IDispatch, reinterpret_cast<void**>(object.GetAddressOf())),
      S_OK);
  auto* instance = static_cast<FStaticEnumInst*>(object.Get());
  auto stream = StreamOf(Bytes{});
  ASSERT_EQ(instance->SaveAsText(stream.Get()), S_OK);
  ovobj::ovResetTextDepth(stream.Get());
  EXPECT_EQ(TextOf(stream.Get()), " = ReadOnly, Bookmark\r\n");
  auto in = StreamOf(std::string("Access = AppendOnly, Bookmark\n"));
  ASSERT_EQ(instance->LoadAsText(in.Get()), S_OK);
  EXPECT_EQ(held.As<LONG>(), 6);
  // A text that names no element leaves the value (a document holding one still reads back); a line
  // without its " = " is refused.
  auto unknown = StreamOf(std::string("Access = Nothing\n"));
  EXPECT_EQ(instance->LoadAsText(unknown.Get()), S_OK);
  EXPECT_EQ(held.As<LONG>(), 6);
  auto bad = StreamOf(std::string("Access Nothing\n"));
  EXPECT_EQ(instance->LoadAsText(bad.Get()), E_FAIL);
  EXPECT_EQ(held.As<LONG>(), 6);
}

// ---- Presenters --------------------------------------------------------------------------------------

TEST_F(EnumKinds, TheTypeDialogRefusesWhatTheListRefusesWithItsMessages) {
  Palette()->AddType(access.Get(), "Access", nullptr);
  EnumTypePresenter dialog(access.Get(), true);
  ASSERT_EQ(dialog.Rows().size(), 3u);
  EXPECT_EQ(dialog.Rows()[1].name, "AppendOnly");
  EXPECT_EQ(dialog.Rows()[1].value, "2");
  EXPECT_EQ(std::string(EnumTypePresenter::kNameColumn), " Element Name");
  struct Step {
    std::string name, value;
    std::string (EnumTypePresenter::*action)();
    std::string message;
  };
  const Step steps[] = {
      {"Both", "3", &EnumTypePresenter::Add, "Unable to add the item. Element name/value may be incorrect"},
      {"Other", "2", &EnumTypePresenter::Add, "Unable to add the item. May be specified name/value are duplicated"},
      {"readonly", "8", &EnumTypePresenter::Add, "Unable to add the item. May be specified name/value are duplicated"},
      {"Nothing", "", &EnumTypePresenter::Add, ""},
      {"", "8", &EnumTypePresenter::Modify, "Unable to modify item.  Name not set."},
      {"Name", "", &EnumTypePresenter::Modify, "Unable to modify item.  Value not set."},
      {"Name", "6", &EnumTypePresenter::Modify, "Unable to modify the item. Element value may be incorrect"},
      {"Bookmark", "8", &EnumTypePresenter::Modify, "Unable to modify the item. Name or Value may already exist"},
      {"Dirty", "8", &EnumTypePresenter::Add, ""},
  };
  dialog.ClickRow(0);
  for (const Step& s : steps) {
    dialog.SetNameEdit(s.name);
    dialog.SetValueEdit(s.value);
    EXPECT_EQ((dialog.*s.action)(), s.message) << s.name << " " << s.value;
    const auto said = Messages();
    if (s.message.empty())
      EXPECT_TRUE(said.empty());
    else
      EXPECT_EQ(said, std::vector<std::string>{s.message});
  }
  ASSERT_EQ(access->Elements().size(), 4u);
  EXPECT_EQ(access->Elements()[3].name, "Dirty");
  EXPECT_TRUE(dialog.NameEdit().empty());
  // The selection moved up one row on the refill; Modify then works on it.
  EXPECT_EQ(dialog.Selection(), 0);
  dialog.ClickRow(3);
  dialog.SetNameEdit("Clean");
  EXPECT_EQ(dialog.Modify(), "");
  EXPECT_EQ(access->Elements()[3].name, "Clean");
  EXPECT_EQ(dialog.Selection(), 2);
  EXPECT_EQ(dialog.Delete(), "");
  EXPECT_EQ(access->Elements().size(), 3u);
  EXPECT_EQ(access->Elements()[2].name, "Clean");

  auto empty = Make<FStaticEnumType>();
  EnumTypePresenter none(empty.Get(), false);
  EXPECT_EQ(none.Delete(), "Unable to delete the item.");
  none.SetNameEdit(std::string(200, 'n'));
  EXPECT_EQ(none.NameEdit().size(), 127u);
  none.SetValueEdit("12345678901234567890");
  EXPECT_EQ(none.ValueEdit(), "123456789012345");
  EXPECT_EQ(none.Add(), "Unable to add the item. Element name/value may be incorrect") << "beyond 32 bits";
  none.SetValueEdit("3");
  EXPECT_EQ(none.Add(), "") << "plain mode takes any value";
}

class EnumByAutomation : public KindsByAutomation {
 protected:
  void SetUp() override {
    KindsByAutomation::SetUp();
    com::ComPtr<FFlagsEnumType> type(new FFlagsEnumType(root.Get()));
    ASSERT_EQ(type->Init(), S_OK);
    ASSERT_EQ(type->AddElement(1, "ReadOnly"), S_OK);
    ASSERT_EQ(type->AddElement(2, "AppendOnly"), S_OK);
    ASSERT_EQ(type->AddElement(4, "Bookmark"), S_OK);
    ASSERT_EQ(Palette()->AddType(type.Get(), "Access", &accessRecord), S_OK);
    ASSERT_EQ(AddProp("Mode", "Access"), S_OK);
  }
  com::ComPtr<IFTypeDescRecord> accessRecord;
};

TEST_F(EnumByAutomation, AValueIsANumberOrAnObjectWithItsNames) {
  ASSERT_EQ(Put("Mode", com::Variant(5)), S_OK);
  com::Variant object = Get("Mode");
  ASSERT_EQ(object.Type(), VT_DISPATCH);
  com::Variant text, names, value;
  ASSERT_EQ(CallByName(object->pdispVal, "asstring", DISPATCH_PROPERTYGET, {}, text.Get()), S_OK);
  EXPECT_EQ(Utf8(text), "ReadOnly, Bookmark");
  ASSERT_EQ(CallByName(object->pdispVal, "validstrings", DISPATCH_PROPERTYGET, {}, names.Get()), S_OK);
  ASSERT_EQ(names.Type(), VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(com::SafeArrayElementCount(names->parray), 3u);
  EXPECT_EQ(CallByName(object->pdispVal, "Other", DISPATCH_PROPERTYGET, {}, value.Get()), E_FAIL);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ASSERT_EQ(object->pdispVal->Invoke(0, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, value.Get(), nullptr, nullptr), S_OK);
  EXPECT_EQ(value->lVal, 5);

  // A text put names elements; an unknown name leaves the value and still answers S_OK.
  ASSERT_EQ(Put("Mode", com::Variant("AppendOnly, ReadOnly")), S_OK);
  ASSERT_EQ(Put("Mode", com::Variant("Nothing")), S_OK);
  com::Variant again = Get("Mode");
  ASSERT_EQ(CallByName(again->pdispVal, "AsString", DISPATCH_PROPERTYGET, {}, text.Get()), S_OK);
  EXPECT_EQ(Utf8(text), "ReadOnly, AppendOnly");
  // A get with one argument sets the value from it and answers the number.
  com::Variant number;
  ASSERT_EQ(CallByName(templ.Get(), "Mode", DISPATCH_PROPERTYGET, {com::Variant("Bookmark")}, number.Get()), S_OK);
  ASSERT_EQ(number.Type(), VT_I4);
  EXPECT_EQ(number->lVal, 4);
  // Putting a date is no enumeration value.
  EXPECT_EQ(Put("Mode", com::Variant::Date(3)), E_FAIL);
}

TEST_F(EnumByAutomation, TheSelectDialogAndTheDropDownStoreThroughTheProperty) {
  // The Template's value of Mode, reached as the browser reaches it.
  com::ComPtr<IFTypeDescRecord> templateRecord;
  ASSERT_EQ(Palette()->FindType("Template", &templateRecord), S_OK);
  FTypeBase* owner = AsTypeBase(templateRecord->GetType());
  IFPropertyDesc* mode = owner->Folder()->GetAt(owner->Folder()->FindByName("Mode"));
  ASSERT_NE(mode, nullptr);
  OvStack* stack = owner->OwnStack();
  ASSERT_EQ(Put("Mode", com::Variant(0)), S_OK);
  auto current = [&] {
    com::Variant v = Get("Mode");
    com::Variant n;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(v->pdispVal->Invoke(0, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, n.Get(), nullptr, nullptr), S_OK);
    return n->lVal;
  };
  LONG block = 0;
  OvStackItem holder{mode, reinterpret_cast<OvValue>(&block), -1, 0, 0};
  {
    SelectElementPresenter dialog(stack, &holder, true);
    EXPECT_TRUE(dialog.NoneVisible());
    EXPECT_TRUE(dialog.NoneChecked());
    dialog.SetNoneChecked(false);
    dialog.Select({0, 2});
    EXPECT_TRUE(dialog.Ok());
    EXPECT_FALSE(dialog.Beeped());
  }
  EXPECT_EQ(current(), 5);
  {
    SelectElementPresenter plain(stack, &holder, false);
    EXPECT_FALSE(plain.Ok()) << "without a selection the dialog stays open";
    plain.Select({1});
    EXPECT_TRUE(plain.Ok());
  }
  EXPECT_EQ(current(), 2);
  {
    EnumDropDownPresenter list(stack, &holder);
    ASSERT_EQ(list.Items().size(), 3u);
    EXPECT_EQ(list.Selected(), 1) << "the current value's name is selected";
    list.Choose(2);
    EXPECT_EQ(list.Commit(), S_OK);
  }
  EXPECT_EQ(current(), 4);

  // A locked property refuses the store: each dialog beeps and the value stays.
  ASSERT_EQ(mode->SetFlagsRaw(mode->GetFlags() | OvPropFlags::Locked), S_OK);
  {
    SelectElementPresenter plain(stack, &holder, false);
    plain.Select({0});
    EXPECT_TRUE(plain.Ok());
    EXPECT_TRUE(plain.Beeped()) << "the select dialog";
  }
  {
    EnumDropDownPresenter list(stack, &holder);
    list.Choose(0);
    EXPECT_EQ(list.Commit(), E_FAIL);
    EXPECT_TRUE(list.Beeped()) << "the drop-down's presenter";
  }
  {
    CEnumDropDown drop(stack, &holder, 0, 0);
    drop.Open();
    drop.Select(0);
    drop.Command(kIdOk);
    EXPECT_TRUE(drop.Beeped()) << "the drop-down";
  }
  EXPECT_EQ(current(), 4);
}

TEST_F(EnumKinds, AnEnumerationTypeComesBackFromItsBinaryForm) {
  com::ComPtr<IFTypeDescRecord> record;
  ASSERT_EQ(Palette()->AddType(access.Get(), "Access", &record), S_OK);
  auto stream = StreamOf(Bytes{});
  ASSERT_EQ(access->Save(stream.Get(), TRUE), S_OK);
  auto copy = Make<FFlagsEnumType>();
  auto in = StreamOf(AllOf(stream.Get()));
  ASSERT_EQ(copy->Load(in.Get()), S_OK);
  ASSERT_EQ(copy->Elements().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(copy->Elements()[i].name, access->Elements()[i].name);
    EXPECT_EQ(copy->Elements()[i].value, access->Elements()[i].value);
  }
  EXPECT_EQ(copy->GetFlags(), access->GetFlags());
  copy->SetTypeDesc(nullptr);
  copy->Close();
}

}  // namespace
}  // namespace qm::objdb::engine::testing
