// The array editor over a stand-in array object (the engine's array kinds come later): rows that keep
// their element index past an element that cannot be read, Remove acting on the element shown,
// refills only on notifications, "Set" changing only the four access bits, every value read given
// back, and the dialog driven as a user would (offscreen; the Xvfb test saves a screenshot).
#include "objdb/views/windows/array_editor.h"
#include "objdb/views/tests/editor_model.h"
#include "platform/ui/qt/testing/modal_driver.h"
#include "platform/ui/qt/testing/window_fit.h"
#include "platform/ui/scripted_ui_services.h"

#include <QItemSelectionModel>
#include <QtTest/QTest>

#include <QApplication>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <vector>

namespace qm::objdb::views {
namespace {

namespace drive = ui::testing;
using testing::EditorModel;

// Tests the array editor against a fake array whose state the tests can set and inspect directly.
// The fixture registers a value kind that hands this array out as the instance object of the
// property "List"; a test fills the array, then opens an ArrayEditModel or runs the whole dialog
// through EditArrayProperty. Changes made by the editor reach the array through its interface, and
// the array answers with the codes below through the advised sink, which is what makes the editor
// refill. Counters for references and values handed out show afterwards whether the editor gave
// everything back.
constexpr DWORD kElementAdded = 0x10000004;
constexpr DWORD kElementsRemoved = 0x10000008;
constexpr DWORD kFlagsChanged = 0x10000020;

// An array of 32-bit words: each element value is a pointer to its word (as Inline elements are).
// Indices in `unreadable` cannot be read. It tells its sink before (0) and after (1) each change.
class StandInArray final : public IFArray, public IFAdvise {
 public:
  // Both pointers are kept without a reference, so the element type and the descriptor must
  // outlive the array.
  StandInArray(IFType* elementType, IFPropertyDesc* elementDesc) : elementType_(elementType), desc_(elementDesc) {}
  void SetElementType(IFType* type) { elementType_ = type; }

  // ElementAt hands out addresses inside this vector, so a value read before an append or a
  // removal may dangle after it.
  std::vector<LONG> words;
  std::set<DWORD> unreadable;
  DWORD flags = 0xF;
  int handedOut = 0;  // values read and not given back
  IFAdviseSink* sink = nullptr;
  bool unadvised = false;
  bool wordsAreValues = false;  // elements are the words themselves (value numbers of a stored type)

