// The object browser on real documents, opened as the engine opens it (a root type's EditType with
// the browser bit): the tree's children in their order and kinds, lazy expansion, the context
// menus, Create Derived Type saved and reopened, the list pane's rows and its double-click, the
// frame's splitter and status text, and the host program under Xvfb.
#include "objdb/engine/internal/data/kinds_built_in.h"
#include "objdb/engine/internal/kinds/kinds_array.h"
#include "objdb/engine/internal/types/type_base.h"
#include "objdb/views/windows/browser_frame.h"
#include "objdb/views/host/browser_host.h"
#include "objdb/views/tests/sheet_document.h"
#include "platform/base/utf8.h"
#include "platform/com/variant/variant.h"
#include "platform/pe/tests/fixture_libraries.h"
#include "platform/ui/qt/testing/modal_driver.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QDialog>
#include <QTabBar>
#include <QHeaderView>
#include <QProcess>
#include <QStyle>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qm::objdb::views {
namespace {

namespace drive = ui::testing;
using testing::SheetDocument;

std::vector<std::string> Labels(QTreeWidgetItem* item) {
  std::vector<std::string> labels;
  for (int i = 0; item && i < item->childCount(); ++i) labels.push_back(item->child(i)->text(0).toStdString());
  return labels;
}

QTreeWidgetItem* ChildNamed(QTreeWidgetItem* item, const std::string& label) {
  for (int i = 0; item && i < item->childCount(); ++i)
    if (item->child(i)->text(0).toStdString() == label) return item->child(i);
  return nullptr;
}

// The child that shows a type (a root's folder also has a property of each type's name).
QTreeWidgetItem* TypeChild(QTreeWidgetItem* item, const std::string& label) {
  for (int i = 0; item && i < item->childCount(); ++i)
    if (item->child(i)->text(0).toStdString() == label && NodeOf(item->child(i)) &&
        NodeOf(item->child(i))->Kind() == kNodeType)
      return item->child(i);
  return nullptr;
}

int IndexOf(const std::vector<std::string>& labels, const std::string& label) {
  auto found = std::find(labels.begin(), labels.end(), label);
  return found == labels.end() ? -1 : static_cast<int>(found - labels.begin());
}

std::vector<std::string> Column(QTreeWidget* list, int column) {
  std::vector<std::string> cells;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    cells.push_back(list->topLevelItem(i)->text(column).toStdString());
  return cells;
}

std::vector<std::string> MenuTexts(const MenuModel& menu) {
  std::vector<std::string> texts;
  for (const MenuEntry& entry : menu) texts.push_back(entry.text);
  return texts;
}

// A document with object and array values: the types Item {Name, Count}, Items (an array of Item)
// and Holder {Title, Child: Item, Size, Parts: Items}; the root's own properties Caption (String),
// Size (Integer), Main (Holder) and List (Items, three elements). The root's folder also holds a
// property for each of its types, by the type's name.
class Browser : public SheetDocument {
 protected:
  void SetUp() override {
    SheetDocument::SetUp();
    Build(doc.Get());
    parent_ = std::make_unique<QWidget>();
    parent_->resize(600, 400);
    parent_->show();
  }
  void TearDown() override {
    parent_.reset();
    SheetDocument::TearDown();
  }

  void Build(engine::FRootObjectType* root) {
    com::ComPtr<IFTypeDescRecord> item = AddObjectType("Item", root->OwnPalette());
    ASSERT_EQ(AddProperty(item.Get(), "Name", "String"), S_OK);
    ASSERT_EQ(AddProperty(item.Get(), "Count", "Integer"), S_OK);
    com::ComPtr<engine::FTypeBase> kind = com::ComPtr<engine::FTypeBase>::Adopt(engine::NewBuiltInType(14, root));
    ASSERT_TRUE(kind);
    ASSERT_EQ(kind->Init(), S_OK);
    com::ComPtr<IFTypeDescRecord> items;
    ASSERT_EQ(root->OwnPalette()->AddType(kind.Get(), "Items", &items), S_OK);
    ASSERT_EQ(dynamic_cast<engine::FArrayType*>(items->GetType())->SetElementType(item.Get()), S_OK);
    com::ComPtr<IFTypeDescRecord> holder = AddObjectType("Holder", root->OwnPalette());
    ASSERT_EQ(AddProperty(holder.Get(), "Title", "String"), S_OK);
    ASSERT_EQ(AddProperty(holder.Get(), "Child", "Item"), S_OK);
    ASSERT_EQ(AddProperty(holder.Get(), "Size", "Integer"), S_OK);
    ASSERT_EQ(AddProperty(holder.Get(), "Parts", "Items"), S_OK);
    auto* folder = engine::AsTypeBase(static_cast<IFType*>(root))->Folder();
    for (const auto& [name, type] : {std::pair{"Caption", "String"}, std::pair{"Size", "Integer"},
                                     std::pair{"Main", "Holder"}, std::pair{"List", "Items"}})
      ASSERT_EQ(folder->AddProperty(nullptr, name, Find(type).Get(), 0, 0), S_OK) << name;
    // Three elements in the root's list, through the root's own automation object (the tests look at
    // the elements' places in the tree, not at their values).
    OvStack stack{};
    const OvValue own = engine::AsTypeBase(static_cast<IFType*>(root))->DefaultValueWord();
    ASSERT_EQ(ovobj::ovInitStack(&stack, root, 1, own), S_OK);
    OvStackItem self{nullptr, own, -1, 0, 1};
    com::ComPtr<IDispatch> disp;
    ASSERT_EQ(root->GetInstanceObject(&stack, &self, IID_IDispatch, reinterpret_cast<void**>(disp.GetAddressOf())),
              S_OK);
    com::Variant list;
    ASSERT_EQ(ovobj::ovGetProperty(disp.Get(), "List", list.ReleaseAndGetAddressOf(), nullptr), S_OK);
    ASSERT_EQ(list->vt, VT_DISPATCH);
    for (int i = 0; i < 3; ++i) {
      LONG index = 0;
      com::Variant element;
      ASSERT_EQ(ovobj::ovAddElement(list->pdispVal, &index, element.ReleaseAndGetAddressOf()), S_OK);
      ASSERT_EQ(element->vt, VT_DISPATCH);
    }
    list = com::Variant();
    disp.Reset();
    ovobj::ovClearStack(&stack);
  }

