// The folder tree of a type's properties and of a palette's types: names, members, the root's
// refusals and enumeration, automation ids through folders, and forgetting deleted members.
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/tests/model_fixture.h"
#include "objdb/helpers/ovobj.h"
#include "platform/com/dispatch/enum_variant.h"

#include <gtest/gtest.h>

namespace qm::objdb::engine::testing {
namespace {

using Folders = ModelTest;

std::vector<std::string> Walk(IFEnumItems* e) {
  std::vector<std::string> names;
  IUnknown* item = nullptr;
  while (e->Next(1, &item, nullptr) == S_OK) {
    com::ComPtr<IUnknown> held = com::ComPtr<IUnknown>::Adopt(item);
    if (auto* property = dynamic_cast<IFPropertyDesc*>(item))
      names.emplace_back(property->GetName());
    else if (auto* folder = dynamic_cast<IFFolder*>(item))
      names.emplace_back(folder->GetName());
  }
  e->Release();
  return names;
}

TEST_F(Folders, PropertyFolderTree) {
  auto integer = AddInt("Integer");
  auto browser = AddObject("Browser");
  PropertyFolder* properties = FolderOf(browser.Get());
  for (const char* name : {"Major", "Minor", "Secret"})
    ASSERT_EQ(AddProperty(browser.Get(), name, integer.Get(), std::string(name) == "Secret" ? OvPropFlags::Hidden : 0),
              S_OK);
  com::ComPtr<IFFolder> root2;
  ASSERT_EQ(properties->QueryInterface(IID_IFFolder, reinterpret_cast<void**>(root2.GetAddressOf())), S_OK);
  EXPECT_STREQ(root2->GetName(), "Root");
  // The root refuses renames, flags and members, and lists every property that is not Hidden.
  EXPECT_EQ(root2->SetName("Other"), E_FAIL);
  EXPECT_EQ(root2->SetFlags(1), E_FAIL);
  EXPECT_EQ(root2->AddItem(properties->GetAt(0)), E_FAIL);
  IFEnumItems* e = nullptr;
  ASSERT_EQ(static_cast<FFolderBase*>(root2.Get())->EnumItems(0, &e), S_OK);
  EXPECT_EQ(Walk(e), (std::vector<std::string>{"Major", "Minor"}));

  com::ComPtr<IFFolder> versions, flags;
  ASSERT_EQ(root2->AddFolder("Versions", 0, &versions), S_OK);
  ASSERT_EQ(root2->AddFolder("Flags", 0, &flags), S_OK);
  EXPECT_EQ(root2->AddFolder("VERSIONS", 0, nullptr), E_FAIL) << "a name in another case";
  EXPECT_EQ(root2->AddFolder("1st", 0, nullptr), E_FAIL) << "an invalid name";
  EXPECT_EQ(flags->SetName("versions"), E_FAIL);
  EXPECT_EQ(flags->SetName("Options"), S_OK);
  ASSERT_EQ(versions->AddItem(properties->GetAt(0)), S_OK);
  ASSERT_EQ(versions->AddItem(properties->GetAt(1)), S_OK);
  EXPECT_EQ(versions->AddItem(properties->GetAt(1)), E_FAIL) << "listed already";
  ASSERT_EQ(versions->AddItem(properties->GetAt(2)), S_OK);
  com::ComPtr<IFFolder> found;
  EXPECT_EQ(root2->FindFolder("versions", 0, &found), S_OK);
  EXPECT_EQ(found.Get(), versions.Get());

  // A subfolder answers only its members; a name that names no property gives S_FALSE.
  auto* sub = static_cast<PropertySubfolder*>(versions.Get());
  com::ComPtr<IUnknown> member;
  EXPECT_EQ(sub->FindItem("minor", 0, &member), S_OK);
  auto* other = static_cast<PropertySubfolder*>(flags.Get());
  EXPECT_EQ(other->FindItem("minor", 0, &member), E_FAIL);
  EXPECT_EQ(other->FindItem("nothing", 0, &member), S_FALSE);

  // Automation ids: "count" 1, subfolders from 10, then members.
  struct Case {
    const char* name;
    DISPID id;
  };
  com::ComPtr<IFFolder> child;
  ASSERT_EQ(versions->AddFolder("Old", 0, &child), S_OK);
  ASSERT_EQ(versions->AddFolder("New", 0, nullptr), S_OK);
  for (const Case& c :
       {Case{"COUNT", 1}, Case{"old", 10}, Case{"New", 11}, Case{"Major", 12}, Case{"minor", 13}, Case{"Secret", 14}}) {
    DISPID id = 0;
    EXPECT_EQ(sub->GetIdOfName(c.name, &id), S_OK) << c.name;
    EXPECT_EQ(id, c.id) << c.name;
  }
  DISPID id = 0;
  EXPECT_EQ(sub->GetIdOfName("Options", &id), E_FAIL) << "a folder of another level";
  // Through the type: a folder of the root answers 1000 above its folder id.
  ASSERT_EQ(properties->GetIdOfName("Versions", &id), S_OK);
  EXPECT_EQ(id, 1010);

  // Member enumeration: live for this folder, each id once for the whole tree.
  ASSERT_EQ(child->AddItem(properties->GetAt(0)), S_OK);
  ASSERT_EQ(sub->EnumItems(0, &e), S_OK);
  EXPECT_EQ(Walk(e), (std::vector<std::string>{"Major", "Minor", "Secret"}));
  ASSERT_EQ(sub->EnumItems(1, &e), S_OK);
  EXPECT_EQ(Walk(e), (std::vector<std::string>{"Major", "Minor", "Secret"}));
  ASSERT_EQ(root2->EnumFolders(0, &e), S_OK);
  EXPECT_EQ(Walk(e), (std::vector<std::string>{"Versions", "Options"}));

  // A deleted property leaves every folder of the tree.
  ASSERT_EQ(properties->DeleteProperty(0), S_OK);
  EXPECT_EQ(sub->MemberIds(), (std::vector<DWORD>{2, 3}));
  EXPECT_TRUE(static_cast<PropertySubfolder*>(child.Get())->MemberIds().empty());
  EXPECT_EQ(root2->RemoveFolder(flags.Get()), S_OK);
  EXPECT_EQ(root2->RemoveFolder(flags.Get()), E_FAIL);
}

TEST_F(Folders, CurrentItem) {
  auto integer = AddInt("Integer");
  auto browser = AddObject("Browser");
  PropertyFolder* properties = FolderOf(browser.Get());
  ASSERT_EQ(AddProperty(browser.Get(), "Major", integer.Get()), S_OK);
  ASSERT_EQ(AddProperty(browser.Get(), "Minor", integer.Get()), S_OK);
  com::ComPtr<IFFolder> group;
  ASSERT_EQ(properties->RootFolder()->AddFolder("Group", 0, &group), S_OK);
  auto* folder = static_cast<FFolderBase*>(group.Get());
  EXPECT_EQ(folder->SetCurrentItem(properties->GetAt(0)), E_FAIL) << "an empty list";
  folder->AddItem(properties->GetAt(0));
  folder->AddItem(properties->GetAt(1));
  ASSERT_EQ(folder->SetCurrentItem(properties->GetAt(1)), S_OK);
  com::ComPtr<IUnknown> current;
  ASSERT_EQ(folder->GetCurrentItem(&current), S_OK);
  EXPECT_EQ(current.Get(), static_cast<IUnknown*>(properties->GetAt(1)));
}

TEST_F(Folders, TypeFolders) {
  auto a = AddObject("Alpha", TRUE);
  auto b = AddObject("Beta", TRUE);
  com::ComPtr<IFFolder> rootFolder;
  ASSERT_EQ(Palette()->QueryInterface(IID_IFFolder, reinterpret_cast<void**>(rootFolder.GetAddressOf())), S_OK);
  EXPECT_STREQ(rootFolder->GetName(), "Root");
  com::ComPtr<IFFolder> group;
  ASSERT_EQ(rootFolder->AddFolder("Group", 0, &group), S_OK);
  ASSERT_EQ(group->AddItem(b.Get()), S_OK);
  auto* typeFolder = static_cast<FTypeFolder*>(group.Get());
  com::ComPtr<IUnknown> member;
  EXPECT_EQ(typeFolder->FindItem("beta", 0, &member), S_OK);
  EXPECT_EQ(typeFolder->FindItem("alpha", 0, &member), E_FAIL) << "not listed in this folder";
  IFEnumItems* e = nullptr;
  ASSERT_EQ(static_cast<FTypeFolder*>(rootFolder.Get())->EnumItems(0, &e), S_OK);
  ULONG fetched = 0;
  IUnknown* items[4] = {};
  e->Next(4, items, &fetched);
  EXPECT_EQ(fetched, 2u) << "the root folder lists every entry";
  for (ULONG i = 0; i < fetched; ++i) items[i]->Release();
  e->Release();
  com::ComPtr<IFTypePalette> back;
  ASSERT_EQ(group->QueryInterface(IID_IFTypePalette, reinterpret_cast<void**>(back.GetAddressOf())), S_OK);
  EXPECT_EQ(back.Get(), static_cast<IFTypePalette*>(Palette()));
  // A deleted type leaves every folder.
  ASSERT_EQ(Palette()->DeleteType(b.Get()), S_OK);
  EXPECT_TRUE(typeFolder->MemberIds().empty());
}

}  // namespace
}  // namespace qm::objdb::engine::testing

