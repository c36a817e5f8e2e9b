// The type chooser: its entries (no window), and the widget with its two boxes (offscreen).
#include "objdb/views/windows/type_chooser.h"

#include "objdb/engine/internal/types/folders.h"
#include "objdb/engine/tests/model_fixture.h"
#include "platform/ui/qt/testing/modal_driver.h"

#include <QComboBox>

#include <gtest/gtest.h>

namespace qm::objdb::views {
namespace {

namespace drive = ui::testing;
using engine::testing::IntType;
using engine::testing::ModelTest;

// An enumerator over attached libraries.
class LibraryEnum final : public IFEnumItems {
 public:
  // The roots are kept as plain pointers without a reference, so whoever builds the enumerator
  // must keep them alive while it is in use. In EnumLibraries the attached_ list does that.
  explicit LibraryEnum(std::vector<IFRoot*> roots) : roots_(std::move(roots)) {}
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The count starts at 0, not 1, so the creator must call AddRef once before handing the object
  // out.
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The new count goes into a local because the member is gone after delete this.
    const ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }
  // Hands out one root per call however many are asked for, and never writes the fetched count, so
  // the caller must go by the result. Past the last root it answers S_FALSE and leaves out
  // untouched; otherwise the caller owns the added reference.
  HRESULT Next(ULONG, IUnknown** out, ULONG*) override {
    if (next_ >= roots_.size()) return S_FALSE;
    *out = roots_[next_++];
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT Reset() override { return E_NOTIMPL; }
  HRESULT Clone(IFEnumItems**) override { return E_NOTIMPL; }

 private:
  std::vector<IFRoot*> roots_;
  std::size_t next_ = 0;
  ULONG refs_ = 0;
};

// A library document's root: a name and the libraries attached to it.
class LibraryRoot : public engine::FObjectType {
 public:
  // The base gets a null root because this object is itself the root. face_ only stores the
  // pointer to the object under construction, which is fine before the rest is built; docId_
  // belongs to the base, so it is set in the body.
  LibraryRoot(DWORD docId, std::string name) : FObjectType(nullptr, 0), face_(this), name_(std::move(name)) {
    docId_ = docId;
  }
  HRESULT CreateOwnPalette() override { return CreateTypePalette(this, &ownPalette_, 0); }
  // Reads the palette CreateOwnPalette stored, so call it after Init has succeeded, as the library
  // test does.
  engine::FTypePalette* Palette() const { return engine::AsTypePalette(ownPalette_); }
  void Attach(LibraryRoot* library) { attached_.push_back(library); }
  // Releases the attachments (they may form a cycle).
  void Detach() { attached_.clear(); }

 protected:
  // IFRoot is answered by the embedded face, not by inheritance; any other interface goes to the
  // base. The reference is added to the whole object, since the face has no count of its own.
  HRESULT QueryFace(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IFRoot)) {
      AddRef();
      *out = static_cast<IFRoot*>(&face_);
      return S_OK;
    }
    return FObjectType::QueryFace(iid, out);
  }

 private:
  // Forwards the three IUnknown methods to its owner, so both share one identity and one lifetime:
  // a reference held on the face keeps the LibraryRoot alive.
  struct Face final : IFRoot {
    LibraryRoot* self;
    explicit Face(LibraryRoot* s) : self(s) {}
    HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
    ULONG AddRef() override { return self->AddRef(); }
    ULONG Release() override { return self->Release(); }
    HRESULT SetBaseRoot(const char*, DWORD) override { return E_NOTIMPL; }
    HRESULT GetDocumentName(std::string* name) override {
      *name = self->name_;
      return S_OK;
    }
    // Takes a snapshot: a library attached after the call does not show up in an enumerator
    // already handed out.
    HRESULT EnumLibraries(IUnknown** out) override {
      std::vector<IFRoot*> roots;
      for (auto& library : self->attached_) roots.push_back(&library->face_);
      auto* e = new LibraryEnum(std::move(roots));
      // Lifts the count from 0 to 1; this is the reference the caller releases.
      e->AddRef();
      *out = e;
      return S_OK;
    }
    HRESULT PostMessageText(const char*, DWORD) override { return S_OK; }
  };
  Face face_;
  std::string name_;
  // Counted references, so attachments in a ring keep each other alive until Detach clears them.
  std::vector<com::ComPtr<LibraryRoot>> attached_;
};

// An object type with a palette of nested types.
class NestingType : public engine::FObjectType {
 public:
  explicit NestingType(IFType* root) : FObjectType(root, 0) {}
  HRESULT CreateOwnPalette() override { return CreateTypePalette(this, &ownPalette_, 0); }
};