  // The browser of a root type, made through the engine's EditType with the browser bit.
  COvBrowserWnd* Open(IFType* type, int width = 600, int height = 400) {
    com::ComPtr<IFEdit> edit;
    EXPECT_EQ(type->QueryInterface(IID_IFEdit, reinterpret_cast<void**>(edit.GetAddressOf())), S_OK);
    const OvRect rect{0, 0, width, height};
    DWORD_PTR window = 0;
    EXPECT_EQ(
        edit->EditType(HandleOf(parent_.get()), reinterpret_cast<DWORD_PTR>(&rect), engine::kEditBrowser, 0, &window),
        S_OK);
    auto* browser = dynamic_cast<COvBrowserWnd*>(WindowOf(window));
    EXPECT_NE(browser, nullptr);
    return browser;
  }
  static QTreeWidgetItem* RootItem(COvBrowserWnd* browser) { return browser->TreePane()->Tree()->topLevelItem(0); }
  static void Expand(QTreeWidgetItem* item) { item->setExpanded(true); }

  std::unique_ptr<QWidget> parent_;
};

TEST_F(Browser, TheRootListsPropertiesThenNestedTypesThenTheAttachedLibrary) {
  // The library: a saved document of its own with one type.
  {
    com::ComPtr<engine::FRootObjectType> library = NewDocument();
    AddObjectType("Shared", library->OwnPalette());
    ASSERT_EQ(library->SaveFile(File("library.dtl").c_str(), FALSE), S_OK);
    library->Close();
  }
  com::ComPtr<IFRoot> face;
  ASSERT_EQ(doc->QueryInterface(IID_IFRoot, reinterpret_cast<void**>(face.GetAddressOf())), S_OK);
  ASSERT_EQ(face->SetBaseRoot(File("library.dtl").c_str(), 0), S_OK);

  COvBrowserWnd* browser = Open(doc.Get());
  ASSERT_NE(browser, nullptr);
  QTreeWidgetItem* root = RootItem(browser);
  // An untitled document's root reads "Root"; it starts collapsed, with the placeholder.
  EXPECT_EQ(root->text(0).toStdString(), "Root");
  EXPECT_EQ(Labels(root), std::vector<std::string>{"Dummy"});
  EXPECT_EQ(NodeOf(root->child(0)), nullptr);
  Expand(root);
  const std::vector<std::string> labels = Labels(root);
  ASSERT_GE(labels.size(), 8u);
  // The root's properties first, in the folder's order, with their kinds.
  const int caption = IndexOf(labels, "Caption");
  ASSERT_GE(caption, 0);
  const struct {
    const char* label;
    DWORD kind;
  } properties[] = {{"Caption", kNodeProperty}, {"Size", kNodeProperty}, {"Main", kNodeObject}, {"List", kNodeArray}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(properties[i].label);
    QTreeWidgetItem* child = root->child(caption + i);
    EXPECT_EQ(child->text(0).toStdString(), properties[i].label);
    ASSERT_NE(NodeOf(child), nullptr);
    EXPECT_EQ(NodeOf(child)->Kind(), properties[i].kind);
  }
  // Every property comes before every type, and the library's root comes last.
  int lastProperty = -1, firstType = static_cast<int>(labels.size());
  for (int i = 0; i < root->childCount(); ++i) {
    COvNode* node = NodeOf(root->child(i));
    ASSERT_NE(node, nullptr) << labels[i];
    if (node->Kind() != kNodeType) lastProperty = i;
    if (node->Kind() == kNodeType) firstType = std::min(firstType, i);
  }
  EXPECT_LT(lastProperty, firstType);
  std::vector<std::string> types;
  for (int i = lastProperty + 1; i < root->childCount() - 1; ++i) types.push_back(labels[i]);
  for (const char* type : {"Item", "Items", "Holder", "Integer", "String"}) EXPECT_GE(IndexOf(types, type), 0) << type;
  EXPECT_LT(IndexOf(types, "Item"), IndexOf(types, "Holder")) << "the palette's order";
  QTreeWidgetItem* attached = root->child(root->childCount() - 1);
  EXPECT_NE(attached->text(0).toStdString().find("library"), std::string::npos) << attached->text(0).toStdString();
  EXPECT_TRUE(dynamic_cast<COvRootNode*>(NodeOf(attached)));
  Expand(attached);
  EXPECT_GE(IndexOf(Labels(attached), "Shared"), 0);

  // The menus: the top root 7 items, the attached library's root 6, a type 4, a property none.
  COvNodeWnd* tree = browser->TreePane();
  const MenuModel top = tree->MenuFor(root);
  ASSERT_EQ(top.size(), 7u);
  EXPECT_EQ(MenuTexts(top),
            (std::vector<std::string>{"Add Property...", "Edit ...", "Create Derived Type...", "Rename...",
                                      "Attach Library...", "Resources...", "Disable Expand All"}));
  EXPECT_EQ(top.front().id, kFirstMenuId);
  EXPECT_EQ(top.back().id, kFirstMenuId + 6);
  EXPECT_EQ(tree->MenuFor(attached).size(), 6u);
  EXPECT_EQ(tree->MenuFor(TypeChild(root, "Holder")).size(), 4u);
  for (const char* plain : {"Caption", "Main", "List"}) EXPECT_TRUE(tree->MenuFor(ChildNamed(root, plain)).empty());
  EXPECT_EQ(tree->RunMenuCommand(root, kFirstMenuId + 6), 1);
  EXPECT_EQ(MenuTexts(tree->MenuFor(root)).back(), "Enable Expand All");
  EXPECT_EQ(tree->RunMenuCommand(root, kFirstMenuId), 1) << "Add Property... counts as handled";
}

TEST_F(Browser, CollapseDropsTheChildrenAndExpandListsThemAgain) {
  COvBrowserWnd* browser = Open(doc.Get());
  ASSERT_NE(browser, nullptr);
  QTreeWidgetItem* root = RootItem(browser);
  Expand(root);
  const std::vector<std::string> first = Labels(root);
  QTreeWidgetItem* list = ChildNamed(root, "List");
  ASSERT_NE(list, nullptr);
  Expand(list);
  EXPECT_EQ(Labels(list), (std::vector<std::string>{"List(1)", "List(2)", "List(3)"}));
  EXPECT_EQ(NodeOf(list->child(0))->Kind(), kNodeElement);
  root->setExpanded(false);
  EXPECT_EQ(Labels(root), std::vector<std::string>{"Dummy"});
  Expand(root);
  EXPECT_EQ(Labels(root), first);
  // The object property expands to its object-valued and array-valued properties only.
  QTreeWidgetItem* main = ChildNamed(root, "Main");
  Expand(main);
  EXPECT_EQ(Labels(main), (std::vector<std::string>{"Child", "Parts"}));
  // An empty array of objects still offers to expand, and expands to nothing.
  QTreeWidgetItem* parts = ChildNamed(main, "Parts");
  EXPECT_EQ(Labels(parts), std::vector<std::string>{"Dummy"});
  Expand(parts);
  EXPECT_TRUE(Labels(parts).empty());
  // A plain property has nothing to expand.
  EXPECT_EQ(ChildNamed(root, "Caption")->childCount(), 0);
}

TEST_F(Browser, TypesAddedWhileExpandedAreInsertedAndTheSheetsTypesShowAtTheNextExpansion) {
  COvBrowserWnd* browser = Open(doc.Get());
  ASSERT_NE(browser, nullptr);
  QTreeWidgetItem* root = RootItem(browser);
  Expand(root);
  // A type added to the expanded root's palette comes in after the existing types, and the
  // root's property of its name after the existing properties.
  AddObjectType("Later");
  std::vector<std::string> labels = Labels(root);
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(labels.back(), "Later");
  EXPECT_EQ(NodeOf(root->child(root->childCount() - 1))->Kind(), kNodeType);
  EXPECT_EQ(IndexOf(labels, "Later"), IndexOf(labels, "List") + 1);
  EXPECT_EQ(NodeOf(root->child(IndexOf(labels, "Later")))->Kind(), kNodeObject);
  // A property added to the expanded root comes in after the properties, before the types.
  auto* folder = engine::AsTypeBase(doc.Get())->Folder();
  ASSERT_EQ(folder->AddProperty(nullptr, "Extra", Find("String").Get(), 0, 0), S_OK);
  labels = Labels(root);
  ASSERT_GE(IndexOf(labels, "Extra"), 0);
  EXPECT_EQ(IndexOf(labels, "Extra"), IndexOf(labels, "Later") + 1);
  EXPECT_EQ(NodeOf(root->child(IndexOf(labels, "Extra") + 1))->Kind(), kNodeType);
  EXPECT_EQ(browser->TreePane()->Tree()->currentItem(), root) << "the type's item is selected again";

  // A type added through the root's type sheet, while the root is collapsed, shows when it is
  // expanded again.
  root->setExpanded(false);
  drive::WhenModal([&](QWidget* sheet) {
    auto* bar = sheet->findChild<QTabBar*>("tabs");
    ASSERT_NE(bar, nullptr);
    for (int i = 0; i < bar->count(); ++i)
      if (bar->tabText(i) == "Types") bar->setCurrentIndex(i);
    QWidget* page = drive::Find(sheet, "id106");
    ASSERT_NE(page, nullptr);
    drive::Type(page, "id1068", "FromSheet");
    ASSERT_TRUE(drive::Choose(page, "id1070", "Object Type with Nesting"));
    drive::Click(page, "id1076");
    static_cast<QDialog*>(sheet)->accept();
  });
  EXPECT_EQ(EditType(doc.Get()), S_OK);
  ASSERT_NE(Find("FromSheet"), nullptr);
  EXPECT_EQ(Labels(root), std::vector<std::string>{"Dummy"});
  Expand(root);
  EXPECT_GE(IndexOf(Labels(root), "FromSheet"), 0);
}

// A nested type's derived type goes into the palette of the type's own document. A root type has no
// record, so no palette knows it and the engine refuses to derive from it: the browser asks with the
// root's own palette (never an attached library's) and the refusal comes back as the engine's
// message, for the document's root node and for its attached library's.
TEST_F(Browser, CreateDerivedTypeWritesIntoTheTypesOwnDocument) {
  {
    com::ComPtr<engine::FRootObjectType> library = NewDocument();
    AddObjectType("Shared", library->OwnPalette());
    ASSERT_EQ(library->SaveFile(File("library.dtl").c_str(), FALSE), S_OK);
    library->Close();
  }
  com::ComPtr<IFRoot> face;
  ASSERT_EQ(doc->QueryInterface(IID_IFRoot, reinterpret_cast<void**>(face.GetAddressOf())), S_OK);
  ASSERT_EQ(face->SetBaseRoot(File("library.dtl").c_str(), 0), S_OK);
  COvBrowserWnd* browser = Open(doc.Get());
  ASSERT_NE(browser, nullptr);
  QTreeWidgetItem* root = RootItem(browser);
  Expand(root);
  QTreeWidgetItem* holder = TypeChild(root, "Holder");
  ASSERT_NE(holder, nullptr);
  drive::WhenModal([&](QWidget* dialog) {
    EXPECT_EQ(dialog->objectName().toStdString(), "id140");
    drive::Type(dialog, "id1000", "HolderPlus");
    drive::Click(dialog, "id1");
  });
  EXPECT_EQ(browser->TreePane()->RunMenuCommand(holder, kFirstMenuId + 2), 1);
  EXPECT_NE(TypeChild(root, "HolderPlus"), nullptr) << "the palette's notification inserted it";

  sink.messages.clear();
  drive::WhenModal([&](QWidget* dialog) {
    drive::Type(dialog, "id1000", "FromRoot");
    drive::Click(dialog, "id1");
  });
  EXPECT_EQ(browser->TreePane()->RunMenuCommand(root, kFirstMenuId + 2), 1);
  EXPECT_EQ(sink.messages,
            std::vector<std::string>{"Error: Derived type does not have access to base type from specified palette\n"});
  // The attached library's palette got nothing.
  COvNode* attached = NodeOf(root->child(root->childCount() - 1));
  ASSERT_TRUE(dynamic_cast<COvRootNode*>(attached));
  com::ComPtr<IFTypePalette> libraryTypes = PaletteOf(attached->GetNodeType());
  ASSERT_TRUE(libraryTypes);
  com::ComPtr<IFTypeDescRecord> shared, stray;
  EXPECT_EQ(libraryTypes->FindType("Shared", &shared), S_OK);
  EXPECT_NE(libraryTypes->FindType("HolderPlus", &stray), S_OK);
  EXPECT_NE(libraryTypes->FindType("FromRoot", &stray), S_OK);
  // The attached library's own root node is refused the same way and its library gets nothing.
  sink.messages.clear();
  drive::WhenModal([&](QWidget* dialog) {
    drive::Type(dialog, "id1000", "FromLibrary");
    drive::Click(dialog, "id1");
  });
  EXPECT_EQ(browser->TreePane()->RunMenuCommand(root->child(root->childCount() - 1), kFirstMenuId + 2), 1);
  EXPECT_EQ(sink.messages,
            std::vector<std::string>{"Error: Derived type does not have access to base type from specified palette\n"});
  EXPECT_NE(libraryTypes->FindTypeDesc("FromLibrary", &stray), S_OK);
  EXPECT_EQ(Find("FromLibrary"), nullptr);
  delete browser;

  SaveText("derived.dtx");
  com::ComPtr<engine::FRootObjectType> again = Reopen("derived.dtx");
  ASSERT_TRUE(again);
  com::ComPtr<IFTypeDescRecord> plus = Find("HolderPlus", again.Get());
  ASSERT_NE(plus, nullptr);
  com::ComPtr<IFTypeDescRecord> base = Find("Holder", again.Get());
  ASSERT_NE(base, nullptr);
  EXPECT_TRUE(plus->GetType()->IsDerivedFrom(base->GetType()));
  EXPECT_EQ(Find("FromRoot", again.Get()), nullptr);
  again->Close();
}

// Without an attached library the root node's command still only gets the engine's refusal.
TEST_F(Browser, CreateDerivedTypeOnARootWithoutALibraryIsRefused) {
  COvBrowserWnd* browser = Open(doc.Get());
  ASSERT_NE(browser, nullptr);
  QTreeWidgetItem* root = RootItem(browser);
  drive::WhenModal([&](QWidget* dialog) {
    EXPECT_EQ(dialog->objectName().toStdString(), "id140");
    drive::Type(dialog, "id1000", "FromRoot");
    drive::Click(dialog, "id1");
  });
  sink.messages.clear();
  EXPECT_EQ(browser->TreePane()->RunMenuCommand(root, kFirstMenuId + 2), 1);
  EXPECT_EQ(sink.messages,
            std::vector<std::string>{"Error: Derived type does not have access to base type from specified palette\n"});
  EXPECT_EQ(Find("FromRoot"), nullptr);
  Expand(root);
  EXPECT_LT(IndexOf(Labels(root), "FromRoot"), 0);
  delete browser;
}

// Resource values in the list: a Resource String shows the string of its library, a Resource Picture
// its bitmap (from the libraries of platform/pe/tests/fixtures, in US English).
TEST_F(Browser, ResourceValuesShowTheirStringsAndPictures) {
  const std::string libraries = pe::testing::FixtureLibraries();
  ASSERT_FALSE(libraries.empty());
  const qm::testing::ScopedEnvironment lang("LANG", "en_US.UTF-8");
  const qm::testing::ScopedEnvironment noLcAll("LC_ALL", ""), noLcMessages("LC_MESSAGES", "");
  AddKind(33, "ResString");
  AddKind(34, "ResPicture");
  auto* folder = engine::AsTypeBase(static_cast<IFType*>(doc.Get()))->Folder();
  ASSERT_EQ(folder->AddProperty(nullptr, "Greeting", Find("ResString").Get(), 0, 0), S_OK);
  ASSERT_EQ(folder->AddProperty(nullptr, "Logo", Find("ResPicture").Get(), 0, 0), S_OK);
  ASSERT_EQ(folder->AddProperty(nullptr, "Missing", Find("ResPicture").Get(), 0, 0), S_OK);
  com::ComPtr<IFResourceDlls> dlls;
  ASSERT_EQ(doc->QueryInterface(IID_IFResourceDlls, reinterpret_cast<void**>(dlls.GetAddressOf())), S_OK);
  ASSERT_EQ(dlls->SetLocaleDll(0x409, text::utf8ToUtf16(libraries + "/locale.dll").c_str()), S_OK);
  OvStack stack{};
  const OvValue own = engine::AsTypeBase(static_cast<IFType*>(doc.Get()))->DefaultValueWord();
  ASSERT_EQ(ovobj::ovInitStack(&stack, doc.Get(), 1, own), S_OK);
  for (const auto& [name, reference] :
       {std::pair{"Greeting", 5u}, std::pair{"Logo", 100u}, std::pair{"Missing", 101u}}) {
    DWORD value = reference;
    IFPropertyDesc* property = folder->GetAt(folder->FindByName(name));
    ASSERT_EQ(property->SetValue(&stack, reinterpret_cast<OvValue>(&value), -1, 0, TRUE), S_OK) << name;
  }
  ovobj::ovClearStack(&stack);

  COvBrowserWnd* browser = Open(doc.Get());
  ASSERT_NE(browser, nullptr);
  COvRightVw* list = browser->ListPane();
  const std::vector<std::string> names = Column(list, 0);
  ASSERT_GE(IndexOf(names, "Greeting"), 0);
  EXPECT_EQ(Column(list, 1)[IndexOf(names, "Greeting")], "Grüße, € and 日本");
  QTreeWidgetItem* logo = list->topLevelItem(IndexOf(names, "Logo"));
  ASSERT_NE(logo, nullptr);
  ASSERT_FALSE(logo->icon(1).isNull()) << "the picture shows in the value cell";
  EXPECT_EQ(logo->icon(1).availableSizes(), QList<QSize>{QSize(32, 16)}) << "logo.bmp is 32 x 16 pixels";
  EXPECT_TRUE(list->topLevelItem(IndexOf(names, "Missing"))->icon(1).isNull()) << "no bitmap 101";
  delete browser;
}

// A 24-bit bottom-up .bmp file of `width` x `height` pixels, all of one dark colour.
std::string BmpFile(int width, int height) {
  const int row = (width * 3 + 3) / 4 * 4;
  const std::uint32_t size = 54 + static_cast<std::uint32_t>(row * height);
  std::string bytes;
  auto u16 = [&](std::uint32_t v) {
    bytes += static_cast<char>(v & 0xFF), bytes += static_cast<char>((v >> 8) & 0xFF);
  };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  bytes += "BM";
  u32(size), u32(0), u32(54);
  u32(40), u32(static_cast<std::uint32_t>(width)), u32(static_cast<std::uint32_t>(height)), u16(1), u16(24);
  u32(0), u32(static_cast<std::uint32_t>(row * height)), u32(2835), u32(2835), u32(0), u32(0);
  bytes.append(static_cast<std::size_t>(row * height), '\x20');
  return bytes;
}

// A bitmap of 400:1 still shows in its value cell: fitted into the icon size as it is, it would be a
// fraction of a pixel high. The library is built with windres and the mingw linker, as the fixtures are.
TEST_F(Browser, AVeryWideBitmapStillShowsInItsValueCell) {
  const qm::testing::TempFolder folder("qm-wide-bitmap");
  std::ofstream(folder.file("wide.bmp"), std::ios::binary) << BmpFile(4000, 10);
  std::ofstream(folder.file("wide.rc")) << "LANGUAGE 0x09, 0x01\n300 BITMAP \"wide.bmp\"\n";
  int status = -1;
  const std::string output =
      pe::testing::RunCommand("cd " + pe::testing::ShellQuote(folder.path()) +
                                  " && x86_64-w64-mingw32-windres --preprocessor=cpp -O coff -o wide.o wide.rc"
                                  " && x86_64-w64-mingw32-ld --dll -e 0 -o wide.dll wide.o 2>&1",
                              &status);
  ASSERT_EQ(status, 0) << output;
  const qm::testing::ScopedEnvironment lang("LANG", "en_US.UTF-8");
  const qm::testing::ScopedEnvironment noLcAll("LC_ALL", ""), noLcMessages("LC_MESSAGES", "");
  AddKind(34, "ResPicture");
  auto* properties = engine::AsTypeBase(static_cast<IFType*>(doc.Get()))->Folder();
  ASSERT_EQ(properties->AddProperty(nullptr, "Strip", Find("ResPicture").Get(), 0, 0), S_OK);
  com::ComPtr<IFResourceDlls> dlls;
  ASSERT_EQ(doc->QueryInterface(IID_IFResourceDlls, reinterpret_cast<void**>(dlls.GetAddressOf())), S_OK);
  ASSERT_EQ(dlls->SetLocaleDll(0x409, text::utf8ToUtf16(folder.file("wide.dll")).c_str()), S_OK);
  OvStack stack{};
  ASSERT_EQ(
      ovobj::ovInitStack(&stack, doc.Get(), 1, engine::AsTypeBase(static_cast<IFType*>(doc.Get()))->DefaultValueWord()),
      S_OK);
  DWORD value = 300;
  ASSERT_EQ(properties->GetAt(properties->FindByName("Strip"))
                ->SetValue(&stack, reinterpret_cast<OvValue>(&value), -1, 0, TRUE),
            S_OK);
  ovobj::ovClearStack(&stack);

  COvBrowserWnd* browser = Open(doc.Get());
  ASSERT_NE(browser, nullptr);
  COvRightVw* list = browser->ListPane();
  QTreeWidgetItem* strip = list->topLevelItem(IndexOf(Column(list, 0), "Strip"));
  ASSERT_NE(strip, nullptr);
  const int side =
      list->iconSize().isValid() ? list->iconSize().height() : list->style()->pixelMetric(QStyle::PM_SmallIconSize);
  const QPixmap shown = strip->icon(1).pixmap(QSize(side, side));
  ASSERT_FALSE(shown.isNull()) << "the cell shows the picture at " << side << " pixels";
  EXPECT_EQ(shown.width(), side);
  EXPECT_GE(shown.height(), std::max(1, side / 4)) << "a strip, not a line of a fraction of a pixel";
  // The strip is the bitmap's colour (0x20 in each channel), not a transparent nothing.
  const QImage pixels = shown.toImage();
  EXPECT_EQ(qRed(pixels.pixel(side / 2, shown.height() / 2)), 0x20);
  EXPECT_EQ(qAlpha(pixels.pixel(side / 2, shown.height() / 2)), 0xFF);
  delete browser;
}

TEST_F(Browser, TheListShowsPropertiesAndElementsAndADoubleClickOpensTheChild) {
  COvBrowserWnd* browser = Open(doc.Get());
  ASSERT_NE(browser, nullptr);
  COvRightVw* list = browser->ListPane();
  QTreeWidgetItem* root = RootItem(browser);
  // The root is selected at start and the list shows its properties in four columns.
  EXPECT_EQ(browser->TreePane()->Tree()->currentItem(), root);
  ASSERT_EQ(list->columnCount(), 4);
  EXPECT_EQ(list->headerItem()->text(0).toStdString(), " Name");
  EXPECT_EQ(list->headerItem()->text(1).toStdString(), " Value");
  EXPECT_EQ(list->headerItem()->text(2).toStdString(), "Type");
  EXPECT_EQ(list->headerItem()->text(3).toStdString(), "Flags");
  const std::vector<std::string> names = Column(list, 0);
  const int main = IndexOf(names, "Main");
  ASSERT_GE(main, 0);
  EXPECT_EQ(Column(list, 2)[main], "Holder");
  EXPECT_EQ(Column(list, 2)[IndexOf(names, "Size")], "Integer");

  // A double-click on the List row's label selects the tree's List child and shows its elements.
  QTreeWidgetItem* row = list->topLevelItem(IndexOf(names, "List"));
  const QRect cell = list->visualItemRect(row);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, QPoint(10, cell.center().y()));
  QTreeWidgetItem* selected = browser->TreePane()->Tree()->currentItem();
  ASSERT_NE(selected, nullptr);
  EXPECT_EQ(selected->text(0).toStdString(), "List");
  EXPECT_EQ(selected->parent(), root);
  EXPECT_TRUE(root->isExpanded());
  ASSERT_EQ(list->columnCount(), 1);
  EXPECT_EQ(list->headerItem()->text(0).toStdString(), "Elements");
  EXPECT_EQ(list->topLevelItemCount(), 3);