  HRESULT QueryInterface(REFIID iid, void** out) override {
    // IUnknown is inherited through both interfaces; answering it through IFArray each time gives
    // the object one identity.
    if (IsEqualIID(iid, IID_IFArray) || IsEqualIID(iid, IID_IUnknown)) {
      *out = static_cast<IFArray*>(this);
    } else if (IsEqualIID(iid, IID_IFAdvise)) {
      *out = static_cast<IFAdvise*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  // Reaching 0 deletes nothing, because the fixture's unique_ptr owns the object. The count starts
  // at 1 for that owner, so a final 1 means that every reference taken was released.
  ULONG Release() override { return --refs_; }
  ULONG Refs() const { return refs_; }

  IFType* GetArrayType() override { return nullptr; }
  void* GetValueBlock() override { return nullptr; }
  HRESULT GetStack(OvStack*, OvStackItem*) override { return S_FALSE; }
  LONG ElementCount() override { return static_cast<LONG>(words.size()); }
  HRESULT ClearElements() override { return E_FAIL; }
  HRESULT ElementAt(LONG index, OvValue* out) override {
    // The test for a negative index comes first, as the cast to size_t would turn -1 into a huge
    // number. A refused read leaves the out value and the counter alone, so the caller owes no
    // release for it.
    if (index < 0 || static_cast<std::size_t>(index) >= words.size() || unreadable.count(static_cast<DWORD>(index)))
      return E_FAIL;
    ++handedOut;
    *out = wordsAreValues ? static_cast<OvValue>(static_cast<DWORD>(words[index]))
                          : reinterpret_cast<OvValue>(&words[index]);
    return S_OK;
  }
  HRESULT ReplaceElement(LONG, OvValue) override { return E_FAIL; }
  HRESULT AppendElement(OvValue value, LONG* index) override {
    // A refusal comes before the first notification, so the sink hears nothing of it: with flags
    // 0x3 bit 0x4 is missing and the append fails silently.
    if (!(flags & 0x4)) return E_FAIL;
    Tell(kElementAdded, 0);
    words.push_back(*reinterpret_cast<const LONG*>(value));
    Tell(kElementAdded, 1);
    // The new element is the last one, so its index is the new size less one; a caller that passes
    // null does not get it.
    if (index) *index = static_cast<LONG>(words.size() - 1);
    return S_OK;
  }
  HRESULT InsertElementsAt(LONG, const OvValue*, LONG) override { return E_FAIL; }
  HRESULT RemoveElementsAt(LONG index, LONG count) override {
    // The end of the range is exclusive: index 2 with count 1 in four words gives 3, which fits,
    // and erases just the third word.
    if (!(flags & 0x8) || index < 0 || static_cast<std::size_t>(index + count) > words.size()) return E_FAIL;
    Tell(kElementsRemoved, 0);
    words.erase(words.begin() + index, words.begin() + index + count);
    Tell(kElementsRemoved, 1);
    return S_OK;
  }
  HRESULT FindElement(LONG*, OvValue) override { return E_FAIL; }
  HRESULT ReleaseElementValue(OvValue) override {
    // Lowers what ElementAt raised; 0 at the end means that reads and releases balance.
    --handedOut;
    return S_OK;
  }
  HRESULT GetElementTypeObject(IFType** out) override {
    // The caller receives a reference of its own and has to release it.
    elementType_->AddRef();
    *out = elementType_;
    return S_OK;
  }
  HRESULT GetAccessFlags(LONG which, DWORD* out) override {
    // Only -1, which stands for the array as a whole here, has flags; a single element's index is
    // refused.
    if (which != -1) return E_NOTIMPL;
    *out = flags;
    return S_OK;
  }
  HRESULT SetAccessFlags(LONG which, DWORD value) override {
    if (which != -1) return E_NOTIMPL;
    // The word is stored unmasked, so a test can see whether the editor kept the bits above the
    // four it shows.
    flags = value;
    Tell(kFlagsChanged, 1);
    return S_OK;
  }
  HRESULT GetElementDesc(IFPropertyDesc** out) override {
    desc_->AddRef();
    *out = desc_;
    return S_OK;
  }
  HRESULT Reserved17(DWORD_PTR) override { return E_FAIL; }
  HRESULT Reserved18(DWORD_PTR) override { return E_FAIL; }

  HRESULT Advise(DWORD mask, IFAdviseSink* adviseSink, DWORD* cookie) override {
    EXPECT_EQ(mask, kArrayAdviseMask);
    // There is room for one sink, held without a reference; it must stay valid until Unadvise
    // clears it.
    sink = adviseSink;
    *cookie = 42;
    return S_OK;
  }
  HRESULT Unadvise(DWORD cookie) override {
    EXPECT_EQ(cookie, 42u);
    sink = nullptr;
    unadvised = true;
    return S_OK;
  }
  HRESULT EnableAdvise(DWORD) override { return S_OK; }
  HRESULT DisableAdvise(DWORD) override { return S_OK; }

 private:
  void Tell(DWORD code, DWORD after) {
    // Changes made before Advise or after Unadvise go unreported. The 42 is the cookie that Advise
    // gave out.
    if (sink) sink->OnNotify(code, after, 42, nullptr, 0);
  }
  IFType* elementType_;
  IFPropertyDesc* desc_;
  ULONG refs_ = 1;
};

// A value kind whose object is the stand-in array.
class StandInArrayType : public engine::testing::IntType {
 public:
  explicit StandInArrayType(IFType* root) : IntType(root) {}
  // Path and item are ignored, so every value of this kind leads to the same array. QueryInterface
  // adds the reference that the caller must release.
  HRESULT GetInstanceObject(OvStack*, OvStackItem*, REFIID iid, void** out) override {
    return array ? array->QueryInterface(iid, out) : E_FAIL;
  }
  StandInArray* array = nullptr;
};

class ArrayEditor : public EditorModel {
 protected:
  // The order matters: the base builds the root that the kind needs, the kind is initialised
  // before the palette takes it, and the property "List" needs the record that AddType returns.
  void SetUp() override {
    EditorModel::SetUp();
    kind = com::ComPtr<StandInArrayType>(new StandInArrayType(root.Get()));
    ASSERT_EQ(kind->Init(), S_OK);
    com::ComPtr<IFTypeDescRecord> record;
    ASSERT_EQ(Palette()->AddType(kind.Get(), "Words", &record), S_OK);
    ASSERT_EQ(AddProperty(templ.Get(), "List", record.Get()), S_OK);
    com::ComPtr<IFTypeDescRecord> integer;
    ASSERT_EQ(Palette()->FindType("Integer", &integer), S_OK);
    // The element descriptor: what names the element type.
    array = std::make_unique<StandInArray>(integer->GetType(), Prop("Count"));
    kind->array = array.get();
  }
  void TearDown() override {
    // The kind holds a bare pointer and may outlive the array, so the link is cut before the
    // document is taken down.
    kind->array = nullptr;
    EditorModel::TearDown();
  }
  static std::vector<std::string> Indexes(const ArrayEditModel& model) {
    std::vector<std::string> out;
    for (const ArrayRow& row : model.Rows()) out.push_back(row.index);
    return out;
  }

  com::ComPtr<StandInArrayType> kind;
  std::unique_ptr<StandInArray> array;
  ui::ScopedScriptedUi ui;
};

TEST(ArrayFlags, SetChangesOnlyTheFourAccessBits) {
  struct Case {
    DWORD stored;
    ArrayBoxes boxes;
    DWORD set;
  };
  // The boxes stand for bits 0x1, 0x2, 0x4 and 0x8 in that order. For 0xF0F3 with only the second
  // ticked, 0xF0F0 is kept and 0x2 added, which gives 0xF0F2.
  const Case cases[] = {
      {0xF, {false, true, true, true}, 0xE},          {0xF0F3, {false, true, false, false}, 0xF0F2},
      {0x0, {true, true, true, true}, 0xF},           {0xFFFFFFFF, {false, false, false, false}, 0xFFFFFFF0},
      {0x10005, {true, false, true, false}, 0x10005},
  };
  for (const Case& c : cases) EXPECT_EQ(ArrayFlagsFrom(c.stored, c.boxes), c.set) << std::hex << c.stored;
  // Reading ignores the higher bits: of 0x35 only the 5 counts, so the first and third boxes are
  // ticked.
  EXPECT_EQ(ArrayBoxesOf(0x35), (ArrayBoxes{true, false, true, false}));
}

TEST_F(ArrayEditor, RowsKeepTheirElementIndexAndRemoveActsOnTheElementShown) {
  array->words = {10, 11, 12, 13};
  array->unreadable = {0};
  ArrayEditModel model(Prop("List"), Prop("Count"), Path(), -1, 0);
  ASSERT_TRUE(model.Open());
  // The count is the array's own and includes the element that cannot be read, so it says 4 above
  // three rows.
  EXPECT_EQ(model.CountText(), "4");
  EXPECT_EQ(model.TypeName(), "Integer");
  EXPECT_EQ(Indexes(model), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(model.Rows()[1].value, "12");
  EXPECT_EQ(array->handedOut, 0) << "every element read is given back";
  // The row that shows index 2 is the second row.
  model.SelectRow(1);
  model.Remove();
  // Had the row number been taken for the index, 11 would be gone instead of 12.
  EXPECT_EQ(array->words, (std::vector<LONG>{10, 11, 13}));
  // The removal sends two notifications, one with 0 before the erase and one with 1 after it; a
  // refill on the first would still list the old words.
  EXPECT_EQ(model.Refills(), 1) << "refilled by the notification after the change only";
  EXPECT_EQ(model.SelectedRow(), -1);
  EXPECT_EQ(model.CountText(), "3");
  // Without a selection Remove does nothing.
  model.Remove();
  EXPECT_EQ(array->words.size(), 3u);
  EXPECT_EQ(model.Refills(), 1);
}

TEST_F(ArrayEditor, AddAppendsANewValueAndAnEmptyArrayShowsZero) {
  ArrayEditModel model(Prop("List"), Prop("Count"), Path(), -1, 0);
  ASSERT_TRUE(model.Open());
  EXPECT_EQ(model.CountText(), "0");
  EXPECT_TRUE(model.Rows().empty());
  model.Add();
  ASSERT_EQ(array->words.size(), 1u);
  EXPECT_EQ(model.CountText(), "1");
  EXPECT_EQ(Indexes(model), (std::vector<std::string>{"0"}));
  // Refused by the array: nothing changes and nothing is said.
  array->flags = 0x3;
  model.Add();
  EXPECT_EQ(array->words.size(), 1u);
  // Still the one refill of the first Add, as the refused one sent no notification.
  EXPECT_EQ(model.Refills(), 1);
}

TEST_F(ArrayEditor, SetChangesOnlyTheFourBitsAndTheBoxesFollowTheArray) {
  // Assigned directly, without a notification, so it has to happen before Open reads the flags.
  array->flags = 0xF0F3;
  ArrayEditModel model(Prop("List"), Prop("Count"), Path(), -1, 0);
  ASSERT_TRUE(model.Open());
  EXPECT_EQ(model.Boxes(), (ArrayBoxes{true, true, false, false}));
  model.SetFlags({false, true, false, false});
  EXPECT_EQ(array->flags, 0xF0F2u);
  EXPECT_EQ(model.Boxes(), (ArrayBoxes{false, true, false, false}));
}

TEST_F(ArrayEditor, AnElementTheTypeCannotFormatShowsItsWord) {
  // Value numbers of strings that do not exist.
  com::ComPtr<IFTypeDescRecord> text;
  ASSERT_EQ(Palette()->FindType("String", &text), S_OK);
  array->SetElementType(text->GetType());
  // The words must be handed out as they are here; as addresses they would not be the value
  // numbers that the String type looks up.
  array->wordsAreValues = true;
  array->words = {0xAB12, 0x7FFFFFFF};
  ArrayEditModel model(Prop("List"), Prop("Count"), Path(), -1, 0);
  ASSERT_TRUE(model.Open());
  ASSERT_EQ(model.Rows().size(), 2u);
  // The fallback text is the word in hexadecimal, padded to eight digits.
  EXPECT_EQ(model.Rows()[0].value, "0x0000AB12");
  EXPECT_EQ(model.Rows()[1].value, "0x7FFFFFFF");
}

TEST_F(ArrayEditor, AValueThatCannotBeReadClosesTheEditorWithAMessage) {
  ArrayEditModel model(Prop("Link"), Prop("Count"), Path(), -1, 0);
  EXPECT_FALSE(model.Open());
  const auto messages = Messages();
  // After the engine's own word on the path that leads nowhere.
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), kArrayValueErrorText);
}

TEST_F(ArrayEditor, TheDialogListsEditsAndLetsGoOfTheArray) {
  array->words = {5, 6, 7};
  array->unreadable = {0};
  const DWORD word = Path()->reserved1;
  // The checks inside the lambda run only if a dialog appears; without this flag the test would
  // pass when none did.
  bool driven = false;
  drive::WhenModal([&](QWidget* dialog) {
    driven = true;
    EXPECT_EQ(dialog->objectName().toStdString(), "id165");
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Edit Array Property");
    EXPECT_EQ(drive::TextOf(dialog, "id1140"), "3");
    EXPECT_EQ(drive::TextOf(dialog, "id1139"), "Integer");
    EXPECT_TRUE(drive::IsChecked(dialog, "id12016"));
    auto* list = dynamic_cast<CHitListCtrl*>(drive::Find(dialog, "id12006"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->model()->rowCount(), 2);
    EXPECT_EQ(list->model()->index(1, 0).data().toString().toStdString(), "2");
    EXPECT_EQ(list->model()->index(1, 1).data().toString().toStdString(), "7");
    // Element 0 has no row, so row 1 is element 2 with the value 7. Its removal leaves two
    // elements but a single row.
    list->SelectRow(1);
    drive::Click(dialog, "id12028");
    EXPECT_EQ(list->model()->rowCount(), 1);
    EXPECT_EQ(drive::TextOf(dialog, "id1140"), "2");
    // Unchecking Read and Set clears only that bit.
    drive::Click(dialog, "id12013");
    // The flags start at 0xF, so clearing the first box alone must store 0xE.
    drive::Click(dialog, "id12017");
    EXPECT_FALSE(drive::IsChecked(dialog, "id12013"));
    drive::Click(dialog, "id1");
  });
  // This call blocks until the lambda clicks the button that closes the dialog, which is why the
  // lambda is registered beforehand.
  EXPECT_EQ(EditArrayProperty(Prop("List"), Prop("Count"), Path(), -1, 0), 0u);
  EXPECT_TRUE(driven);
  EXPECT_EQ(array->words, (std::vector<LONG>{5, 6}));
  EXPECT_EQ(array->flags, 0xEu);
  EXPECT_TRUE(array->unadvised);
  EXPECT_EQ(array->Refs(), 1u) << "the editor keeps no reference";
  EXPECT_EQ(array->handedOut, 0);
  EXPECT_EQ(Path()->reserved1, word) << "the caller's path is left as it was";
}

// The list takes the room a larger window gives: the controls beside it keep to its right edge, those
// below to its bottom; smaller than it was made the window does not get.
TEST_F(ArrayEditor, TheListGrowsWithTheWindow) {
  array->words = {1, 2, 3};
  bool driven = false;
  drive::WhenModal([&](QWidget* dialog) {
    driven = true;
    QWidget* list = drive::Find(dialog, "id12006");
    QWidget* add = drive::Find(dialog, "id12011");
    QWidget* close = drive::Find(dialog, "id1");
    QWidget* size = drive::Find(dialog, "id1140");
    ASSERT_TRUE(list && add && close && size);
    const QSize least = dialog->size();
    const QRect listAt = list->geometry(), addAt = add->geometry(), closeAt = close->geometry();
    const QRect sizeAt = size->geometry();
    EXPECT_EQ(dialog->minimumSize(), least);
    EXPECT_GT(dialog->maximumWidth(), 4000) << "no largest size";

    dialog->resize(least + QSize(300, 200));
    // Lets pending resize and layout events run before the geometry is compared.
    QApplication::processEvents();
    EXPECT_EQ(dialog->size(), least + QSize(300, 200));
    // Only the right and bottom edges move, so the list itself grows by 300 x 200; the controls
    // around it are shifted and keep their size.
    EXPECT_EQ(list->geometry(), listAt.adjusted(0, 0, 300, 200));
    EXPECT_EQ(add->geometry(), addAt.translated(300, 0)) << "beside the list";
    EXPECT_EQ(close->geometry(), closeAt.translated(300, 200)) << "below and right of the list";
    EXPECT_EQ(size->geometry(), sizeAt.translated(300, 200)) << "under the list, at its right edge";
    EXPECT_EQ(drive::OverlappingControls(dialog), std::vector<std::string>{});
    EXPECT_EQ(drive::CutTexts(dialog), std::vector<std::string>{});

    // Far below the minimum size, so the window must stop there and every control return to its
    // first place.
    dialog->resize(40, 30);
    QApplication::processEvents();
    EXPECT_EQ(dialog->size(), least) << "the least size holds";
    EXPECT_EQ(list->geometry(), listAt);
    EXPECT_EQ(close->geometry(), closeAt);
    drive::Click(dialog, "id1");
  });
  EXPECT_EQ(EditArrayProperty(Prop("List"), Prop("Count"), Path(), -1, 0), 0u);
  EXPECT_TRUE(driven);
}

// On a virtual X server: the editor over an array with an unreadable element, as a PNG in the build
// tree.
TEST_F(ArrayEditor, XvfbScreenshotOfTheEditor) {
  if (!drive::OnXServer()) GTEST_SKIP() << "runs on the Xvfb runner";
  array->words = {1, 2, 3, 5, 8};
  array->unreadable = {1};
  std::string saved;
  drive::WhenModal([&](QWidget* dialog) {
    // With element 1 unreadable the rows show 0, 2, 3 and 4, so row 2 is element 3 with the value
    // 5.
    if (auto* list = dynamic_cast<CHitListCtrl*>(drive::Find(dialog, "id12006"))) list->SelectRow(2);
    // Gives the window time to paint before it is captured.
    QTest::qWait(200);
    saved = drive::SaveScreenshot(dialog, "array-editor");
    drive::Click(dialog, "id1");
  });
  EXPECT_EQ(EditArrayProperty(Prop("List"), Prop("Count"), Path(), -1, 0), 0u);
  // Stops here when nothing was saved, since file_size throws for a file that does not exist.
  ASSERT_FALSE(saved.empty());
  EXPECT_GT(std::filesystem::file_size(saved), 1000u);
}

}  // namespace
}  // namespace qm::objdb::views
