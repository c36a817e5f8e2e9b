// Checks that a window shows its texts whole and keeps its controls apart: every label, button and check
// box has room for its widest line in its own font, and no two visible controls side by side cover each
// other. The window tests run the check on every window and page they show.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

namespace qm::ui::testing {

// The texts of the window's visible labels, buttons and check boxes that need more room than their
// control has ("&" marks no character), each with the control's kind.
std::vector<std::string> CutTexts(QWidget* window);
// The pairs of visible controls with one parent whose rectangles meet, as "a / b".
std::vector<std::string> OverlappingControls(QWidget* window);

// From now on, every window shown (and every page shown later in a window already shown) is checked
// with both; what they find fails the running test. QM_FIT_CHECK_LOG names a file that gets one line
// per window checked (its class, object name and title).
void CheckEveryWindowShown();

}  // namespace qm::ui::testing