  // A double-click on a plain row does nothing.
  browser->TreePane()->Tree()->setCurrentItem(root);
  const int caption = IndexOf(Column(list, 0), "Caption");
  ASSERT_GE(caption, 0);
  const QRect plain = list->visualItemRect(list->topLevelItem(caption));
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, QPoint(10, plain.center().y()));
  EXPECT_EQ(browser->TreePane()->Tree()->currentItem(), root);

  // Holder's rows: string, object, integer, array; the array is the second object or array row.
  QTreeWidgetItem* mainItem = ChildNamed(root, "Main");
  browser->TreePane()->Tree()->setCurrentItem(mainItem);
  ASSERT_EQ(Column(list, 0), (std::vector<std::string>{"Title", "Child", "Size", "Parts"}));
  const int positions[] = {0, 1, 0, 2};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(list->OpenPositionOf(list->topLevelItem(i)), positions[i]) << i;
  COvNode* child = browser->TreePane()->OnOpenChild(2);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->GetLabel(), "Parts");
  EXPECT_EQ(child->Kind(), kNodeArray);
  EXPECT_EQ(browser->TreePane()->Tree()->currentItem()->parent(), mainItem);
  browser->TreePane()->Tree()->setCurrentItem(mainItem);
  EXPECT_EQ(browser->TreePane()->OnOpenChild(3), nullptr) << "past the object and array children";
  EXPECT_EQ(browser->TreePane()->Tree()->currentItem(), mainItem);
}

