// The kinds beyond the simple ones: Any, Variant, resource ids, OLE objects and interface pointers.

#include "objdb/engine/tests/kinds/kinds_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace qm::objdb::engine::testing {
namespace {

// An array member's value is one string: a property whose value would lie in each of its values (an
// instance property, a type's name taken as a property) has no room there and is refused, and the
// values stay as they were.
TEST_F(MoreKinds, AStringKindTakesNoPropertyWhoseValueWouldLieInItsValues) {
  // A member type of a user's document (the system one refuses every new property).
  com::ComPtr<FArrayMemberType> made(new FArrayMemberType(root.Get(), 0));
  ASSERT_EQ(made->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> member, integer;
  ASSERT_EQ(Palette()->AddType(made.Get(), "Member", &member), S_OK);
  ASSERT_EQ(Palette()->FindType("Integer", &integer), S_OK);
  auto* type = dynamic_cast<FArrayMemberType*>(member->GetType());
  ASSERT_NE(type, nullptr);
  OvStackItem value{nullptr, 0, -1, 0, 0};
  ASSERT_EQ(type->StringToValue(type->OwnStack(), &value, "row 7", TRUE, 0), S_OK);
  ASSERT_NE(value.data, 0u);
  PropertyFolder* folder = FolderOf(member.Get());
  ASSERT_NE(folder, nullptr);
  const INT before = folder->GetCount();
  EXPECT_NE(folder->AddProperty(nullptr, "Integer", integer.Get(), OvPropFlags::TypeProperty, 0), S_OK);
  EXPECT_NE(folder->AddProperty(nullptr, "PathToArray", integer.Get(), 0, 0), S_OK);
  EXPECT_EQ(folder->GetCount(), before);
  std::string text;
  EXPECT_EQ(type->ValueToString(type->OwnStack(), &value, &text, 0), S_OK);
  EXPECT_EQ(text, "row 7");
  EXPECT_EQ(type->FreeValue(type->OwnStack(), &value), S_OK);
}

TEST_F(MoreKinds, AnAnyTypeRefusesItselfAndVirtualTypesAndNamesTheRest) {
  com::ComPtr<IFTypeDescRecord> any, integer, path;
  ASSERT_EQ(Palette()->FindType("AnyType", &any), S_OK);
  ASSERT_EQ(Palette()->FindType("Integer", &integer), S_OK);
  EXPECT_EQ(any->GetFlags(), 0x40640000u);
  com::ComPtr<IFProperty> face;
  ASSERT_EQ(any->GetType()->QueryInterface(IID_IFProperty, reinterpret_cast<void**>(face.GetAddressOf())), S_OK);
  ASSERT_EQ(AddProp("Element", "AnyType"), S_OK);
  IFPropertyDesc* element = PropertyOf("Template", "Element");
  ASSERT_NE(element, nullptr);
  EXPECT_TRUE(element->GetFlags() & OvPropFlags::Virtual);
  com::ComPtr<IFTypeDescRecord> templateRecord;
  ASSERT_EQ(Palette()->FindType("Template", &templateRecord), S_OK);
  OvStack* stack = AsTypeBase(templateRecord->GetType())->OwnStack();

  IFTypeDescRecord* chosen = any.Get();
  EXPECT_EQ(face->SetPropertyValue(stack, element, 0, reinterpret_cast<OvValue>(&chosen), -1, 0, TRUE), E_FAIL);
  EXPECT_EQ(Messages(), std::vector<std::string>{"AnyType cannot be set to \"AnyType\"\n"});
  // A Virtual type other than AnyType.
  com::ComPtr<FAnyType> other(new FAnyType(root.Get()));
  ASSERT_EQ(other->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> virtualRecord;
  com::ComPtr<FValueType> virtualKind(new FPlainSystemType(root.Get()));
  ASSERT_EQ(virtualKind->Init(), S_OK);
  virtualKind->SetRawFlags(virtualKind->GetFlags() | OvTypeFlags::Virtual);
  ASSERT_EQ(Palette()->AddType(virtualKind.Get(), "Pointing", &virtualRecord), S_OK);
  Messages();  // the palette's own complaint about a Virtual type without a value face
  chosen = virtualRecord.Get();
  EXPECT_EQ(face->SetPropertyValue(stack, element, 0, reinterpret_cast<OvValue>(&chosen), -1, 0, TRUE), E_FAIL);
  EXPECT_EQ(Messages(), std::vector<std::string>{"AnyType can not be set to a VIRTUAL type\n"});

  // Integer is taken; read back through the face it is the Integer record, written "Type = Integer".
  chosen = integer.Get();
  ASSERT_EQ(face->SetPropertyValue(stack, element, 0, reinterpret_cast<OvValue>(&chosen), -1, 0, TRUE), S_OK);
  DWORD id = 0;
  ASSERT_EQ(templateRecord->GetType()->DescToId(1, &id, integer.Get(), 0), S_OK);
  OvValue block = 0;
  ASSERT_EQ(face->GetPropertyValue(stack, element, reinterpret_cast<OvValue>(&id), &block, -1, 0), S_OK);
  OvStackItem item{element, block, -1, 0, 0};
  std::string text;
  ASSERT_EQ(any->GetType()->ValueToString(stack, &item, &text, 0), S_OK);
  EXPECT_EQ(text, "Integer");
  face->ReleasePropertyValue(stack, block);
  auto* anyType = dynamic_cast<FAnyType*>(any->GetType());
  auto out = StreamOf(Bytes{});
  ASSERT_EQ(anyType->SaveValueText(stack, element, id, out.Get()), S_OK);
  ovobj::ovResetTextDepth(out.Get());
  EXPECT_EQ(TextOf(out.Get()), "Type = Integer\r\n");
  // A Type line naming nothing known leaves the value and answers S_FALSE; another line is put back.
  auto unknown = StreamOf(std::string("Type = Nowhere\n"));
  EXPECT_EQ(anyType->LoadValueText(stack, element, -1, 0, unknown.Get()), S_FALSE);
  auto other2 = StreamOf(std::string("Something = 1\n"));
  EXPECT_EQ(anyType->LoadValueText(stack, element, -1, 0, other2.Get()), S_FALSE);
  std::string again;
  ovobj::ovReadLineNoBlanks(other2.Get(), &again);
  EXPECT_EQ(again, "Something = 1");
  auto known = StreamOf(std::string("Type = Double\n"));
  EXPECT_EQ(anyType->LoadValueText(stack, element, -1, 0, known.Get()), S_OK);
  EXPECT_EQ(anyType->StringToValue(stack, &item, "Integer", FALSE, 0), E_FAIL);
}

// A type derived from one with an AnyType property starts from the base's value, read and given
// back as stored (the raw id, not the record block the property's face hands out).
TEST_F(MoreKinds, ATypeDerivedFromOneWithAnAnyTypePropertyInheritsItsValue) {
  com::ComPtr<IFTypeDescRecord> any, integer, templateRecord;
  ASSERT_EQ(Palette()->FindType("AnyType", &any), S_OK);
  ASSERT_EQ(Palette()->FindType("Integer", &integer), S_OK);
  ASSERT_EQ(Palette()->FindType("Template", &templateRecord), S_OK);
  ASSERT_EQ(AddProp("Element", "AnyType"), S_OK);
  IFPropertyDesc* element = PropertyOf("Template", "Element");
  ASSERT_NE(element, nullptr);
  com::ComPtr<IFProperty> face;
  ASSERT_EQ(any->GetType()->QueryInterface(IID_IFProperty, reinterpret_cast<void**>(face.GetAddressOf())), S_OK);
  IFTypeDescRecord* chosen = integer.Get();
  ASSERT_EQ(face->SetPropertyValue(AsTypeBase(templateRecord->GetType())->OwnStack(), element, 0,
                                   reinterpret_cast<OvValue>(&chosen), -1, 0, TRUE),
            S_OK);

  // A member read through automation gives its stored value back the same way.
  com::Variant read;
  EXPECT_EQ(CallByName(templ.Get(), "Element", DISPATCH_PROPERTYGET, {}, read.Get()), S_OK);
  com::Variant made;
  ASSERT_EQ(CallByName(doc.Get(), "addinheritedtype", DISPATCH_METHOD,
                       {com::Variant("Derived"), com::Variant("Template")}, made.Get()),
            S_OK);
  ASSERT_EQ(made.Type(), VT_DISPATCH);
  com::ComPtr<IFTypeDescRecord> derived;
  ASSERT_EQ(Palette()->FindType("Derived", &derived), S_OK);
  IFPropertyDesc* link = PropertyOf("Derived", "Element");
  ASSERT_NE(link, nullptr);
  OvStack* stack = AsTypeBase(derived->GetType())->OwnStack();
  OvValue block = 0;
  ASSERT_EQ(link->GetValue(stack, &block, -1, 0), S_OK);
  OvStackItem item{link, block, -1, 0, 0};
  std::string text;
  EXPECT_EQ(any->GetType()->ValueToString(stack, &item, &text, 0), S_OK);
  EXPECT_EQ(text, "Integer");
  link->ReleaseValue(stack, block);
}

TEST_F(MoreKinds, AVariantKeepsWhatAutomationGaveAndComesBackFromTextAsAString) {
  ASSERT_EQ(AddProp("Anything", "Variant"), S_OK);
  ASSERT_EQ(Put("Anything", com::Variant(42)), S_OK);
  com::Variant got = Get("Anything");
  EXPECT_EQ(got.Type(), VT_I4);
  EXPECT_EQ(got->lVal, 42);
  // The text form converts; reading the text back makes it a string.
  com::ComPtr<IFTypeDescRecord> variant;
  ASSERT_EQ(Palette()->FindType("Variant", &variant), S_OK);
  auto* type = dynamic_cast<FVariantType*>(variant->GetType());
  VARIANT block;
  VariantInit(&block);
  block.vt = VT_I4;
  block.lVal = 42;
  std::string text;
  type->BlockToString(nullptr, nullptr, &block, &text, 0);
  EXPECT_EQ(text, "42");
  type->StringToBlock(nullptr, nullptr, &block, "42", 0);
  EXPECT_EQ(block.vt, VT_BSTR);
  std::string wide(3000, 'w');
  type->StringToBlock(nullptr, nullptr, &block, wide.c_str(), 0);
  type->BlockToString(nullptr, nullptr, &block, &text, 0);
  EXPECT_EQ(text.size(), 3000u) << "no 1023-character cut";
  VariantClear(&block);
  // Nothing of a variant goes to a binary stream.
  auto stream = StreamOf(Bytes{});
  VARIANT kept;
  VariantInit(&kept);
  kept.vt = VT_I4;
  kept.lVal = 7;
  type->SaveValueBlock(stream.Get(), &kept);
  EXPECT_TRUE(AllOf(stream.Get()).empty());
  VARTYPE vt = 0;
  DWORD odbc = 9;
  type->GetVarType(&vt);
  type->GetReserved(&odbc);
  EXPECT_EQ(vt, VT_VARIANT);
  EXPECT_EQ(odbc, 0u);
}

// A copy that cannot be made is answered with VariantCopy's error and changes nothing: an existing
// target keeps its value, and no new block is made.
TEST_F(MoreKinds, AVariantCopyThatCannotBeMadeIsAnsweredAndChangesNothing) {
  com::ComPtr<IFTypeDescRecord> record;
  ASSERT_EQ(Palette()->FindType("Variant", &record), S_OK);
  auto* type = dynamic_cast<FVariantType*>(record->GetType());
  ASSERT_NE(type, nullptr);
  com::ComPtr<IFTypeDescRecord> templateRecord;
  ASSERT_EQ(Palette()->FindType("Template", &templateRecord), S_OK);
  OvStack* stack = AsTypeBase(templateRecord->GetType())->OwnStack();  // values in the test's document
  OvStackItem source{nullptr, 0, -1, 0, 0}, target{nullptr, 0, -1, 0, 0};
  ASSERT_EQ(type->NewValue(stack, &source), S_OK);
  ASSERT_EQ(type->NewValue(stack, &target), S_OK);
  VARIANT* from = type->VariantOf(stack, &source);
  VARIANT* to = type->VariantOf(stack, &target);
  ASSERT_TRUE(from && to);
  com::Variant(7).Detach(from);
  SAFEARRAY* held = SafeArrayCreateVector(VT_I4, 0, 2);
  ASSERT_NE(held, nullptr);
  com::Variant::ArrayOf(held, VT_I4).Detach(to);

  ASSERT_EQ(SafeArrayLock(held), S_OK);  // someone is reading the target's array
  EXPECT_EQ(type->CopyValue(stack, &source, stack, &target, FALSE), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(to->vt, VT_ARRAY | VT_I4);
  EXPECT_EQ(to->parray, held) << "the target keeps its array";
  ASSERT_EQ(SafeArrayUnlock(held), S_OK);
  EXPECT_EQ(type->CopyValue(stack, &source, stack, &target, FALSE), S_OK);
  EXPECT_EQ(to->vt, VT_I4);
  EXPECT_EQ(to->lVal, 7);

  from->vt = VT_RECORD;  // a value no VARIANT copy takes
  OvStackItem fresh{nullptr, 0, -1, 0, 0};
  EXPECT_EQ(type->CopyValue(stack, &source, stack, &fresh, TRUE), DISP_E_BADVARTYPE);
  EXPECT_EQ(fresh.data, 0u) << "no block is made for a copy that failed";
  from->vt = VT_I4;
  EXPECT_EQ(type->CopyValue(stack, &source, stack, &fresh, TRUE), S_OK);
  ASSERT_NE(type->VariantOf(stack, &fresh), nullptr);
  EXPECT_EQ(type->VariantOf(stack, &fresh)->lVal, 7);
  for (OvStackItem* item : {&source, &target, &fresh}) EXPECT_EQ(type->FreeValue(stack, item), S_OK);
}

TEST_F(MoreKinds, ResourceIdsKeepTheirNumbersAndAnswerNotFound) {
  com::ComPtr<FResourceStringType> type(new FResourceStringType(root.Get()));
  ASSERT_EQ(type->Init(), S_OK);
  Held held(type.Get());
  EXPECT_EQ(held.Set("5"), E_FAIL) << "plain text is no resource id";
  ASSERT_EQ(type->StringToValue(nullptr, &held.item, "131077", FALSE, 1), S_OK);
  EXPECT_EQ(held.As<LONG>(), (2 << 16) | 5);
  std::string text;
  EXPECT_EQ(type->ValueToString(nullptr, &held.item, &text, 1), S_OK);
  EXPECT_EQ(text, "131077");
  EXPECT_EQ(type->ValueToString(nullptr, &held.item, &text, 0), E_FAIL);
  EXPECT_EQ(text, "");
  EXPECT_EQ(ResourceIdLine(0x20005), "ResourceId = 0x20005\n");
  EXPECT_EQ(ParseResourceIdLine("ResourceId = 0x20005"), 0x20005u);
  EXPECT_EQ(ParseResourceIdLine("ResourceId = 12"), 0u);
  EXPECT_EQ(ParseResourceIdLine("ResourceId = 0x123456789ABC"), 0x12345678u);
}

TEST_F(MoreKinds, ANewOleObjectTypeHasFilenameAndObjectAndIsSystemAndLocked) {
  com::ComPtr<FOleObjectType> ole(new FOleObjectType(root.Get()));
  ASSERT_EQ(ole->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> record;
  ASSERT_EQ(Palette()->AddType(ole.Get(), "OleObject", &record), S_OK);
  ASSERT_EQ(ole->InitDefaultValue(nullptr), S_OK);
  PropertyFolder* folder = ole->Folder();
  std::vector<std::string> names;
  for (INT i = 0; i < folder->GetCount(); ++i) names.emplace_back(folder->GetAt(i)->GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"Filename", "Object"}));
  EXPECT_EQ(folder->GetAt(0)->GetType(), PropertyOf("OleObject", "Filename")->GetType());
  com::ComPtr<IFTypeDescRecord> file;
  ASSERT_EQ(Palette()->FindType("File", &file), S_OK);
  EXPECT_EQ(folder->GetAt(0)->GetType(), file->GetType());
  EXPECT_TRUE(folder->GetAt(1)->GetFlags() & OvPropFlags::System);
  const DWORD flags = ole->GetFlags();
  EXPECT_TRUE(flags & OvTypeFlags::System);
  EXPECT_TRUE(flags & OvTypeFlags::Locked);
  EXPECT_TRUE(flags & OvTypeFlags::Parameter);
  EXPECT_TRUE(flags & OvTypeFlags::OLE);
  IFType* derived = nullptr;
  EXPECT_EQ(ole->DeriveType("Child", 0, nullptr, &derived), E_NOTIMPL);
  EXPECT_EQ(derived, nullptr);
  // Its file face: the first two operations fail, the third reads `Filename` (none on an empty path).
  com::ComPtr<IFOleObject> face;
  ASSERT_EQ(ole->QueryInterface(IID_IFOleObject, reinterpret_cast<void**>(face.GetAddressOf())), S_OK);
  EXPECT_EQ(face->Unused1(), E_FAIL);
  EXPECT_EQ(face->Unused2(), E_FAIL);
  std::string name = "stale";
  EXPECT_EQ(face->GetFileName(nullptr, 0, 0, &name), S_OK);
  EXPECT_EQ(name, "");
  com::ComPtr<IFOleObject> none;
  EXPECT_EQ(Palette()->QueryInterface(IID_IFOleObject, reinterpret_cast<void**>(none.GetAddressOf())), E_NOINTERFACE);
}

TEST_F(MoreKinds, OleObjectTextKeepsBlanksAndReadsOldProgIdBlocks) {
  auto out = StreamOf(Bytes{});
  ASSERT_EQ(SaveOleObjectText(out.Get(), "C:\\My Documents\\a b.dtl"), S_OK);
  ovobj::ovResetTextDepth(out.Get());
  const std::string saved = TextOf(out.Get());
  EXPECT_EQ(saved, "Filename = C:\\My Documents\\a b.dtl\r\n");
  struct Case {
    std::string text;
    HRESULT hr;
    std::string name;
  };
  const Case cases[] = {
      {saved, S_OK, "C:\\My Documents\\a b.dtl"},
      {"ProgId = Word.Document\n{00020906-0000-0000-C000-000000000046}\nFilename = old.doc\n", S_OK, "old.doc"},
      {"progid x\nsecond\n", E_FAIL, "kept"},
      {"Something = else\n", E_FAIL, "kept"},
      {"", E_FAIL, "kept"},
  };
  for (const Case& c : cases) {
    auto in = StreamOf(c.text);
    std::string name = "kept";
    EXPECT_EQ(LoadOleObjectText(in.Get(), &name), c.hr) << c.text;
    EXPECT_EQ(name, c.name) << c.text;
  }
  EXPECT_EQ(SaveOleObjectText(out.Get(), "two\nlines"), E_INVALIDARG);
}

// An embedded object as a server would give it: its show, close and save calls are recorded.
struct FakeEmbedded final : com::ComObject<FakeEmbedded, IOleObject, IPersistStorage> {
  static constexpr CLSID kClass = com::MakeGuid("{6D1C0E5A-2F3B-4C8D-9E0F-1A2B3C4D5E6F}");
  HRESULT dirty = S_OK;
  std::vector<std::string> calls;
  HRESULT SetClientSite(IOleClientSite*) override { return E_NOTIMPL; }
  HRESULT GetClientSite(IOleClientSite**) override { return E_NOTIMPL; }
  HRESULT SetHostNames(LPCOLESTR, LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT Close(DWORD option) override {
    calls.push_back("Close " + std::to_string(option));
    return S_OK;
  }
  HRESULT SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  HRESULT GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
  HRESULT DoVerb(LONG, tagMSG*, IOleClientSite*, LONG, DWORD_PTR, const com::OleRect*) override { return E_NOTIMPL; }
  HRESULT EnumVerbs(IEnumOLEVERB**) override { return E_NOTIMPL; }
  HRESULT Update() override { return E_NOTIMPL; }
  HRESULT IsUpToDate() override { return E_NOTIMPL; }
  HRESULT GetUserClassID(CLSID*) override { return E_NOTIMPL; }
  HRESULT GetUserType(DWORD, LPOLESTR*) override { return E_NOTIMPL; }
  HRESULT SetExtent(DWORD, com::OleSize*) override { return E_NOTIMPL; }
  HRESULT GetExtent(DWORD, com::OleSize*) override { return E_NOTIMPL; }
  HRESULT Advise(IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT Unadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT EnumAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
  HRESULT GetMiscStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT SetColorScheme(tagLOGPALETTE*) override { return E_NOTIMPL; }
  HRESULT GetClassID(CLSID* out) override {
    *out = kClass;
    return S_OK;
  }
  HRESULT IsDirty() override { return dirty; }
  HRESULT InitNew(IStorage*) override { return E_NOTIMPL; }
  HRESULT Load(IStorage*) override { return E_NOTIMPL; }
  HRESULT Save(IStorage* storage, BOOL sameAsLoad) override {
    calls.push_back(std::string("Save ") + (sameAsLoad ? "same" : "other"));
    com::ComPtr<IStream> stream;
    return storage->CreateStream(u"Contents", STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0,
                                 stream.GetAddressOf());
  }
  HRESULT SaveCompleted(IStorage* storage) override {
    calls.push_back(storage ? "SaveCompleted storage" : "SaveCompleted null");
    return S_OK;
  }
  HRESULT HandsOffStorage() override { return E_NOTIMPL; }
};

// The OLE value is the client site of the object it holds: it saves the object into its storage
// when the object reports changes, closes it without saving when its window hides, and answers
// the site's other questions as a container without monikers or a container object does.
TEST_F(MoreKinds, AnOleValueSavesAndClosesTheObjectItHolds) {
  com::ComPtr<FOleType> ole(new FOleType(root.Get()));
  ASSERT_EQ(ole->Init(), S_OK);
  ASSERT_EQ(Palette()->AddType(ole.Get(), "OleValue", nullptr), S_OK);
  auto* value = static_cast<FOleInst*>(static_cast<IFInstance*>(ole->NewValueBlock(nullptr, nullptr)));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->SaveObject(), S_FALSE) << "never opened: nothing to save";

  com::ComPtr<IStorage> storage;
  ASSERT_EQ(StgCreateDocfile(nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, storage.GetAddressOf()),
            S_OK);
  com::ComPtr<FakeEmbedded> object(new FakeEmbedded);
  value->Hold(static_cast<IOleObject*>(object.Get()), nullptr, storage.Get());
  com::ComPtr<IOleClientSite> site;
  ASSERT_EQ(value->QueryInterface(IID_IOleClientSite, reinterpret_cast<void**>(site.GetAddressOf())), S_OK);
  ASSERT_EQ(site->SaveObject(), S_OK);
  EXPECT_EQ(object->calls, (std::vector<std::string>{"Save same", "SaveCompleted null"}));
  STATSTG stat{};
  ASSERT_EQ(storage->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_TRUE(IsEqualCLSID(stat.clsid, FakeEmbedded::kClass)) << "the object's class goes with it";
  object->calls.clear();
  object->dirty = S_FALSE;
  EXPECT_EQ(site->SaveObject(), S_OK);
  EXPECT_TRUE(object->calls.empty()) << "an unchanged object is not saved";

  IMoniker* moniker = reinterpret_cast<IMoniker*>(1);
  EXPECT_EQ(site->GetMoniker(0, 0, &moniker), E_FAIL);
  EXPECT_EQ(moniker, nullptr);
  IOleContainer* container = reinterpret_cast<IOleContainer*>(1);
  EXPECT_EQ(site->GetContainer(&container), E_NOINTERFACE);
  EXPECT_EQ(container, nullptr);
  EXPECT_EQ(site->ShowObject(), E_NOTIMPL);
  EXPECT_EQ(site->RequestNewObjectLayout(), E_NOTIMPL);

  // Shown, the object stays; hidden, it is closed without saving and let go.
  object->dirty = S_OK;
  ASSERT_EQ(site->OnShowWindow(TRUE), S_OK);
  EXPECT_EQ(value->Shown(), TRUE);
  EXPECT_NE(value->Object(), nullptr);
  ASSERT_EQ(site->OnShowWindow(FALSE), S_OK);
  EXPECT_EQ(value->Shown(), FALSE);
  EXPECT_EQ(object->calls, std::vector<std::string>{"Close 1"});
  EXPECT_EQ(value->Object(), nullptr);
  EXPECT_EQ(site->SaveObject(), S_FALSE);
  site.Reset();

  // Freeing the value block closes what it still holds.
  value->Hold(static_cast<IOleObject*>(object.Get()), nullptr, nullptr);
  object->calls.clear();
  ole->FreeValueBlock(nullptr, nullptr, static_cast<IFInstance*>(value), 0);
  EXPECT_EQ(object->calls, std::vector<std::string>{"Close 1"});
  // An item without a value block has no object.
  OvStackItem none{nullptr, 0, -1, 0, 0};
  com::ComPtr<IUnknown> opened;
  EXPECT_EQ(ole->GetInstanceObject(nullptr, &none, IID_IUnknown, reinterpret_cast<void**>(opened.GetAddressOf())),
            E_FAIL);
  // A value outside an OleObject names no file: S_OK, and no object for the caller to find.
  OvStack* stack = root->OwnStack();
  OvStackItem made{nullptr, 0, -1, 0, 0};
  ASSERT_EQ(ole->NewValue(stack, &made), S_OK);
  ASSERT_NE(ole->BlockOf(stack, &made), nullptr);
  EXPECT_EQ(ole->GetInstanceObject(stack, &made, IID_IUnknown, reinterpret_cast<void**>(opened.GetAddressOf())), S_OK);
  EXPECT_EQ(opened.Get(), nullptr);
  com::Variant dispatch;
  EXPECT_EQ(ole->InvokeGetImpl(stack, &made, 0, 0, 0, nullptr, dispatch.Get(), nullptr), S_OK);
  EXPECT_EQ(dispatch.Type(), VT_DISPATCH);
  EXPECT_EQ(dispatch->pdispVal, nullptr);
  ole->FreeValue(stack, &made);
}

TEST_F(MoreKinds, AnOleValueOpensOnlyDocumentsOfThisEngine) {
  com::ComPtr<FOleType> ole(new FOleType(root.Get()));
  ASSERT_EQ(ole->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> record;
  ASSERT_EQ(Palette()->AddType(ole.Get(), "OleValue", &record), S_OK);
  EXPECT_EQ(ole->GetFlags(), 0x40004u);
  com::ComPtr<IUnknown> opened;
  EXPECT_EQ(ole->OpenDocument("", IID_IUnknown, reinterpret_cast<void**>(opened.GetAddressOf())), E_FAIL);
  EXPECT_TRUE(FAILED(
      ole->OpenDocument("/nonexistent/other.doc", IID_IUnknown, reinterpret_cast<void**>(opened.GetAddressOf()))));
  EXPECT_TRUE(FAILED(ole->EditInstance(nullptr, nullptr, 0, 0, 0, 0, nullptr)));
  EXPECT_EQ(Messages(), std::vector<std::string>{"Could not load OLE Object file\n"});
  const char* end = "x";
  EXPECT_EQ(ole->ResolvePath(nullptr, "a.b", &end, 0), E_NOTIMPL);
}

// A put into an OLE value takes what another OLE value holds, given as that value's instance
// object; anything else is refused.
TEST_F(MoreKinds, AnOleValueTakesTheObjectOfAnotherOleValue) {
  com::ComPtr<FOleType> ole(new FOleType(root.Get()));
  ASSERT_EQ(ole->Init(), S_OK);
  ASSERT_EQ(Palette()->AddType(ole.Get(), "OleValue", nullptr), S_OK);
  OvStack* stack = root->OwnStack();
  OvStackItem made{nullptr, 0, -1, 0, 0};
  ASSERT_EQ(ole->NewValue(stack, &made), S_OK);
  FOleInst* target = ole->BlockOf(stack, &made);
  ASSERT_NE(target, nullptr);

  auto* source = static_cast<FOleInst*>(static_cast<IFInstance*>(ole->NewValueBlock(nullptr, nullptr)));
  ASSERT_NE(source, nullptr);
  com::ComPtr<FakeEmbedded> object(new FakeEmbedded);
  source->Hold(static_cast<IOleObject*>(object.Get()), nullptr, nullptr);
  com::ComPtr<IDispatch> sourceObject;
  ASSERT_EQ(source->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(sourceObject.GetAddressOf())), S_OK);

  auto put = [&](VARIANT argument) {
    DISPPARAMS params{&argument, nullptr, 1, 0};
    return ole->InvokePutImpl(stack, &made, 0, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr, 0);
  };
  VARIANT number;
  number.vt = VT_I4;
  number.lVal = 7;
  EXPECT_EQ(put(number), E_FAIL);
  VARIANT nothing;
  nothing.vt = VT_DISPATCH;
  nothing.pdispVal = nullptr;
  EXPECT_EQ(put(nothing), E_FAIL);
  EXPECT_EQ(target->Object(), nullptr);

  VARIANT other;
  other.vt = VT_DISPATCH;
  other.pdispVal = sourceObject.Get();
  ASSERT_EQ(put(other), S_OK);
  EXPECT_EQ(target->Object(), static_cast<IUnknown*>(static_cast<IOleObject*>(object.Get())));
  EXPECT_EQ(put(other), S_OK) << "taking the same object again changes nothing";

  sourceObject.Reset();
  ole->FreeValueBlock(nullptr, nullptr, static_cast<IFInstance*>(source), 0);
  ole->FreeValue(stack, &made);
}

TEST_F(MoreKinds, AnOleObjectValueWritesAndReadsItsFileName) {
  com::ComPtr<FOleObjectType> ole(new FOleObjectType(root.Get()));
  ASSERT_EQ(ole->Init(), S_OK);
  ASSERT_EQ(Palette()->AddType(ole.Get(), "OleObject", nullptr), S_OK);
  ASSERT_EQ(ole->InitDefaultValue(nullptr), S_OK);
  ASSERT_EQ(AddProp("Doc", "OleObject"), S_OK);
  com::Variant object = Get("Doc");
  ASSERT_EQ(object.Type(), VT_DISPATCH);
  ASSERT_EQ(
      CallByName(object->pdispVal, "Filename", DISPATCH_PROPERTYPUT, {com::Variant("C:\\My Files\\a b.dtl")}, nullptr),
      S_OK);
  com::ComPtr<IDataObject> data;
  ASSERT_EQ(object->pdispVal->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(data.GetAddressOf())), S_OK);
  FORMATETC format{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
  STGMEDIUM medium{};
  ASSERT_EQ(data->GetData(&format, &medium), S_OK);
  EXPECT_EQ(TextOf(medium.pstm), "Filename = C:\\My Files\\a b.dtl\r\n");
  ReleaseStgMedium(&medium);
  auto old = StreamOf(std::string("ProgId = Word.Document.8\nsecond line\nFilename = D:\\old one.doc\n"));
  STGMEDIUM reading{};
  reading.tymed = TYMED_ISTREAM;
  reading.pstm = old.Get();
  ASSERT_EQ(data->SetData(&format, &reading, FALSE), S_OK);
  com::Variant name;
  ASSERT_EQ(CallByName(object->pdispVal, "Filename", DISPATCH_PROPERTYGET, {}, name.Get()), S_OK);
  EXPECT_EQ(Utf8(name), "D:\\old one.doc");
}

TEST_F(MoreKinds, AnInterfacePointerTypeKeepsItsIdAndRefusesWhatIsNoReference) {
  constexpr IID kId = com::MakeGuid("{12345678-9ABC-DEF0-1234-56789ABCDEF0}");
  com::ComPtr<FPPPType> type(new FPPPType(root.Get(), kId));
  ASSERT_EQ(type->Init(), S_OK);
  ASSERT_EQ(Palette()->AddType(type.Get(), "Pointer", nullptr), S_OK);
  EXPECT_EQ(type->GetFlags(), 0x200802u);
  EXPECT_EQ(type->GetValueSize(1), 8u);
  com::ComPtr<IFPPPValue> face;
  ASSERT_EQ(type->QueryInterface(IID_IFPPPValue, reinterpret_cast<void**>(face.GetAddressOf())), S_OK);
  IID got{};
  face->GetInterfaceId(&got);
  EXPECT_TRUE(IsEqualIID(got, kId));

  // Binary and text forms keep the id.
  auto binary = StreamOf(Bytes{});
  ASSERT_EQ(type->Save(binary.Get(), TRUE), S_OK);
  com::ComPtr<FPPPType> copy(new FPPPType(root.Get(), GUID{}));
  ASSERT_EQ(copy->Init(), S_OK);
  auto in = StreamOf(AllOf(binary.Get()));
  ASSERT_EQ(copy->Load(in.Get()), S_OK);
  EXPECT_TRUE(IsEqualIID(copy->InterfaceId(), kId));
  auto text = StreamOf(Bytes{});
  ASSERT_EQ(type->SaveAsText(text.Get()), S_OK);
  ovobj::ovResetTextDepth(text.Get());
  const std::string line = TextOf(text.Get());
  EXPECT_EQ(line, "Interface ID {12345678-9ABC-DEF0-1234-56789ABCDEF0}\r\n");
  copy->SetInterfaceId(GUID{});
  auto back = StreamOf(line);
  ASSERT_EQ(copy->LoadAsText(back.Get()), S_OK);
  EXPECT_TRUE(IsEqualIID(copy->InterfaceId(), kId));
  struct Case {
    std::string text;
    HRESULT hr;
  };
  const Case bad[] = {{"Interface ID\n", E_FAIL},
                      {"Interface ID   \n", E_FAIL},
                      {"Something else\n", E_FAIL},
                      {"", E_FAIL},
                      {"Interface ID {1234}\n", CO_E_IIDSTRING},
                      {"Interface ID {12345678-9ABC-DEF0-1234-56789ABCDEFG}\n", CO_E_IIDSTRING},
                      {"Interface ID " + std::string(5000, '{') + "\n", CO_E_IIDSTRING}};
  for (const Case& c : bad) {
    copy->SetInterfaceId(kId);
    auto stream = StreamOf(c.text);
    EXPECT_EQ(copy->LoadAsText(stream.Get()), c.hr) << c.text.substr(0, 40);
    EXPECT_TRUE(IsEqualIID(copy->InterfaceId(), kId)) << "a failed read keeps the id";
  }
  auto shortStream = StreamOf(Bytes{1, 2, 3});
  EXPECT_EQ(copy->LoadPropertyDescs(shortStream.Get()), STG_E_READFAULT);
  copy->SetTypeDesc(nullptr);
  copy->Close();

  // A value without a reference: no text, no object, accepted by the check; no text sets it.
  DWORD value[2] = {0, 0};
  OvStackItem item{nullptr, reinterpret_cast<OvValue>(value), -1, 0, 0};
  std::string written = "old";
  EXPECT_EQ(type->ValueToString(ModelTest::root->OwnStack(), &item, &written, 0), E_FAIL);
  EXPECT_EQ(written, "");
  EXPECT_EQ(type->CheckValue(ModelTest::root->OwnStack(), &item), S_OK);
  com::Variant result;
  EXPECT_EQ(type->InvokeGetImpl(ModelTest::root->OwnStack(), &item, 0, 0, 0, nullptr, result.Get(), nullptr), E_FAIL);
  EXPECT_EQ(type->StringToValue(nullptr, &item, "1", FALSE, 0), E_FAIL);
  // Set from automation: only an engine instance is taken.
  com::Variant number(5);
  DISPPARAMS params{number.Get(), nullptr, 1, 0};
  EXPECT_EQ(type->InvokePutImpl(nullptr, &item, 0, 0, 0, &params, nullptr, nullptr, nullptr, 0), E_FAIL);
  com::ComPtr<FStaticEnumType> other(new FStaticEnumType(root.Get()));
  ASSERT_EQ(other->Init(), S_OK);
  LONG block = 0;
  OvStackItem otherItem{nullptr, reinterpret_cast<OvValue>(&block), -1, 0, 0};
  com::ComPtr<IDispatch> notInstance;
  ASSERT_EQ(other->GetInstanceObject(nullptr, &otherItem, IID_IDispatch,
                                     reinterpret_cast<void**>(notInstance.GetAddressOf())),
            S_OK);
  com::Variant object = com::Variant::Dispatch(notInstance.Get());
  params.rgvarg = object.Get();
  EXPECT_EQ(type->InvokePutImpl(nullptr, &item, 0, 0, 0, &params, nullptr, nullptr, nullptr, 0), E_NOINTERFACE);
  EXPECT_EQ(value[0], 0u);
  EXPECT_EQ(value[1], 0u);
}

// A path through an interface-pointer property goes on inside the instance it refers to; a path
// ending at the property names the property, so an instance can be put into it.
TEST_F(MoreKinds, APathThroughAPointerPropertyContinuesInTheReferencedInstance) {
  com::ComPtr<FPPPType> type(new FPPPType(root.Get(), IID_IDispatch));
  ASSERT_EQ(type->Init(), S_OK);
  ASSERT_EQ(Palette()->AddType(type.Get(), "Pointer", nullptr), S_OK);
  com::ComPtr<IFTypeDescRecord> piece = AddObject("Piece"), string;
  ASSERT_EQ(Palette()->FindType("String", &string), S_OK);
  ASSERT_EQ(AddProperty(piece.Get(), "Label", string.Get()), S_OK);
  ASSERT_EQ(AddProp("Part", "Piece"), S_OK);
  ASSERT_EQ(AddProp("Link", "Pointer"), S_OK);
  com::Variant part = Get("Part");
  ASSERT_EQ(part.Type(), VT_DISPATCH);
  ASSERT_EQ(CallByName(part->pdispVal, "Label", DISPATCH_PROPERTYPUT, {com::Variant("here")}, nullptr), S_OK);
  auto throughPath = [&](const char* path) {
    com::Variant out;
    const HRESULT hr = CallByName(templ.Get(), "path", DISPATCH_PROPERTYGET, {com::Variant(path)}, out.Get());
    return FAILED(hr) ? "hr " + std::to_string(hr) : Utf8(out);
  };

  // No reference yet: the path cannot go on.
  EXPECT_EQ(throughPath("Link.Label"), "hr " + std::to_string(E_FAIL));
  ASSERT_EQ(CallByName(templ.Get(), "path", DISPATCH_PROPERTYPUT,
                       {com::Variant("Link"), com::Variant::Dispatch(part->pdispVal)}, nullptr),
            S_OK);
  EXPECT_EQ(throughPath("Link.Label"), "here");
  // A put through the path changes the referenced instance.
  ASSERT_EQ(CallByName(templ.Get(), "path", DISPATCH_PROPERTYPUT, {com::Variant("Link.Label"), com::Variant("there")},
                       nullptr),
            S_OK);
  com::Variant label;
  ASSERT_EQ(CallByName(part->pdispVal, "Label", DISPATCH_PROPERTYGET, {}, label.Get()), S_OK);
  EXPECT_EQ(Utf8(label), "there");
  // Something that is no instance is refused and the reference kept.
  EXPECT_EQ(Put("Link", com::Variant(5)), E_FAIL);
  EXPECT_EQ(throughPath("Link.Label"), "there");
}

TEST_F(MoreKinds, AnInterfacePointerReachesTheInstanceItRefersTo) {
  com::ComPtr<FPPPType> type(new FPPPType(root.Get(), IID_IDispatch));
  ASSERT_EQ(type->Init(), S_OK);
  ASSERT_EQ(Palette()->AddType(type.Get(), "Pointer", nullptr), S_OK);
  com::ComPtr<IFTypeDescRecord> templateRecord;
  ASSERT_EQ(Palette()->FindType("Template", &templateRecord), S_OK);
  FTypeBase* target = AsTypeBase(templateRecord->GetType());
  ASSERT_EQ(AddProp("Width", "Integer"), S_OK);
  ASSERT_EQ(Put("Width", com::Variant(640)), S_OK);
  com::ComPtr<IFPPPValue> face;
  ASSERT_EQ(type->QueryInterface(IID_IFPPPValue, reinterpret_cast<void**>(face.GetAddressOf())), S_OK);
  DWORD value[2] = {0, 0};
  OvStackItem item{nullptr, reinterpret_cast<OvValue>(value), -1, 0, 0};
  OvStack* stack = root->OwnStack();
  ASSERT_EQ(face->SetTarget(stack, &item, templateRecord.Get(), static_cast<DWORD>(target->DefaultValueWord())), S_OK);
  DWORD typeId = 0;
  ASSERT_EQ(root->DescToId(1, &typeId, templateRecord.Get(), 0), S_OK);
  EXPECT_EQ(value[0], typeId);
  com::Variant object;
  ASSERT_EQ(type->InvokeGetImpl(stack, &item, 0, 0, 0, nullptr, object.Get(), nullptr), S_OK);
  ASSERT_EQ(object.Type(), VT_DISPATCH);
  com::Variant width;
  ASSERT_EQ(CallByName(object->pdispVal, "Width", DISPATCH_PROPERTYGET, {}, width.Get()), S_OK);
  EXPECT_EQ(width->lVal, 640);
  com::ComPtr<IFType> referenced;
  ASSERT_EQ(face->GetTargetType(stack, &item, referenced.GetAddressOf()), S_OK);
  EXPECT_EQ(referenced.Get(), templateRecord->GetType());
  // A type id the document does not know refers to nothing.
  DWORD unknown[2] = {4000, 1};
  OvStackItem lost{nullptr, reinterpret_cast<OvValue>(unknown), -1, 0, 0};
  EXPECT_EQ(type->InvokeGetImpl(stack, &lost, 0, 0, 0, nullptr, object.Get(), nullptr), E_FAIL);
}

}  // namespace
}  // namespace qm::objdb::engine::testing
