// The Formats page of the type edit sheet: the clipboard formats a type renders itself in, the
// text of the selected one, and saving that text to a file. It writes nothing to the engine.
#pragma once

#include "objdb/interfaces.h"
#include "objdb/views/windows/ov_dialog.h"

#include <string>
#include <vector>

class QComboBox;
class QPlainTextEdit;
class QPushButton;

namespace qm::objdb::views {

inline constexpr int kFormatsPageTemplate = 163;
inline constexpr const char* kNotSupportedText = "Not supported in this version";

struct FormatEntry {
  std::string name;
  CLIPFORMAT format = 0;  // 0 for the names the page adds
};

// The formats the object's data object gives ("Text" for CF_TEXT and "Unknown" for an unnamed
// format, without a registered name), then "ODL", "Java" and "UML"; nothing without a data object.
std::vector<FormatEntry> ObjectFormats(IUnknown* object);
// The text as the edit control shows it: every line end (CR LF, a lone CR, a lone LF) as one LF.
std::string EditLineEnds(const std::string& text);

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