// An edit through a node's menu (the type sheet of "Edit ...") changes the values the list pane shows:
// the pane reads them again when the command returns, without a new selection or expansion.
TEST_F(Browser, TheListShowsTheValuesTheTypeSheetChanged) {
  COvBrowserWnd* browser = Open(doc.Get());
  ASSERT_NE(browser, nullptr);
  COvRightVw* list = browser->ListPane();
  QTreeWidgetItem* root = RootItem(browser);
  ASSERT_EQ(browser->TreePane()->Tree()->currentItem(), root);
  const int caption = IndexOf(Column(list, 0), "Caption");
  ASSERT_GE(caption, 0);
  EXPECT_NE(Column(list, 1)[caption], "Changed in the sheet");
  bool played = false;
  drive::WhenModal([&](QWidget* sheet) {
    played = true;
    // What the sheet's Properties page writes, through the root's own automation object.
    engine::FRootObjectType* rootType = doc.Get();
    OvStack stack{};
    const OvValue own = engine::AsTypeBase(static_cast<IFType*>(rootType))->DefaultValueWord();
    ASSERT_EQ(ovobj::ovInitStack(&stack, rootType, 1, own), S_OK);
    OvStackItem self{nullptr, own, -1, 0, 1};
    com::ComPtr<IDispatch> disp;
    ASSERT_EQ(rootType->GetInstanceObject(&stack, &self, IID_IDispatch, reinterpret_cast<void**>(disp.GetAddressOf())),
              S_OK);
    const com::Variant text("Changed in the sheet");
    EXPECT_EQ(ovobj::ovSetProperty(disp.Get(), "Caption", *text.Get()), S_OK);
    disp.Reset();
    ovobj::ovClearStack(&stack);
    static_cast<QDialog*>(sheet)->accept();
  });
  EXPECT_EQ(browser->TreePane()->RunMenuCommand(root, kFirstMenuId + 1), 1);
  ASSERT_TRUE(played) << "Edit ... opened no sheet";
  const int after = IndexOf(Column(list, 0), "Caption");
  ASSERT_GE(after, 0);
  EXPECT_EQ(Column(list, 1)[after], "Changed in the sheet");
}

