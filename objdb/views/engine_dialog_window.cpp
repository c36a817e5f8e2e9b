// The windows of the engine's own dialogs.
#include "objdb/views/engine_dialog_window.h"

#include "objdb/views/ovview.h"
#include "objdb/views/page_support.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace qm::objdb::views {

namespace {

using engine::CDatabaseDlg;
using engine::CRecordsDlg;

// Shows an engine dialog as a modal Qt window. The constructor builds the controls that the
// template id calls for and keeps the ones that mirror presenter state in controls_, keyed by
// command id. A click goes through Command to the presenter, and Refresh then copies texts,
// enabled states, focus and new messages back to the window. The presenter decides when the dialog
// ends; Run opens it, enters the modal loop and returns its result.
struct Button {
  int id;
  const char* caption;
  int x, y, width, height;
};

}  // namespace

EngineDialogWindow::EngineDialogWindow(engine::EngineDialog& dialog, QWidget* parent)
    : COvDialog(dialog.TemplateId(), parent), dialog_(dialog) {
  setWindowTitle(dialog.Caption());
  Build();
}

// Must name the same templates as the branches in Build, since Run shows no window for others.
bool EngineDialogWindow::HasLayout(int templateId) {
  return templateId == CDatabaseDlg::kTemplate || templateId == CRecordsDlg::kTemplate;
}

void EngineDialogWindow::Build() {
  auto button = [this](const Button& b, bool isDefault = false) {
    auto* made = MakeControl<QPushButton>(this, b.id, b.caption, b.x, b.y, b.width, b.height);
    // Qt makes push buttons in a dialog auto-default, so Enter could press one that merely has the
    // focus.
    made->setAutoDefault(false);
    made->setDefault(isDefault);
    // b refers to a temporary that is gone when the click comes, so the lambda captures a copy of
    // the id.
    const int id = b.id;
    QObject::connect(made, &QPushButton::clicked, this, [this, id] { Command(id); });
    controls_[id] = made;
  };
  if (dialog_.TemplateId() == CDatabaseDlg::kTemplate) {
    MakeControl<QGroupBox>(this, -1, "Connect String:", 10, 5, 215, 30);
    auto* edit = MakeControl<QLineEdit>(this, CDatabaseDlg::kEdit, "", 15, 15, 205, 15);
    // textEdited fires for the user's edits only, so the setText in Refresh does not echo back to
    // the presenter.
    QObject::connect(edit, &QLineEdit::textEdited, this,
                     [this](const QString& text) { dialog_.SetText(CDatabaseDlg::kEdit, ToUtf8(text)); });
    controls_[CDatabaseDlg::kEdit] = edit;
    button({CDatabaseDlg::kOpen, "Open", 10, 40, 50, 14});
    button({CDatabaseDlg::kClose, "Close", 65, 40, 50, 14});
    button({kIdOk, "OK", 120, 40, 50, 14}, true);
    button({kIdCancel, "Cancel", 175, 40, 50, 14});
    FinishLayout(242, 61);
    return;
  }
  if (dialog_.TemplateId() == CRecordsDlg::kTemplate) {
    MakeControl<QLabel>(this, -1, "Field Names", 5, 0, 100, 10);
    MakeControl<QLabel>(this, -1, "Field Values", 105, 0, 100, 10);
    for (const int id : {CRecordsDlg::kNames, CRecordsDlg::kValues}) {
      auto* edit = new QPlainTextEdit(this);
      edit->setObjectName(QString("id%1").arg(id));
      edit->setReadOnly(true);
      // A wrapped value would push the lines below it out of step with their names.
      edit->setLineWrapMode(QPlainTextEdit::NoWrap);
      edit->setGeometry(id == CRecordsDlg::kNames ? DialogRect(5, 10, 100, 166) : DialogRect(105, 10, 190, 166));
      controls_[id] = edit;
    }
    button({CRecordsDlg::kFirst, "First", 6, 180, 35, 14});
    button({CRecordsDlg::kNext, "Next", 43, 180, 35, 14});
    button({CRecordsDlg::kPrevious, "Previous", 81, 180, 35, 14});
    button({CRecordsDlg::kLast, "Last", 118, 180, 35, 14});
    button({CRecordsDlg::kProperties, "Properties  ...", 200, 180, 45, 14});
    button({kIdCancel, "Close", 250, 180, 45, 14});
    FinishLayout(300, 197);
    return;
  }
  FinishLayout(200, 40);
}

void EngineDialogWindow::Refresh() {
  for (const auto& [id, control] : controls_) {
    control->setEnabled(dialog_.Enabled(id));
    const QString text = FromUtf8(dialog_.Text(id));
    if (auto* edit = dynamic_cast<QLineEdit*>(control)) {
      // Setting equal text would still move the cursor and drop the selection while the user
      // types.
      if (edit->text() != text) edit->setText(text);
    } else if (auto* lines = dynamic_cast<QPlainTextEdit*>(control)) {
      QString shown = text;
      // toPlainText gives line ends as \n, so text with \r\n would otherwise differ on every pass
      // and be set again.
      shown.replace("\r\n", "\n");
      if (lines->toPlainText() != shown) lines->setPlainText(shown);
    }
  }
  if (auto found = controls_.find(dialog_.Focus()); found != controls_.end()) found->second->setFocus();
  const std::vector<std::string>& messages = dialog_.MessageBoxes();
  // shownMessages_ counts those already shown: with 2 shown of 3, only index 2 appears.
  for (; shownMessages_ < messages.size(); ++shownMessages_) ShowAppMessage(messages[shownMessages_]);
  // During the first Refresh in Run the window is still hidden, and Run itself checks Ended.
  if (dialog_.Ended() && isVisible()) done(dialog_.Result() == kIdOk ? QDialog::Accepted : QDialog::Rejected);
}

void EngineDialogWindow::Command(int id) {
  dialog_.Command(id);
  Refresh();
}

int EngineDialogWindow::Run() {
  dialog_.Open();
  Refresh();
  if (dialog_.Ended()) return dialog_.Result();
  if (!HasLayout(dialog_.TemplateId())) return kIdCancel;
  // Escape and the window's close box are the dialog's Cancel.
  QObject::connect(this, &QDialog::rejected, this, [this] {
    // A done with Rejected from Refresh also emits this signal; a presenter that has ended must
    // not get a second Cancel.
    if (!dialog_.Ended()) dialog_.Command(kIdCancel);
  });
  exec();
  return dialog_.Ended() ? dialog_.Result() : kIdCancel;
}

int RunEngineDialog(engine::EngineDialog& dialog, QWidget* parent) {
  EngineDialogWindow window(dialog, parent);
  return window.Run();
}

}  // namespace qm::objdb::views
