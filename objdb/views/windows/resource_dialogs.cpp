// The resource library list and the resource id editor.
#include "objdb/views/windows/resource_dialogs.h"

#include "objdb/helpers/ovobj.h"
#include "objdb/ids.h"
#include "objdb/views/windows/edit_sheets.h"
#include "platform/base/ascii.h"
#include "platform/base/utf8.h"
#include "platform/com/core/task_mem.h"
#include "platform/ui/ui_services.h"

#include <QComboBox>
#include <QCompleter>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>

#include <algorithm>

namespace qm::objdb::views {

namespace {

// OfferIds compares this with the kind of the property's type to choose between bitmap and string
// resources.
constexpr int kResourcePictureKind = 34;
// The completer's role holding the id alone (the list shows the id with its text).
constexpr int kIdRole = Qt::UserRole + 1;

// The names of a sorted combo box, in its order.
void FillSorted(QComboBox* box, std::vector<std::string> names) {
  // The names are sorted here and not by the box, so that LessNoCaseName sets the order. The
  // stable sort keeps names that compare equal in the order they came. Clearing and filling a box
  // changes its current index and sends signals, so a caller that does not want them must block
  // them.
  std::stable_sort(names.begin(), names.end(), LessNoCaseName);
  box->clear();
  for (const std::string& name : names) box->addItem(FromUtf8(name));
}

// The library prompt: resource libraries are data files.
std::optional<std::string> PromptLibrary() {
  ui::FilePrompt prompt;
  prompt.title = "Open";
  prompt.initialName = "*.dll";
  prompt.filters = {{"Resource Libraries (*.dll;*.so)", "*.dll;*.so"}, {"All Files (*.*)", "*.*"}};
  prompt.flags = ui::kOfnHideReadOnly | ui::kOfnFileMustExist;
  return ui::GetUiServices().PromptOpenFile(prompt);
}

}  // namespace

// ---- The list ------------------------------------------------------------------------------------

CResDllListDlg::CResDllListDlg(IFResourceDlls* dlls, QWidget* parent)
    : COvDialog(kResDllListTemplate, parent), dlls_(dlls) {
  // This reference is held by hand and given back in the destructor, so the library object
  // outlives the dialog. A null pointer is accepted, and the edit handlers then do nothing.
  if (dlls_) dlls_->AddRef();
  setWindowTitle("Resource Libraries");
  MakeControl<QGroupBox>(this, -1, "Locale Dlls", 5, 5, 202, 75);
  locales_ = new QComboBox(this);
  locales_->setObjectName("id1145");
  locales_->setGeometry(DialogRect(10, 16, 192, 12));
  MakeControl<QLabel>(this, -1, "Dll Name:", 10, 34, 40, 8);
  localeName_ = new QLineEdit(this);
  localeName_->setObjectName("id1143");
  localeName_->setGeometry(DialogRect(10, 44, 140, 12));
  auto* browseLocale = MakeControl<QPushButton>(this, 1142, "Browse...", 155, 43, 47, 14);
  auto* removeLocale = MakeControl<QPushButton>(this, 7, "Remove", 100, 61, 47, 14);
  auto* setLocale = MakeControl<QPushButton>(this, 4, "Set", 155, 61, 47, 14);
  MakeControl<QGroupBox>(this, -1, "Common Dlls", 5, 85, 202, 75);
  common_ = new QComboBox(this);
  common_->setObjectName("id1136");
  common_->setGeometry(DialogRect(10, 96, 192, 12));
  MakeControl<QLabel>(this, -1, "Dll Name:", 10, 114, 40, 8);
  commonName_ = new QLineEdit(this);
  commonName_->setObjectName("id1140");
  commonName_->setGeometry(DialogRect(10, 124, 140, 12));
  auto* browseCommon = MakeControl<QPushButton>(this, 1139, "Browse...", 155, 123, 47, 14);
  auto* change = MakeControl<QPushButton>(this, 6, "Change", 45, 141, 47, 14);
  auto* add = MakeControl<QPushButton>(this, 3, "Add", 100, 141, 47, 14);
  auto* removeCommon = MakeControl<QPushButton>(this, 5, "Remove", 155, 141, 47, 14);
  // Run as a modal dialog of its own, the list gets a Close button.
  auto* close = MakeControl<QPushButton>(this, kIdOk, "Close", 155, 164, 52, 14);
  Settle(DialogRect(0, 0, 212, 181).size());

  // The currentIndexChanged signal is also sent when code changes the index. For this reason the
  // fill methods and the edit handlers below block the boxes while they work.
  connect(locales_, &QComboBox::currentIndexChanged, this, [this] { OnLocaleSelected(); });
  connect(common_, &QComboBox::currentIndexChanged, this, [this] { OnCommonSelected(); });
  connect(browseLocale, &QPushButton::clicked, this, [this] { OnBrowse(localeName_); });
  connect(browseCommon, &QPushButton::clicked, this, [this] { OnBrowse(commonName_); });
  // These buttons change dlls_ at once. Close only ends the dialog, so there is no step that
  // collects the changes or takes them back.
  connect(setLocale, &QPushButton::clicked, this, [this] { OnSetLocale(); });
  connect(removeLocale, &QPushButton::clicked, this, [this] { OnRemoveLocale(); });
  connect(add, &QPushButton::clicked, this, [this] { OnAddCommon(); });
  connect(change, &QPushButton::clicked, this, [this] { OnChangeCommon(); });
  connect(removeCommon, &QPushButton::clicked, this, [this] { OnRemoveCommon(); });
  connect(close, &QPushButton::clicked, this, [this] { accept(); });
}

CResDllListDlg::~CResDllListDlg() {
  if (dlls_) dlls_->Release();
}

bool CResDllListDlg::OnInitDialog() {
  FillCommon();
  common_->setCurrentIndex(common_->count() ? 0 : -1);
  FillLocales();
  locales_->setCurrentIndex(locales_->count() ? 0 : -1);
  // The fills were blocked, and a filled box already stands at index 0, so setting 0 again sends
  // no signal. The two handlers are called directly to show the first names.
  OnLocaleSelected();
  OnCommonSelected();
  return true;
}

void CResDllListDlg::FillCommon() {
  // The block ends with this method, so a caller that sets the index afterwards and wants silence
  // needs a blocker of its own.
  QSignalBlocker quiet(common_);
  FillSorted(common_, CommonDllNames(dlls_));
}

void CResDllListDlg::FillLocales() {
  QSignalBlocker quiet(locales_);
  locales_->clear();
  // The language id is stored as the item's data. The other locale methods read it back with
  // currentData, so they do not depend on the shown text.
  for (const LocaleEntry& entry : LocaleEntries(dlls_)) locales_->addItem(FromUtf8(entry.text), entry.langId);
}

// Shows the library set for the chosen locale. A locale without one, a failed call or an empty
// list shows a single space.
void CResDllListDlg::OnLocaleSelected() {
  LPOLESTR found = nullptr;
  if (locales_->currentIndex() >= 0 && dlls_ &&
      SUCCEEDED(dlls_->GetLocaleDll(locales_->currentData().toUInt(), &found)) && found)
    localeName_->setText(FromUtf8(TakeLibraryName(found)));
  else
    localeName_->setText(" ");
}

void CResDllListDlg::OnCommonSelected() {
  commonName_->setText(common_->currentIndex() >= 0 ? common_->currentText() : QString(" "));
}

void CResDllListDlg::OnBrowse(QLineEdit* edit) {
  if (std::optional<std::string> path = PromptLibrary()) edit->setText(FromUtf8(*path));
}

// The position is taken before the refill, because clearing the box loses it, and set again
// afterwards. This relies on LocaleEntries giving the locales in the same order each time. The
// signal is blocked, so the name field keeps the text the user entered.
void CResDllListDlg::OnSetLocale() {
  const std::optional<std::string> name = LibraryName(ToUtf8(localeName_->text()));
  const int position = locales_->currentIndex();
  if (!name || position < 0 || !dlls_) return;
  dlls_->SetLocaleDll(locales_->currentData().toUInt(), text::utf8ToUtf16(*name).c_str());
  FillLocales();
  QSignalBlocker quiet(locales_);
  locales_->setCurrentIndex(position);
}

void CResDllListDlg::OnRemoveLocale() {
  const int position = locales_->currentIndex();
  if (position < 0 || !dlls_) return;
  // A null name removes the library of this locale, while the locale itself is selected again
  // below. With the signal blocked, OnLocaleSelected does not run, and the name field has to be
  // emptied by hand.
  dlls_->SetLocaleDll(locales_->currentData().toUInt(), nullptr);
  FillLocales();
  QSignalBlocker quiet(locales_);
  locales_->setCurrentIndex(position);
  localeName_->setText(" ");
}

void CResDllListDlg::OnAddCommon() {
  const std::optional<std::string> name = LibraryName(ToUtf8(commonName_->text()));
  if (!name || !dlls_) return;
  // A name the list has already is not added again.
  if (!CommonIdOf(dlls_, *name)) {
    DWORD id = 0;
    dlls_->AddCommonDll(text::utf8ToUtf16(*name).c_str(), &id);
  }
  FillCommon();
  QSignalBlocker quiet(common_);
  // Without the case-sensitive flag this search ignores case, so an entry already listed as
  // Tools.dll is found for tools.dll. It takes the first entry that starts with the name, and -1
  // clears the selection if there is none.
  common_->setCurrentIndex(common_->findText(FromUtf8(*name), Qt::MatchStartsWith));
}

// The selected entry tells which library to change, and the edit field holds its new name. The id
// must be looked up before the refill, while the old name is still selected.
void CResDllListDlg::OnChangeCommon() {
  const std::optional<std::string> name = LibraryName(ToUtf8(commonName_->text()));
  if (!name || common_->currentIndex() < 0 || !dlls_) return;
  const std::optional<DWORD> id = CommonIdOf(dlls_, ToUtf8(common_->currentText()));
  if (id) dlls_->SetCommonDll(*id, text::utf8ToUtf16(*name).c_str());
  FillCommon();
  QSignalBlocker quiet(common_);
  // The default search is exact and observes case, so the new entry is selected only if the list
  // shows the name just as it was entered.
  common_->setCurrentIndex(common_->findText(FromUtf8(*name)));
}

// Removes by setting a null name under the entry's id. Afterwards nothing is selected, since the
// old position would now belong to another library.
void CResDllListDlg::OnRemoveCommon() {
  if (common_->currentIndex() < 0 || !dlls_) return;
  if (const std::optional<DWORD> id = CommonIdOf(dlls_, ToUtf8(common_->currentText())))
    dlls_->SetCommonDll(*id, nullptr);
  FillCommon();
  QSignalBlocker quiet(common_);
  common_->setCurrentIndex(-1);
  commonName_->setText(" ");
}

// ---- The resource id editor ----------------------------------------------------------------------

CResourceIdDlg::CResourceIdDlg(OvStack* path, OvStackItem* item, QWidget* parent)
    : COvDialog(kResourceIdTemplate, parent), item_(item), property_(item ? item->object : nullptr) {
  setWindowTitle("Resource ID");
  // The dialog works on its own copy of the path. The havePath_ flag records whether the copy
  // succeeded: only then may OnOk store a value and the destructor clear the path. The item is not
  // copied and must outlive the dialog.
  havePath_ = path && SUCCEEDED(ovobj::ovCopyStack(path, &path_));
  MakeControl<QLabel>(this, -1, "Resource Id", 7, 9, 50, 8);
  id_ = new QLineEdit(this);
  id_->setObjectName("id1138");
  id_->setGeometry(DialogRect(60, 7, 80, 12));
  locale_ = MakeControl<QRadioButton>(this, 1134, "Locale Resource", 7, 27, 80, 10);
  commonButton_ = MakeControl<QRadioButton>(this, 1135, "Common Resource", 7, 42, 80, 10);
  // With auto-exclusion off, OnLocale and OnCommon have to set both buttons on each click.
  locale_->setAutoExclusive(false);
  commonButton_->setAutoExclusive(false);
  common_ = new QComboBox(this);
  common_->setObjectName("id1136");
  common_->setGeometry(DialogRect(90, 41, 145, 12));
  auto* addLibrary = MakeControl<QPushButton>(this, 1137, "Add Resource DLL...", 90, 58, 80, 14);
  auto* ok = MakeControl<QPushButton>(this, kIdOk, "OK", 130, 76, 50, 14);
  ok->setDefault(true);
  auto* cancel = MakeControl<QPushButton>(this, kIdCancel, "Cancel", 185, 76, 50, 14);
  FinishLayout(242, 95);
  // The ids the chosen library holds, offered as the user types or opens the list (Alt+Down).
  offered_ = new QStandardItemModel(this);
  auto* completer = new QCompleter(offered_, this);
  // The popup shows the display text, such as 12 - Open, but a chosen row puts only the text of
  // this role, 12, into the field, which is what OnOk can read.
  completer->setCompletionRole(kIdRole);
  // The popup lists all offered ids whatever has been typed so far, so the user can still see the
  // others.
  completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
  id_->setCompleter(completer);
  connect(locale_, &QRadioButton::clicked, this, [this] { OnLocale(); });
  connect(commonButton_, &QRadioButton::clicked, this, [this] { OnCommon(); });
  // Each library has its own ids, so a new choice rebuilds the offer. This also runs when
  // FillCommon changes the index, as that method does not block signals.
  connect(common_, &QComboBox::currentIndexChanged, this, [this] { OfferIds(); });
  connect(addLibrary, &QPushButton::clicked, this, [this] { OnAddLibrary(); });
  connect(ok, &QPushButton::clicked, this, [this] { OnOk(); });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

CResourceIdDlg::~CResourceIdDlg() {
  if (havePath_) ovobj::ovClearStack(&path_);
}

bool CResourceIdDlg::OnInitDialog() {
  dlls_ = ResourceDllsOf(property_);
  // An item without data is read as 0, so the dialog opens on a locale resource with id 0.
  const DWORD reference = item_ && item_->data ? *reinterpret_cast<const DWORD*>(item_->data) : 0;
  // The upper 16 bits hold the common library's id and the lower 16 the resource id; an upper half
  // of 0 means a locale resource. For example, 0x0003000C is resource 12 in library 3.
  const DWORD library = reference >> 16;
  locale_->setChecked(library == 0);
  commonButton_->setChecked(library != 0);
  common_->setEnabled(library != 0);
  id_->setText(QString::number(reference & 0xFFFF));
  // A reference to a common library opens with that library chosen, so OK alone keeps it.
  FillCommon(library);
  OfferIds();
  id_->setFocus();
  return true;
}

// Rebuilds the ids offered for the current choice. Library 0 asks for those of the locale library.
// In common mode a missing selection or a name without an id leaves the offer empty, so that
// locale ids are not shown by mistake.
void CResourceIdDlg::OfferIds() {
  offered_->clear();
  DWORD library = 0;
  if (commonButton_->isChecked()) {
    if (common_->currentIndex() < 0) return;
    library = CommonIdOf(dlls_.Get(), ToUtf8(common_->currentText())).value_or(0);
    if (!library) return;
  }
  IFType* type = property_ ? property_->GetType() : nullptr;
  CLSID clsid{};
  // Without a property, or when the class id cannot be read, this is false and strings are
  // offered.
  const bool picture = type && SUCCEEDED(type->GetClassID(&clsid)) && OvKindOf(clsid) == kResourcePictureKind;
  for (const OfferedId& offered : OfferedIds(dlls_.Get(), library, picture ? kBitmapResources : kStringResources)) {
    auto* row = new QStandardItem(offered.text.empty() ? QString::number(offered.id)
                                                       : QString::number(offered.id) + " - " + FromUtf8(offered.text));
    row->setData(QString::number(offered.id), kIdRole);
    // The model takes ownership of the row and deletes it when it is cleared.
    offered_->appendRow(row);
  }
}

// Fills the box and selects the library with the given id. The box holds sorted names only, so the
// id of each row is looked up by its name. An id of 0 skips the loop and leaves nothing selected.
void CResourceIdDlg::FillCommon(DWORD selectId) {
  FillSorted(common_, CommonDllNames(dlls_.Get()));
  int selected = -1;
  for (int i = 0; selectId && i < common_->count(); ++i)
    if (CommonIdOf(dlls_.Get(), ToUtf8(common_->itemText(i))) == std::optional<DWORD>(selectId)) selected = i;
  common_->setCurrentIndex(selected);
}

// The chosen library stays in the disabled box and is there again if the user switches back; OnOk
// ignores it while this button is checked.
void CResourceIdDlg::OnLocale() {
  locale_->setChecked(true);
  commonButton_->setChecked(false);
  common_->setEnabled(false);
  OfferIds();
}

void CResourceIdDlg::OnCommon() {
  commonButton_->setChecked(true);
  locale_->setChecked(false);
  common_->setEnabled(true);
  OfferIds();
}

// The library object also serves as a type, so its libraries are edited in the type sheet.
void CResourceIdDlg::OnAddLibrary() {
  if (!dlls_) return;
  com::ComPtr<IFType> type;
  if (SUCCEEDED(dlls_->QueryInterface(IID_IFType, reinterpret_cast<void**>(type.GetAddressOf()))) && type) {
    CTypeSheetDlg sheet(this, type.Get());
    sheet.DoModal();
  }
  // The sheet may change the libraries, so the list is filled again. The selection is kept by name
  // because positions can shift, and a name that is gone leaves nothing selected.
  const std::string chosen = common_->currentIndex() >= 0 ? ToUtf8(common_->currentText()) : std::string();
  FillCommon(0);
  if (!chosen.empty()) common_->setCurrentIndex(common_->findText(FromUtf8(chosen)));
}

// Puts the two halves of the reference together and stores it in the property. An empty field
// keeps the dialog open without a message, while a text that ResourceIdOf refuses gets the range
// message.
void CResourceIdDlg::OnOk() {
  const std::string text = ToUtf8(id_->text());
  if (text.empty()) return;
  const std::optional<WORD> id = ResourceIdOf(text);
  if (!id) {
    ShowStatus(kResourceIdRangeText);
    return;
  }
  DWORD library = 0;
  if (commonButton_->isChecked() && common_->currentIndex() >= 0)
    library = CommonIdOf(dlls_.Get(), ToUtf8(common_->currentText())).value_or(0);
  // The reverse of the split in OnInitDialog: library 3 and resource 12 give 3 * 65536 + 12 =
  // 196620. The id is a WORD and cannot reach into the library half.
  DWORD reference = (library << 16) | *id;
  // SetValue gets the address of the local reference. Without an item the element is -1 and the
  // value number 0.
  if (property_ && havePath_)
    property_->SetValue(&path_, reinterpret_cast<OvValue>(&reference), item_ ? item_->element : -1,
                        item_ ? item_->valueNo : 0, TRUE);
  accept();
}

// Returns S_OK after a cancel as well, so the result does not tell whether the value changed.
HRESULT EditResourceId(OvStack* path, OvStackItem* item) {
  CResourceIdDlg dialog(path, item);
  dialog.DoModal();
  return S_OK;
}

int EditResourceFileList(IFType* type) {
  CTypeSheetDlg sheet(nullptr, type);
  return sheet.DoModal();
}

// The changes have already been made in dlls when this returns; the result only tells how the
// dialog was closed.
int EditResourceDllList(IFResourceDlls* dlls, QWidget* parent) {
  CResDllListDlg dialog(dlls, parent);
  return dialog.DoModal();
}

}  // namespace qm::objdb::views