TEST_F(Browser, ASimpleValueTypeLeavesTheListEmptyAndStatusFollowsTheSelection) {
  std::vector<std::string> statuses;
  COvBrowserWnd* browser = Open(doc.Get());
  ASSERT_NE(browser, nullptr);
  browser->onStatus = [&](const std::string& text) { statuses.push_back(text); };
  QTreeWidgetItem* root = RootItem(browser);
  Expand(root);
  COvRightVw* list = browser->ListPane();
  ASSERT_GT(list->topLevelItemCount(), 0);
  // Integer is a simple value type: selecting its type node empties the list.
  browser->TreePane()->Tree()->setCurrentItem(TypeChild(root, "Integer"));
  EXPECT_EQ(list->topLevelItemCount(), 0);
  // An object property: the list shows Holder's properties, and the status its path.
  browser->TreePane()->Tree()->setCurrentItem(ChildNamed(root, "Main"));
  EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"Title", "Child", "Size", "Parts"}));
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), "Main");
  // A row: the node's path, ".", the row's name.
  list->setCurrentItem(list->topLevelItem(1));
  EXPECT_EQ(statuses.back(), "Main.Child");
  EXPECT_EQ(browser->StatusText(), "Main.Child");
}

TEST_F(Browser, TheSplitterStartsAtAThirdAndKeepsItsPlaceOnResize) {
  COvBrowserWnd* browser = Open(doc.Get(), 300, 200);
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser->SplitPosition(), 100);
  EXPECT_EQ(browser->Splitter()->geometry(), QRect(97, 0, 6, 200));
  EXPECT_EQ(browser->TreePane()->geometry(), QRect(0, 0, 97, 200));
  EXPECT_EQ(browser->ListPane()->geometry(), QRect(103, 0, 197, 200));
  EXPECT_EQ(browser->objectName().toStdString(), "id1000");
  EXPECT_EQ(browser->ListPane()->objectName().toStdString(), "id200");
  EXPECT_EQ(browser->TreePane()->Tree()->objectName().toStdString(), "id100");
  browser->resize(500, 250);
  EXPECT_EQ(browser->Splitter()->geometry(), QRect(97, 0, 6, 250));
  EXPECT_EQ(browser->ListPane()->geometry(), QRect(103, 0, 397, 250));
  // A drag moves the split; the panes follow on release.
  QTest::mousePress(browser->Splitter(), Qt::LeftButton, {}, QPoint(3, 10));
  QTest::mouseRelease(browser->Splitter(), Qt::LeftButton, {}, QPoint(53, 10));
  EXPECT_EQ(browser->SplitPosition(), 150);
  EXPECT_EQ(browser->TreePane()->geometry(), QRect(0, 0, 147, 250));
}

