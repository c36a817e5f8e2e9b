// Checks that a window shows its texts whole, keeps its controls apart and fits its screen: every label,
// button and check box has room for its widest line in its own font (a wrapped label for all its lines),
// no two visible controls side by side cover each other, and the window lies inside the screen's
// available area. The window tests run the check on every window and page they show, on a 1280x800
// screen at 96 DPI and again at 144 DPI (screen_96dpi.json, screen_144dpi.json).
#pragma once

#include <QWidget>

#include <string>
#include <vector>

namespace qm::ui::testing {

// The texts of the window's visible labels, buttons and check boxes that need more room than their
// control has ("&" marks no character), each with the control's kind; a wrapped label needs its height,
// and a label whose "&" marks a shortcut needs a buddy (without one it shows the "&").
std::vector<std::string> CutTexts(QWidget* window);
// The pairs of visible controls with one parent whose rectangles meet, as "a / b".
std::vector<std::string> OverlappingControls(QWidget* window);

// From now on, every window shown (and every page shown later in a window already shown) is checked
// with both; what they find fails the running test. QM_FIT_CHECK_LOG names a file that gets one line
// per window checked (its class, object name and title).
void CheckEveryWindowShown();

}  // namespace qm::ui::testing
