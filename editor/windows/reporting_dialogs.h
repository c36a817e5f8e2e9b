// The two windows the Reporting Options tab opens, on Qt Widgets: the web-directory dialog and the
// properties-to-log dialog. Thin views of WebDirectorySelect and PropertiesSelect: every control
// carries its name from the editor's design as its object name.
#pragma once

class QWidget;

namespace qm::editor {

class WebDirectorySelect;
class PropertiesSelect;

// Each runs its dialog modally over `parent`, from its loading to its closing.
void ShowWebDirectoryDialog(WebDirectorySelect& model, QWidget* parent);
void ShowPropertiesDialog(PropertiesSelect& model, QWidget* parent);

}  // namespace qm::editor