namespace qm::objdb::engine::testing {
namespace {

// Automation through folders: "count", subfolders as dispatch objects, members by id, position or
// name, and the refusals of each path.
TEST_F(Folders, AutomationThroughFolders) {
  auto integer = AddInt("Integer");
  auto browser = AddObject("Browser");
  PropertyFolder* properties = FolderOf(browser.Get());
  for (const char* name : {"Major", "Minor", "Beta"}) ASSERT_EQ(AddProperty(browser.Get(), name, integer.Get()), S_OK);
  com::ComPtr<IFFolder> versions;
  ASSERT_EQ(properties->RootFolder()->AddFolder("Versions", 0, &versions), S_OK);
  versions->AddItem(properties->GetAt(0));
  versions->AddItem(properties->GetAt(1));
  auto* sub = static_cast<PropertySubfolder*>(versions.Get());
  OvStack stack{};
  ASSERT_EQ(ovobj::ovInitStack(&stack, browser->GetType(), 2, 0), S_OK);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);

  // "count" needs the method bit.
  EXPECT_EQ(
      sub->Invoke(&stack, nullptr, 1, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
      S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 2);
  EXPECT_EQ(sub->Invoke(&stack, nullptr, 1, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);

  // Through the type: the folder answers 1000 above its id, and a dispatch object for it.
  DISPID id = 0;
  ASSERT_EQ(properties->GetIdOfName("versions", &id), S_OK);
  ASSERT_EQ(properties->InvokeId(&stack, nullptr, id, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, &result,
                                 nullptr, nullptr),
            S_OK);
  ASSERT_EQ(result.vt, VT_DISPATCH);
  com::ComPtr<IDispatch> folderObject = com::ComPtr<IDispatch>::Adopt(result.pdispVal);
  VariantInit(&result);
  std::u16string countName = u"Count";
  LPOLESTR names[] = {countName.data()};
  DISPID countId = 0;
  ASSERT_EQ(folderObject->GetIDsOfNames(IID_NULL, names, 1, 0, &countId), S_OK);
  EXPECT_EQ(countId, 1);
  ASSERT_EQ(folderObject->Invoke(countId, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, &result, nullptr,
                                 nullptr),
            S_OK);
  EXPECT_EQ(result.lVal, 2);

  // By position and by name: a value needs its one argument; what names no member is a bad index.
  EXPECT_EQ(sub->Invoke(&stack, nullptr, DISPID_VALUE, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
            DISP_E_PARAMNOTOPTIONAL);
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_I4;
  arg.lVal = 3;
  DISPPARAMS one{&arg, nullptr, 1, 0};
  EXPECT_EQ(sub->Invoke(&stack, nullptr, DISPID_VALUE, 0, DISPATCH_PROPERTYGET, &one, &result, nullptr, nullptr),
            DISP_E_BADINDEX);
  arg.vt = VT_BSTR;
  arg.bstrVal = com::SysAllocStringUtf8("Beta");
  EXPECT_EQ(sub->Invoke(&stack, nullptr, DISPID_VALUE, 0, DISPATCH_PROPERTYGET, &one, &result, nullptr, nullptr),
            DISP_E_BADINDEX)
      << "a property that is not a member of the folder";
  VariantClear(&arg);
  EXPECT_EQ(stack.count, 0) << "what a call pushes it pops";

  // The members' values enumerate in member order.
  ASSERT_EQ(sub->Invoke(&stack, nullptr, DISPID_NEWENUM, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
            S_OK);
  ASSERT_EQ(result.vt, VT_UNKNOWN);
  com::ComPtr<IEnumVARIANT> values;
  ASSERT_EQ(result.punkVal->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(values.GetAddressOf())), S_OK);
  VariantClear(&result);
  VARIANT got[3];
  ULONG fetched = 0;
  EXPECT_EQ(values->Next(3, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  for (ULONG i = 0; i < fetched; ++i) VariantClear(&got[i]);
  EXPECT_EQ(values->Skip(1), S_FALSE);
  ovobj::ovClearStack(&stack);
}

// Paths through folders: a subfolder's name leads into it, a member's name ends the walk with the
// member pushed, alone; a name the folder does not hold fails.
TEST_F(Folders, PathsThroughFolders) {
  auto integer = AddInt("Integer");
  auto browser = AddObject("Browser");
  PropertyFolder* properties = FolderOf(browser.Get());
  for (const char* name : {"Major", "Minor", "Beta"}) ASSERT_EQ(AddProperty(browser.Get(), name, integer.Get()), S_OK);
  com::ComPtr<IFFolder> versions;
  com::ComPtr<IFFolder> old;
  ASSERT_EQ(properties->RootFolder()->AddFolder("Versions", 0, &versions), S_OK);
  ASSERT_EQ(versions->AddFolder("Old", 0, &old), S_OK);
  ASSERT_EQ(versions->AddItem(properties->GetAt(0)), S_OK);
  ASSERT_EQ(versions->AddItem(properties->GetAt(1)), S_OK);
  ASSERT_EQ(old->AddItem(properties->GetAt(2)), S_OK);

  struct Case {
    const char* path;
    HRESULT hr;
    const char* member;  // the one item pushed, on success
  };
  const Case cases[] = {
      {"Versions.Minor", S_OK, "Minor"},
      {"versions.MAJOR", S_OK, "Major"},
      {"Versions.Old.Beta", S_OK, "Beta"},
      {"Versions('Minor')", S_OK, "Minor"},
      {"Versions(\"Major\")", S_OK, "Major"},
      {"Versions.Beta", E_FAIL, nullptr},  // a property of the type, not a member of the folder
      {"Versions.Old.Major", E_FAIL, nullptr},
      {"Versions.Nothing", E_FAIL, nullptr},
      {"Versions", E_FAIL, nullptr},  // a folder is no member
      {"Versions.Old", E_FAIL, nullptr},
  };
  IFType* type = browser->GetType();
  for (const Case& c : cases) {
    OvStack stack{};
    ASSERT_EQ(ovobj::ovInitStack(&stack, type, 2, 0), S_OK);
    const char* end = nullptr;
    EXPECT_EQ(type->ResolvePath(&stack, c.path, &end, 0), c.hr) << c.path;
    if (c.member) {
      ASSERT_EQ(stack.count, 1) << c.path << ": the member alone, nothing fetched beside it";
      auto* pushed = stack.top->object;
      ASSERT_NE(pushed, nullptr) << c.path;
      EXPECT_STREQ(pushed->GetName(), c.member) << c.path;
      ASSERT_NE(end, nullptr) << c.path;
      EXPECT_STREQ(end, "") << c.path;
    } else {
      EXPECT_FALSE(Messages().empty()) << c.path << ": the failure is reported";
    }
    ovobj::ovClearStack(&stack);
  }
}

}  // namespace
}  // namespace qm::objdb::engine::testing
