// Real input for the window tests on the Xvfb runner: pointer moves, button presses and keys sent to the
// X server through its XTEST extension, so they come back to the program as a user's would, through the
// server, with the server's times (Qt's own test events skip the server and the double-click timing).
// Not for the offscreen platform: there is no server there, and Available() answers false.
#pragma once

#include <QPoint>
#include <QWidget>

namespace qm::ui::testing {

class XInput {
 public:
  XInput();  // the server of $DISPLAY
  ~XInput();
  XInput(const XInput&) = delete;
  XInput& operator=(const XInput&) = delete;

  // Whether the server answers and carries the XTEST extension.
  bool Available() const { return available_; }
  // The left button pressed and released at `local`, a point of `widget`.
  void Click(QWidget* widget, QPoint local);
  // Two clicks in a row at the same point, well within the double-click time.
  void DoubleClick(QWidget* widget, QPoint local);
  // A key pressed and released, named as X names it ("Return", "Escape", "F2", "a").
  void Key(const char* keysym);
  // A key pressed and released while `modifier` is held ("Alt_L", "Control_L").
  void KeyWith(const char* modifier, const char* keysym);
  // The keyboard given to `widget`'s window, as a window manager gives it back to the main window once a
  // dialog over it closes (the server alone leaves it on no window of the program); Qt has seen every
  // event up to it on return.
  void Focus(QWidget* widget);

 private:
  void MoveTo(QWidget* widget, QPoint local);
  void Button(bool down);

  void* display_ = nullptr;
  bool available_ = false;
};

}  // namespace qm::ui::testing