// Keeps the order of the entries, so comparing the result checks sorting as well as content.
std::vector<std::string> Texts(const std::vector<TypeEntry>& entries) {
  std::vector<std::string> texts;
  for (const TypeEntry& e : entries) texts.push_back(e.text);
  return texts;
}

class Chooser : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    integer = AddInt("Integer");
    text = AddString("string");
    shape = AddObject("Shape");
    // One Virtual and one Function type, so that a test can tell the optional skipping of the
    // first from the constant absence of the second.
    virt = AddInt("Path", OvTypeFlags::Virtual);
    function = AddInt("Run", OvTypeFlags::Function);
    // The type the chooser is opened on in most tests; being an object type, it would pass both
    // filters if it were not left out as the start.
    start = AddObject("Browser");
  }
  com::ComPtr<IFTypeDescRecord> integer, text, shape, virt, function, start;
};

TEST_F(Chooser, FiltersAndIntegerPreselected) {
  struct Case {
    const char* what;
    DWORD filter;
    bool skipVirtual;
    std::vector<std::string> expected;
    IFTypeDescRecord* selection;
  };
  // Sorted without regard to case; the start type and Function types never appear.
  const Case cases[] = {
      {"every type", kChooseEveryType, false, {"Integer", "Path", "Shape", "string"}, integer.Get()},
      {"skip virtual", kChooseEveryType, true, {"Integer", "Shape", "string"}, integer.Get()},
      {"object types", kChooseObjectTypes, false, {"Shape"}, nullptr},
  };
  for (const Case& c : cases) {
    IFTypeDescRecord* selection = nullptr;
    // Neither expected result is -2, so the check below also proves that the call wrote the index.
    int selected = -2;
    // A null selection asks for the default, which is Integer. The object filter leaves Integer
    // out, so there the selection stays null and the index is -1.
    auto entries = CollectLibraryTypes(start->GetType(), c.filter, c.skipVirtual, &selection, &selected);
    EXPECT_EQ(Texts(entries), c.expected) << c.what;
    EXPECT_EQ(selection, c.selection) << c.what;
    // Index 0 is right for both lists with Integer, because it sorts first in each.
    EXPECT_EQ(selected, c.selection ? 0 : -1) << c.what;
  }
  // A preset selection stays, and its entry is the selected one.
  IFTypeDescRecord* selection = shape.Get();
  int selected = -1;
  auto entries = CollectLibraryTypes(start->GetType(), kChooseEveryType, false, &selection, &selected);
  EXPECT_EQ(selection, shape.Get());
  // Integer is 0, Path is 1 and Shape is 2.
  EXPECT_EQ(selected, 2);
}

