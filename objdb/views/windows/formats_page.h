// The Formats page of the type edit sheet: the clipboard formats a type renders itself in, the
// text of the selected one, and saving that text to a file. It writes nothing to the engine.
#pragma once

#include "objdb/interfaces.h"
#include "objdb/views/models/formats_page_model.h"
#include "objdb/views/windows/ov_dialog.h"

#include <string>
#include <vector>

class QComboBox;
class QPlainTextEdit;
class QPushButton;

namespace qm::objdb::views {

inline constexpr int kFormatsPageTemplate = 163;

class CFormatsDlg : public COvDialog {
 public:
  explicit CFormatsDlg(IFType* type, QWidget* parent = nullptr);
  BOOL RefreshFormats();
  void SaveToFileClicked();

 protected:
  bool OnInitDialog() override;

 private:
  void ShowFormat();

  IFType* type_;
  std::vector<FormatEntry> formats_;
  QComboBox* formatBox_;
  QPushButton* update_;
  QPlainTextEdit* text_;
};

}  // namespace qm::objdb::views
