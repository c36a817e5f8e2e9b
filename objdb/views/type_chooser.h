// The type chooser that the dialogs embed wherever the user picks a type: a Library box (the start
// type's library document and every library attached to it, directly or through others) and a Type
// box (the types the chosen library entry offers). Both boxes list their entries sorted by text
// without regard to case.
#pragma once

#include "objdb/interfaces.h"
#include "platform/com/core/unknown.h"

#include <QWidget>

#include <string>
#include <vector>

class QComboBox;

namespace qm::objdb::views {

inline constexpr int kTypeChooserTemplate = 190;
inline constexpr DWORD kChooseEveryType = 0x10000000;
inline constexpr DWORD kChooseObjectTypes = 0x1;

struct LibraryEntry {
  std::string text;
  IFType* type = nullptr;  // the library's root type, or the start type for its own library (borrowed)
};

struct TypeEntry {
  std::string text;
  IFTypeDescRecord* record = nullptr;  // borrowed: the palette keeps it
};

// The topmost object of the type's own library document (same document id up the GetRoot chain).
ComPtr<IFType> FindLibraryRoot(IFType* type);

// The Library entries for the start type, sorted: every attached library once by name (the walk
// visits each library once, so a cycle of attachments ends), then the start type's own library.
// `selected` receives the index of the start type's own entry.
std::vector<LibraryEntry> CollectLibraries(IFType* start, std::size_t* selected);

// The Type entries that the library entry offers, sorted: the entry type's own palette and those of
// the objects above it up to its library's root (below the root as "%s ( %s )" with the owner's path),
// without the entry type itself, methods, types the filter leaves out and, with skipVirtual, Virtual
// types. Without a selection, the first "Integer" becomes it. `selected` receives the index of the
// selection's entry, or -1.
std::vector<TypeEntry> CollectLibraryTypes(IFType* entryType, DWORD filter, bool skipVirtual,
                                           IFTypeDescRecord** selection, int* selected);

class CTypeChooserDlg : public QWidget {
 public:
  CTypeChooserDlg(IFType* start, QWidget* parent);

  // Set by the host before filling.
  void SetSelection(IFTypeDescRecord* record) { selection_ = record; }
  void SetFilter(DWORD filter) { filter_ = filter; }
  void SetSkipVirtual(bool skip) { skipVirtual_ = skip; }

  void FillLibraries();
  void SelectDefaultType();
  void EnableChooser(bool enable);
  IFTypeDescRecord* Selection() const { return selection_; }

 private:
  void ShowLibraryTypes(IFType* entryType);

  IFType* start_;
  IFTypeDescRecord* selection_ = nullptr;
  DWORD filter_ = kChooseEveryType;
  bool skipVirtual_ = false;
  std::vector<LibraryEntry> libraries_;
  std::vector<TypeEntry> types_;
  QComboBox* typeBox_;
  QComboBox* libraryBox_;
};

// Hides the placeholder and shows the chooser at its top, with the chooser's right edge at the
// placeholder's.
void PlaceChooserOver(CTypeChooserDlg* chooser, QWidget* placeholder);

}  // namespace qm::objdb::views