TEST_F(Browser, TheEntryPointsRefuseMissingObjects) {
  const OvRect rect{0, 0, 100, 100};
  EXPECT_EQ(ovCreateBrowser(nullptr, nullptr, HandleOf(parent_.get()), &rect, ""), 0u);
  EXPECT_EQ(ovCreateMasterBrowser(nullptr, HandleOf(parent_.get()), &rect, 0, 0), 0u);
  // A nested type's browser starts at that type.
  const OvWindow made = ovCreateMasterBrowser(Find("Holder")->GetType(), HandleOf(parent_.get()), &rect, 0, 0);
  auto* browser = dynamic_cast<COvBrowserWnd*>(WindowOf(made));
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(RootItem(browser)->text(0).toStdString(), "Holder");
  delete browser;
}

// The title's cut is clamped to the text: a path shorter than the title gives an empty status.
TEST(BrowserStatus, TheTitleAndItsSeparatorAreCutFromThePath) {
  struct Case {
    const char* title;
    const char* path;
    const char* status;
  } cases[] = {{"Lib", "Lib.Types", "Types"}, {"", "Lib.Types", "Lib.Types"}, {"LongTitle", "Ab", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(BrowserStatusText(c.title, c.path, false), c.status);
  }
  EXPECT_EQ(BrowserStatusText("Lib", "Lib.Types", true), "Lib.Types") << "an array browser shows the whole path";
}

// ---- The host program ------------------------------------------------------------------------------------------

class BrowserHostTest : public Browser {
 protected:
  // A property added to the open document's root, as an edit in the browser adds one.
  void ChangeDocument(BrowserHost& host, const char* name) {
    engine::FRootObjectType* root = engine::AsRoot(host.Document());
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(
        engine::AsTypeBase(host.Document())->Folder()->AddProperty(nullptr, name, Find("String", root).Get(), 0, 0),
        S_OK);
  }
  // Whether the document in the file declares the property on its root (the file must not be open).
  bool FileHasProperty(const std::string& file, const char* name) {
    com::ComPtr<IFType> type;
    if (FAILED(ovobj::ovOpenRoot(file.c_str(), IID_IFType, reinterpret_cast<void**>(type.GetAddressOf()))) || !type)
      return false;
    IFPropertyDesc* found = nullptr;
    const bool has = type->FindProperty(&found, name) == S_OK && found;
    if (found) found->Release();
    type->Close();
    return has;
  }
  ui::ScopedScriptedUi ui_;
};

TEST_F(BrowserHostTest, TheFileMenuSavesAndAsksBeforeDroppingChanges) {
  const std::string file = File("edited.dtl");
  ASSERT_EQ(doc->SaveFile(file.c_str(), FALSE), S_OK);
  BrowserHost host;
  std::vector<std::string> commands;
  for (QAction* action : host.findChild<QMenu*>("fileMenu")->actions())
    if (!action->isSeparator())
      commands.push_back(action->text().toStdString() + " " + action->shortcut().toString().toStdString());
  EXPECT_EQ(commands, (std::vector<std::string>{"&Open... Ctrl+O", "&Save Ctrl+S", "Save &As... Ctrl+Shift+S",
                                                "&Close Ctrl+W", "E&xit Ctrl+Q"}));
  ASSERT_TRUE(host.Open(file));
  EXPECT_EQ(host.windowTitle().toStdString(), "Object Browser - " + file);
  EXPECT_FALSE(host.IsModified());
  EXPECT_TRUE(host.CloseCommand()) << "an unchanged document closes without a question";
  EXPECT_TRUE(ui_->CallsOf(ui::UiCallKind::MessageBox).empty());

  // Changed: Cancel keeps it open, No drops the change.
  ASSERT_TRUE(host.Open(file));
  ChangeDocument(host, "Dropped");
  ASSERT_TRUE(host.IsModified());
  ui_->messageAnswers = {ui::kIdCancel, ui::kIdNo};
  EXPECT_FALSE(host.CloseCommand());
  EXPECT_NE(host.Document(), nullptr);
  const auto asked = ui_->CallsOf(ui::UiCallKind::MessageBox);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].message.text, "Save changes to " + file + "?");
  EXPECT_EQ(asked[0].message.buttons, ui::Buttons::YesNoCancel);
  EXPECT_TRUE(host.CloseCommand());
  EXPECT_EQ(host.Document(), nullptr);
  EXPECT_FALSE(FileHasProperty(file, "Dropped"));

  // Yes saves before closing; Save As writes the other file and takes its name.
  ASSERT_TRUE(host.Open(file));
  ChangeDocument(host, "Kept");
  ui_->messageAnswers = {ui::kIdYes};
  EXPECT_TRUE(host.CloseCommand());
  EXPECT_TRUE(FileHasProperty(file, "Kept"));
  ASSERT_TRUE(host.Open(file));
  ChangeDocument(host, "Copied");
  const std::string copy = File("copy.dtl");
  ui_->fileAnswers = {copy};
  EXPECT_TRUE(host.SaveAsCommand());
  EXPECT_FALSE(host.IsModified());
  EXPECT_EQ(host.windowTitle().toStdString(), "Object Browser - " + copy);
  host.CloseDocument();
  EXPECT_TRUE(FileHasProperty(copy, "Copied"));
  EXPECT_FALSE(FileHasProperty(file, "Copied"));
}

