// The properties-to-log dialog (frmProperties): the detection component's property names (or the
// built-in list without the component), each with a check box; Recommend, Select All and Clear All;
// the questions on the referrer, the Java-based properties and the country. It reads and writes the
// Tag of the options dialog's btnRptSelectProp: the checked names joined by "," in list order. The
// model of the dialog: the Qt window (properties_dialog.h) shows it and sends the user's clicks here.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace qm::editor {

// The built-in list (142 names), and the two recommended sets.
extern const std::array<std::string_view, 142> kBuiltInProperties;
extern const std::array<std::string_view, 67> kPopularProperties;
extern const std::array<std::string_view, 18> kComprehensiveExtra;
extern const std::array<std::string_view, 5> kJavaBasedProperties;

inline constexpr char kCountryProgId[] = "Quelmar.CountryObj";
inline constexpr char kMakerSite[] = "https://www.example.com/landmora";

class PropertiesSelect {
 public:
  struct Entry {
    std::string text;
    bool checked = false;
  };

  // `tag` is the Tag of btnRptSelectProp: read at load, written at OK.
  explicit PropertiesSelect(std::string& tag) : tag_(tag) {}

  std::vector<Entry> lbProperties;
  int currentEntry = -1;

  void Form_Load();
  // The buttons. OK and Cancel close the dialog.
  void btnOk_Click();
  void btnCancel_Click() { closed_ = true; }
  void btnClearAll_Click();
  void btnSelectAll_Click();
  void btnRecommend_Click() { recommendSelections(); }
  // The user clicks the check box of entry `index`: it becomes the current entry, its check flips,
  // and the confirmations for that entry run.
  void ClickCheck(int index);
  bool closed() const { return closed_; }

  void recommendSelections();
  void ClearJavaBasedPropertiesIfRequested();
  void manuallyAddPropertyName();

 private:
  void lbProperties_ItemCheck(int index);
  // True when the user keeps the country checked.
  bool CountryCheck();

  std::string& tag_;
  std::vector<std::string> storedNames_;  // the Tag's names as written, for names the list lacks
  bool loadingList_ = false;
  bool selectingAll_ = false;
  bool closed_ = false;
};

}  // namespace qm::editor
