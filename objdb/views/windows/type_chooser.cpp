// The type chooser.
#include "objdb/views/windows/type_chooser.h"

#include "objdb/engine_faces.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/views/windows/ov_dialog.h"
#include "platform/base/ascii.h"

#include <QComboBox>
#include <QLabel>

#include <algorithm>
#include <set>

namespace qm::objdb::views {

namespace {

// The identity of a COM object (its IUnknown), to tell libraries apart.
IUnknown* IdentityOf(IUnknown* object) {
  IUnknown* identity = nullptr;
  if (!object || FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)))) return object;
  identity->Release();
  return identity;
}

template <typename Entry>
void SortByText(std::vector<Entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return text::compareNoCase(a.text, b.text) < 0; });
}

void AddAttachedLibraries(IFType* object, std::vector<LibraryEntry>* entries, std::set<IUnknown*>* visited) {
  ComPtr<IFRoot> root;
  if (!object || FAILED(object->QueryInterface(IID_IFRoot, reinterpret_cast<void**>(root.GetAddressOf()))) || !root)
    return;
  ComPtr<IUnknown> enumerator;
  if (FAILED(root->EnumLibraries(&enumerator)) || !enumerator) return;
  auto* items = static_cast<IFEnumItems*>(enumerator.Get());
  IUnknown* item = nullptr;
  while (items->Next(1, &item, nullptr) == S_OK) {
    ComPtr<IUnknown> taken = ComPtr<IUnknown>::Adopt(item);
    ComPtr<IFType> library;
    ComPtr<IFRoot> libraryRoot;
    if (!item || FAILED(item->QueryInterface(IID_IFType, reinterpret_cast<void**>(library.GetAddressOf()))) ||
        FAILED(item->QueryInterface(IID_IFRoot, reinterpret_cast<void**>(libraryRoot.GetAddressOf()))))
      continue;
    // Each library is walked once: a cycle of attachments in a hand-edited file ends here.
    if (!visited->insert(IdentityOf(item)).second) continue;
    std::string name;
    libraryRoot->GetDocumentName(&name);
    const bool listed = std::any_of(entries->begin(), entries->end(),
                                    [&](const LibraryEntry& e) { return text::equalsNoCase(e.text, name); });
    if (!listed) entries->push_back({name, library.Get()});
    AddAttachedLibraries(library.Get(), entries, visited);
  }
}

}  // namespace

ComPtr<IFType> FindLibraryRoot(IFType* type) {
  if (!type) return {};
  DWORD id = 0;
  type->GetDocId(&id);
  IFType* current = type;
  for (IFType* next = current->GetRoot(); next; next = next->GetRoot()) {
    DWORD nextId = 0;
    if (FAILED(next->GetDocId(&nextId)) || nextId != id) break;
    current = next;
  }
  return ComPtr<IFType>(current);
}

std::vector<LibraryEntry> CollectLibraries(IFType* start, std::size_t* selected) {
  std::vector<LibraryEntry> entries;
  ComPtr<IFType> root = FindLibraryRoot(start);
  std::string own;
  if (root) ovobj::ovTypeToPath(&own, root.Get());
  std::set<IUnknown*> visited;
  if (root) {
    visited.insert(IdentityOf(root.Get()));
    AddAttachedLibraries(root.Get(), &entries, &visited);
  }
  entries.push_back({own, start});
  SortByText(entries);
  if (selected) {
    *selected = 0;
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].type == start && entries[i].text == own) *selected = i;
  }
  return entries;
}

