// Real input through the X server's XTEST extension; see x_input.h.
#include "platform/ui/qt/testing/x_input.h"

#include <QGuiApplication>

#include <cmath>

// Last: Xlib's macros (None, Bool, Status ...) would clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace qm::ui::testing {

namespace {
Display* AsDisplay(void* display) {
  return static_cast<Display*>(display);
}
}  // namespace

XInput::XInput() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  display_ = display;
  int event = 0, error = 0, major = 0, minor = 0;
  available_ = XTestQueryExtension(display, &event, &error, &major, &minor) != 0;
}

XInput::~XInput() {
  if (display_) XCloseDisplay(AsDisplay(display_));
}

void XInput::MoveTo(QWidget* widget, QPoint local) {
  // The server counts device pixels; Qt's global positions are scaled by the screen's ratio.
  const QPoint global = widget->mapToGlobal(local);
  const double ratio = widget->devicePixelRatioF();
  XTestFakeMotionEvent(AsDisplay(display_), -1, static_cast<int>(std::lround(global.x() * ratio)),
                       static_cast<int>(std::lround(global.y() * ratio)), CurrentTime);
  XSync(AsDisplay(display_), False);
}

void XInput::Button(bool down) {
  XTestFakeButtonEvent(AsDisplay(display_), 1, down ? True : False, CurrentTime);
  XSync(AsDisplay(display_), False);
}

void XInput::Click(QWidget* widget, QPoint local) {
  if (!available_) return;
  MoveTo(widget, local);
  Button(true);
  Button(false);
}

void XInput::DoubleClick(QWidget* widget, QPoint local) {
  if (!available_) return;
  MoveTo(widget, local);
  for (int i = 0; i < 2; ++i) {
    Button(true);
    Button(false);
  }
}

void XInput::Key(const char* keysym) {
  if (!available_) return;
  const KeyCode code = XKeysymToKeycode(AsDisplay(display_), XStringToKeysym(keysym));
  if (code == 0) return;
  XTestFakeKeyEvent(AsDisplay(display_), code, True, CurrentTime);
  XTestFakeKeyEvent(AsDisplay(display_), code, False, CurrentTime);
  XSync(AsDisplay(display_), False);
}

void XInput::KeyWith(const char* modifier, const char* keysym) {
  if (!available_) return;
  Display* display = AsDisplay(display_);
  const KeyCode held = XKeysymToKeycode(display, XStringToKeysym(modifier));
  const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysym));
  if (held == 0 || code == 0) return;
  XTestFakeKeyEvent(display, held, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XTestFakeKeyEvent(display, held, False, CurrentTime);
  XSync(display, False);
}

void XInput::Focus(QWidget* widget) {
  if (!available_) return;
  QGuiApplication::sync();  // the server has taken what the program asked before (a dialog's unmap)
  XSetInputFocus(AsDisplay(display_), static_cast<Window>(widget->window()->winId()), RevertToParent, CurrentTime);
  XSync(AsDisplay(display_), False);
  QGuiApplication::sync();  // and the program has read the focus events up to this one
}

}  // namespace qm::ui::testing
