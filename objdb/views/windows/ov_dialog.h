// The base of the library's dialogs: built in code from the library's own layout (never from the
// host program's), its controls named "id" followed by their control id, so that tests and tools
// find them by name; a one-line status text at the bottom for the dialog's own refusals.
#pragma once

#include <QDialog>
#include <QString>

#include <QPointer>
#include <QRect>

#include <string>
#include <vector>

class QLabel;
class QResizeEvent;

namespace qm::objdb::views {

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

class COvDialog : public QDialog {
 public:
  // `templateId` names the dialog ("id172").
  COvDialog(int templateId, QWidget* parent);

  // Runs the dialog modally: IDOK (1) or IDCANCEL (2).
  int DoModal();
  // Makes the dialog a modeless child page of `parent` and initialises it; true (the page exists).
  bool Create(QWidget* parent);

  // Geometry in dialog units of the dialog font, the application's (4 horizontal units to the average
  // character width, 8 vertical ones to its height).
  static QRect DialogRect(int x, int y, int width, int height);
  // Shows a refusal in the status line, with a beep.
  void ShowStatus(const QString& text);
  QLabel* StatusLine() const { return status_; }

 protected:
  // Makes the status line below a dialog whose layout is `width` x `height` dialog units, and sizes
  // the dialog to hold both. A dialog whose content is a list or a text may grow from there: the
  // largest of them takes the room added, the controls right of it or below it follow the edge they
  // face, those that span it grow with it. Other dialogs keep their size.
  void FinishLayout(int width, int height);
  // Sizes a dialog laid out without the status line the same way.
  void Settle(QSize size);
  void resizeEvent(QResizeEvent* event) override;
  // Escape in a page belongs to the window it lies in (a sheet's Cancel), not to the page.
  void keyPressEvent(QKeyEvent* event) override;
  // Runs before the modal loop; false ends the dialog as Cancel at once.
  virtual bool OnInitDialog() { return true; }

 private:
  QLabel* status_ = nullptr;
  // Where the controls of a growing dialog were placed at its least size, and the control that grows.
  QSize least_;
  QRect grows_;
  QSize followed_{0, 0};
  struct Placed {
    QPointer<QWidget> widget;
    QRect at;   // where the control was placed
    QRect box;  // the group box it lies in (itself if none)
  };
  std::vector<Placed> placed_;
};

// Texts cross between the engine (UTF-8) and the controls whole, embedded NULs included.
QString FromUtf8(const std::string& text);
std::string ToUtf8(const QString& text);

// A control of type W (made with its caption and parent) at a place given in dialog units, named "id"
// followed by its control id (unnamed for -1).
template <typename W>
W* MakeControl(QWidget* parent, int id, const QString& caption, int x, int y, int width, int height) {
  auto* widget = new W(caption, parent);
  if (id > 0) widget->setObjectName(QString("id%1").arg(id));
  widget->setGeometry(COvDialog::DialogRect(x, y, width, height));
  return widget;
}

}  // namespace qm::objdb::views