std::vector<TypeEntry> CollectLibraryTypes(IFType* entryType, DWORD filter, bool skipVirtual,
                                           IFTypeDescRecord** selection, int* selected) {
  std::vector<TypeEntry> entries;
  if (selected) *selected = -1;
  if (!entryType) return entries;
  IFTypeDescRecord* own = entryType->GetTypeDesc();
  for (IFType* current = entryType; current;) {
    const bool top = current->GetTypeDesc() == nullptr;
    ComPtr<IUnknown> collection;
    ComPtr<IFTypePalette> palette;
    if (SUCCEEDED(current->GetCollection(1, &collection, 0, 0)) && collection)
      collection->QueryInterface(IID_IFTypePalette, reinterpret_cast<void**>(palette.GetAddressOf()));
    ComPtr<IUnknown> enumerator;
    if (palette && SUCCEEDED(palette->EnumTypeDescs(3, &enumerator)) && enumerator) {
      auto* items = static_cast<IFEnumItems*>(enumerator.Get());
      IUnknown* item = nullptr;
      while (items->Next(1, &item, nullptr) == S_OK) {
        ComPtr<IUnknown> taken = ComPtr<IUnknown>::Adopt(item);
        ComPtr<IFTypeDescRecord> record;
        if (!item ||
            FAILED(item->QueryInterface(IID_IFTypeDescRecord, reinterpret_cast<void**>(record.GetAddressOf()))))
          continue;
        const DWORD flags = record->GetFlags();
        if (skipVirtual && (flags & OvTypeFlags::Virtual)) continue;
        if (flags & OvTypeFlags::Function) continue;
        if (record.Get() == own) continue;
        const bool offered =
            (filter & kChooseEveryType) || ((filter & kChooseObjectTypes) && (flags & OvTypeFlags::Object));
        if (!offered) continue;
        const char* name = record->GetName() ? record->GetName() : "";
        if (selection && !*selection && text::equalsNoCase(name, "Integer")) *selection = record.Get();
        std::string entry = name;
        if (!top) {
          std::string owner = "\\";
          IFType* holder = record->GetOwner();
          ovobj::ovTypeDescToPathWithoutRoot(&owner, holder ? holder->GetTypeDesc() : nullptr, TRUE);
          entry += " ( " + owner + " )";
        }
        entries.push_back({std::move(entry), record.Get()});
      }
    }
    if (top) break;
    current = current->GetRoot();
  }
  SortByText(entries);
  if (selected && selection && *selection)
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].record == *selection) *selected = static_cast<int>(i);
  return entries;
}

CTypeChooserDlg::CTypeChooserDlg(IFType* start, QWidget* parent) : QWidget(parent), start_(start) {
  setObjectName(QString("id%1").arg(kTypeChooserTemplate));
  setFixedSize(COvDialog::DialogRect(0, 0, 186, 31).size());
  auto* typeLabel = new QLabel("Type", this);
  typeLabel->setGeometry(COvDialog::DialogRect(0, 2, 30, 10));
  typeBox_ = new QComboBox(this);
  typeBox_->setObjectName("id1149");
  typeBox_->setGeometry(COvDialog::DialogRect(32, 0, 154, 14));
  auto* libraryLabel = new QLabel("Library", this);
  libraryLabel->setGeometry(COvDialog::DialogRect(0, 18, 30, 10));
  libraryBox_ = new QComboBox(this);
  libraryBox_->setObjectName("id1136");
  libraryBox_->setGeometry(COvDialog::DialogRect(32, 16, 154, 14));
  connect(libraryBox_, &QComboBox::activated, this, [this](int index) {
    if (index >= 0 && index < static_cast<int>(libraries_.size()))
      ShowLibraryTypes(libraries_[static_cast<std::size_t>(index)].type);
  });
  connect(typeBox_, &QComboBox::activated, this, [this](int index) {
    if (index >= 0 && index < static_cast<int>(types_.size()))
      selection_ = types_[static_cast<std::size_t>(index)].record;
  });
}

void CTypeChooserDlg::FillLibraries() {
  std::size_t selected = 0;
  libraries_ = CollectLibraries(start_, &selected);
  libraryBox_->clear();
  for (const LibraryEntry& entry : libraries_) libraryBox_->addItem(QString::fromStdString(entry.text));
  libraryBox_->setCurrentIndex(static_cast<int>(selected));
}

void CTypeChooserDlg::ShowLibraryTypes(IFType* entryType) {
  int selected = -1;
  types_ = CollectLibraryTypes(entryType, filter_, skipVirtual_, &selection_, &selected);
  typeBox_->clear();
  for (const TypeEntry& entry : types_) typeBox_->addItem(QString::fromStdString(entry.text));
  typeBox_->setCurrentIndex(selected);
}

void CTypeChooserDlg::SelectDefaultType() {
  ShowLibraryTypes(start_);
  if (!selection_ && !types_.empty()) {
    selection_ = types_.front().record;
    typeBox_->setCurrentIndex(0);
  }
}

void CTypeChooserDlg::EnableChooser(bool enable) {
  typeBox_->setEnabled(enable);
  libraryBox_->setEnabled(enable);
}

void PlaceChooserOver(CTypeChooserDlg* chooser, QWidget* placeholder) {
  const QRect place = placeholder->geometry();
  placeholder->hide();
  const int width = chooser->width();
  chooser->move(place.right() + 1 - width, place.top());
  chooser->show();
}

}  // namespace qm::objdb::views