TEST_F(Chooser, NestedTypesShowTheirOwnersPath) {
  com::ComPtr<NestingType> outer(new NestingType(root.Get()));
  ASSERT_EQ(outer->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> outerRecord;
  ASSERT_EQ(Palette()->AddType(outer.Get(), "Holder", &outerRecord), S_OK);
  // Init must have made the nested palette before anything can be added to it.
  ASSERT_NE(outer->OwnPalette(), nullptr);
  // The lower-case name tests the sorting: without regard to case "inner" comes before "Integer",
  // while by character code it would come after "Shape".
  auto inner = AddObject("inner", FALSE, engine::AsTypePalette(outer->OwnPalette()));
  com::ComPtr<IntType> nested(new IntType(root.Get()));
  ASSERT_EQ(nested->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> nestedRecord;
  ASSERT_EQ(outer->OwnPalette()->AddType(nested.Get(), "Counter", &nestedRecord), S_OK);
  IFTypeDescRecord* selection = nullptr;
  // The start is now Holder, so Browser is listed and Holder is not, though the types nested in
  // Holder are. The null last argument shows that the index is optional.
  auto entries = CollectLibraryTypes(outer.Get(), kChooseEveryType, false, &selection, nullptr);
  // The nested ones with their owner's path, then the library's by name; the start type never.
  EXPECT_EQ(Texts(entries), (std::vector<std::string>{"Browser", "Counter ( \\Holder )", "inner ( \\Holder )",
                                                      "Integer", "Path", "Shape", "string"}));
}

TEST_F(Chooser, LibraryWalkEndsOnACycleAndListsEachNameOnce) {
  // The start type's document attaches "base.dtl", which attaches "common.dtl" and the start's own
  // document back (a cycle); "common.dtl" attaches "BASE.DTL", another library of the same name.
  com::ComPtr<LibraryRoot> mainDoc(new LibraryRoot(11, "main.dtl"));
  com::ComPtr<LibraryRoot> base(new LibraryRoot(12, "base.dtl"));
  com::ComPtr<LibraryRoot> common(new LibraryRoot(13, "common.dtl"));
  com::ComPtr<LibraryRoot> other(new LibraryRoot(14, "BASE.DTL"));
  for (auto* r : {mainDoc.Get(), base.Get(), common.Get(), other.Get()}) ASSERT_EQ(r->Init(), S_OK);
  mainDoc->Attach(base.Get());
  base->Attach(common.Get());
  base->Attach(mainDoc.Get());
  common->Attach(other.Get());
  // A second ring, base to common and back, that does not pass through the start's document. A
  // walk that only watched for its starting point would never end here.
  common->Attach(base.Get());
  // The browser type is rooted in mainDoc, which is how FindLibraryRoot gets from the type to its
  // document.
  com::ComPtr<engine::FObjectType> browser(new engine::FObjectType(mainDoc.Get(), 0));
  ASSERT_EQ(browser->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> record;
  ASSERT_EQ(mainDoc->Palette()->AddType(browser.Get(), "Browser", &record), S_OK);

  EXPECT_EQ(FindLibraryRoot(browser.Get()).Get(), static_cast<IFType*>(mainDoc.Get()));
  // Out of range for three entries, so the bound check below fails if the index is not written.
  std::size_t selected = 99;
  auto entries = CollectLibraries(browser.Get(), &selected);
  std::vector<std::string> texts;
  for (auto& e : entries) texts.push_back(e.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"base.dtl", "common.dtl", "main.dtl"}));
  ASSERT_LT(selected, entries.size());
  EXPECT_EQ(entries[selected].text, "main.dtl");
  // The entry of the start's own library carries the start type itself; the base.dtl entry carries
  // the library's root object.
  EXPECT_EQ(entries[selected].type, browser.Get());
  // Of the two libraries whose names differ only in case, the one reached first, base, is kept.
  EXPECT_EQ(entries[0].type, static_cast<IFType*>(base.Get()));

  // The rings must be broken before closing, or the counted attachments would keep the documents
  // alive after the local pointers are gone.
  for (auto* r : {mainDoc.Get(), base.Get(), common.Get(), other.Get()}) r->Detach();
  record.Reset();
  browser->Close();
  for (auto* r : {mainDoc.Get(), base.Get(), common.Get(), other.Get()}) r->Close();
}

TEST_F(Chooser, WidgetPreselectsAndKeepsTheSelectionAcrossLibraries) {
  CTypeChooserDlg chooser(start->GetType(), nullptr);
  // The boxes are filled before the default is chosen, since the default is picked from the listed
  // types.
  chooser.FillLibraries();
  chooser.SelectDefaultType();
  EXPECT_EQ(chooser.Selection(), integer.Get());
  // Control id1149 is the box of types and id1136 the box of libraries.
  EXPECT_EQ(drive::TextOf(&chooser, "id1149"), "Integer");
  EXPECT_EQ(drive::EntriesOf(&chooser, "id1136"), std::vector<std::string>{"Untitled"});
  ASSERT_TRUE(drive::Choose(&chooser, "id1149", "Shape"));
  EXPECT_EQ(chooser.Selection(), shape.Get());
  // Choosing the library again lists its types; the selection stays until a type is picked.
  ASSERT_TRUE(drive::Choose(&chooser, "id1136", "Untitled"));
  EXPECT_EQ(chooser.Selection(), shape.Get());
  EXPECT_EQ(drive::TextOf(&chooser, "id1149"), "Shape");
  chooser.EnableChooser(false);
  EXPECT_FALSE(drive::IsEnabled(&chooser, "id1149"));
  EXPECT_FALSE(drive::IsEnabled(&chooser, "id1136"));
}

TEST_F(Chooser, WidgetWithoutIntegerTakesTheFirstEntry) {
  CTypeChooserDlg chooser(start->GetType(), nullptr);
  // Set before filling, so the first list already holds object types only. Browser is the start
  // type, which leaves Shape alone.
  chooser.SetFilter(kChooseObjectTypes);
  chooser.FillLibraries();
  chooser.SelectDefaultType();
  // CollectLibraryTypes gives no selection under this filter; the fallback to the first entry
  // comes from the widget.
  EXPECT_EQ(chooser.Selection(), shape.Get());
  EXPECT_EQ(drive::TextOf(&chooser, "id1149"), "Shape");
}

}  // namespace
}  // namespace qm::objdb::views
