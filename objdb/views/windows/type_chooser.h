// The type chooser that the dialogs embed wherever the user picks a type: a Library box (the start
// type's library document and every library attached to it, directly or through others) and a Type
// box (the types the chosen library entry offers). Both boxes list their entries sorted by text
// without regard to case.
#pragma once

#include "objdb/interfaces.h"
#include "objdb/views/models/type_chooser_model.h"
#include "platform/com/core/unknown.h"

#include <QWidget>

#include <string>
#include <vector>

class QComboBox;

namespace qm::objdb::views {

inline constexpr int kTypeChooserTemplate = 190;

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