TEST_F(BrowserHostTest, XvfbTheHostShowsASavedDocumentWithIconsSplitterListAndStatus) {
  ASSERT_EQ(doc->SaveFile(File("shown.dtl").c_str(), FALSE), S_OK);
  BrowserHost host;
  host.resize(900, 600);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  ASSERT_TRUE(host.Open(File("shown.dtl")));
  COvBrowserWnd* browser = host.Browser();
  ASSERT_NE(browser, nullptr);
  QTreeWidgetItem* root = RootItem(browser);
  Expand(root);
  Expand(ChildNamed(root, "List"));
  EXPECT_FALSE(root->icon(0).isNull());
  const std::string before = host.StatusText();
  browser->TreePane()->Tree()->setCurrentItem(ChildNamed(ChildNamed(root, "List"), "List(2)"));
  EXPECT_EQ(host.StatusText(), "List.List(2)");
  EXPECT_NE(host.StatusText(), before);
  browser->ListPane()->setCurrentItem(browser->ListPane()->topLevelItem(0));
  EXPECT_EQ(host.StatusText(), "List.List(2).Name");
  QTest::qWait(200);
  EXPECT_FALSE(drive::SaveScreenshot(&host, "object_browser").empty());
  host.CloseDocument();

  // The program itself opens the same file and saves its own window.
  const std::string shot =
      (std::filesystem::path(QM_TEST_BINARY_DIR) / "screenshots" / "ovbrowse_program.png").string();
  std::filesystem::remove(shot);
  QProcess program;
  program.start(QString::fromStdString(std::string(QM_TEST_BINARY_DIR) + "/bin/ovbrowse"),
                {QString::fromStdString(File("shown.dtl")), "--screenshot", QString::fromStdString(shot)});
  ASSERT_TRUE(program.waitForFinished(60000));
  EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
  EXPECT_TRUE(std::filesystem::exists(shot));
}

}  // namespace
}  // namespace qm::objdb::views
