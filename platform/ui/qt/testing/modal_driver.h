// The window test harness: drives modal dialogs by the object names of their controls (a control id
// of a dialog becomes the object name "id" followed by the number, e.g. "id1061"), and saves
// screenshots as PNG files in the build tree.
#pragma once

#include <QWidget>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qm::ui::testing {

// Whether the test fails when the dialog it waits for never opens.
enum class Dialog { Required, Optional };

// Plays the user on the next modal window that opens after this call: once it is shown, `drive` runs
// on it from the event loop. Call it just before the code that runs the dialog modally. A required
// dialog that has not opened within `patienceMs`, or by the end of the test, fails the test at the
// line of this call; an optional one is dropped silently then. Requests never outlive their test.
// `file` and `line` are the caller's: __builtin_FILE and __builtin_LINE in a default argument name the
// place of the call, in GCC and in clang 14 alike (whose libstdc++ std::source_location does not build).
void WhenModal(std::function<void(QWidget* dialog)> drive, int patienceMs = 60000, Dialog dialog = Dialog::Required,
               const char* file = __builtin_FILE(), int line = __builtin_LINE());

// Plays the user on the modal windows that open one after another: each step runs on the next one, and
// the step after it is armed before the step runs (so it waits for a window other than this one).
class ModalScript {
 public:
  explicit ModalScript(std::vector<std::function<void(QWidget*)>> steps) : steps_(std::move(steps)) { Arm(); }
  ModalScript(const ModalScript&) = delete;
  ModalScript& operator=(const ModalScript&) = delete;
  std::size_t played() const { return next_; }

 private:
  void Arm() {
    if (next_ >= steps_.size()) return;
    WhenModal([this](QWidget* window) {
      const std::size_t step = next_++;
      Arm();
      steps_[step](window);
    });
  }

  std::vector<std::function<void(QWidget*)>> steps_;
  std::size_t next_ = 0;
};

// The child of `window` with that object name; null when there is none.
QWidget* Find(QWidget* window, const char* objectName);
// Clicks the button (a push or radio button) with that object name; false when there is none.
bool Click(QWidget* window, const char* objectName);
// Replaces the text of the edit with that object name, as typing would.
bool Type(QWidget* window, const char* objectName, const std::string& text);
// Selects the entry of the combo box whose text is `text`; false when it has no such entry.
bool Choose(QWidget* window, const char* objectName, const std::string& text);
// The text the control shows: a label's or a button's caption, an edit's text, a combo's current text.
std::string TextOf(QWidget* window, const char* objectName);
// The entries of a combo box, in the order it shows them.
std::vector<std::string> EntriesOf(QWidget* window, const char* objectName);
bool IsChecked(QWidget* window, const char* objectName);
bool IsEnabled(QWidget* window, const char* objectName);
bool IsShown(QWidget* window, const char* objectName);

// True when the tests run on an X server (the Xvfb runner), false on the offscreen platform.
bool OnXServer();
// Saves a PNG of the window (from the screen on an X server) as <build>/screenshots/<name>.png;
// the path written, or empty when it could not be saved.
std::string SaveScreenshot(QWidget* window, const std::string& name);

}  // namespace qm::ui::testing
