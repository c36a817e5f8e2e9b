// The windows of the engine's own dialogs.
#include "objdb/views/windows/engine_dialog_window.h"

#include "objdb/engine/engine_dialogs.h"
#include "objdb/views/windows/enum_dialogs.h"
#include "objdb/views/windows/ovview.h"
#include "objdb/views/models/page_support.h"
#include "platform/ui/ui_services.h"

#include <QFileInfo>
#include <QFocusEvent>
#include <QKeyEvent>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>

namespace qm::objdb::views {

namespace {

using engine::CArrayMemberDlg;
using engine::CDatabaseDlg;
using engine::CRecordsDlg;
using engine::CRecordSetMemberDlg;

// One push button of a layout. The id is both its key in controls_ and the command a click sends
// to the dialog.
struct Button {
  int id;
  const char* caption;
  int x, y, width, height;
};

}  // namespace

// The engine dialog holds the state and this window mirrors it: clicks and typed text go to the
// dialog, and Refresh brings its answers back into the controls. The dialog is held by reference
// and must outlive the window.
EngineDialogWindow::EngineDialogWindow(engine::EngineDialog& dialog, QWidget* parent)
    : COvDialog(dialog.TemplateId(), parent), dialog_(dialog) {
  setWindowTitle(dialog.Caption());
  Build();
}

// Names the same templates as the branches of Build. A new layout has to be added in both places,
// or Run answers Cancel without showing it.
bool EngineDialogWindow::HasLayout(int templateId) {
  return templateId == CDatabaseDlg::kTemplate || templateId == CRecordsDlg::kTemplate ||
         templateId == CRecordSetMemberDlg::kTemplate || templateId == CArrayMemberDlg::kTemplate;
}

// Makes the two read-only panes for both record layouts, under the same ids, by which Refresh then
// asks the dialog for their text. Both callers end the panes at 176, just above the buttons at
// 180: 10 + 166 and 40 + 136.
void EngineDialogWindow::AddRecordEdits(int y, int height) {
  for (const int id : {CRecordsDlg::kNames, CRecordsDlg::kValues}) {
    auto* edit = new QPlainTextEdit(this);
    edit->setObjectName(QString("id%1").arg(id));
    edit->setReadOnly(true);
    // Each field must stay on one line in both panes; a wrapped value would push the later values
    // away from their names.
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit->setGeometry(id == CRecordsDlg::kNames ? DialogRect(5, y, 100, height) : DialogRect(105, y, 190, height));
    controls_[id] = edit;
  }
  // The names stand beside the values: scrolling the values scrolls the names to the same first line.
  auto* names = static_cast<QPlainTextEdit*>(controls_[CRecordsDlg::kNames]);
  auto* values = static_cast<QPlainTextEdit*>(controls_[CRecordsDlg::kValues]);
  values->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // A hidden scroll bar still takes setValue, which is how the connection below moves the names.
  names->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QObject::connect(values->verticalScrollBar(), &QScrollBar::valueChanged, names,
                   [names](int line) { names->verticalScrollBar()->setValue(line); });
}

// The edit must already be in controls_ under this id. textEdited reports typing but not setText,
// so text that Refresh writes into the edit is not sent back to the dialog.
void EngineDialogWindow::AddPathEdit(int id) {
  auto* edit = qobject_cast<QLineEdit*>(controls_[id]);
  QObject::connect(edit, &QLineEdit::textEdited, this,
                   [this, id](const QString& text) { dialog_.SetText(id, ToUtf8(text)); });
}

// Each branch builds the controls of one template and ends with the layout's size. Controls
// entered in controls_ are kept up to date by Refresh; labels and group boxes are left out because
// they don't change.
void EngineDialogWindow::Build() {
  auto button = [this](const Button& b, bool isDefault = false) {
    auto* made = MakeControl<QPushButton>(this, b.id, b.caption, b.x, b.y, b.width, b.height);
    // Push buttons in a QDialog are auto-default, so Enter would press whichever has the focus or
    // comes first. With this off, Enter goes to the button marked as default, if the layout has
    // one.
    made->setAutoDefault(false);
    made->setDefault(isDefault);
    const int id = b.id;
    QObject::connect(made, &QPushButton::clicked, this, [this, id] { Command(id); });
    controls_[id] = made;
  };
  if (dialog_.TemplateId() == CDatabaseDlg::kTemplate) {
    MakeControl<QGroupBox>(this, -1, "Connect String:", 10, 5, 215, 30);
    auto* edit = MakeControl<QLineEdit>(this, CDatabaseDlg::kEdit, "", 15, 15, 205, 15);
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
    AddRecordEdits(10, 166);
    button({CRecordsDlg::kFirst, "First", 6, 180, 35, 14});
    button({CRecordsDlg::kNext, "Next", 43, 180, 35, 14});
    button({CRecordsDlg::kPrevious, "Previous", 81, 180, 35, 14});
    button({CRecordsDlg::kLast, "Last", 118, 180, 35, 14});
    button({CRecordsDlg::kProperties, "Properties  ...", 180, 180, 65, 14});
    // Sends Cancel, so this button ends the dialog the same way as Escape.
    button({kIdCancel, "Close", 250, 180, 45, 14});
    FinishLayout(300, 197);
    return;
  }
  if (dialog_.TemplateId() == CRecordSetMemberDlg::kTemplate) {
    MakeControl<QGroupBox>(this, -1, "PathToRecordSet", 3, 0, 292, 27);
    // Entered in controls_ first, because AddPathEdit looks the edit up there.
    controls_[CRecordSetMemberDlg::kPath] = MakeControl<QLineEdit>(this, CRecordSetMemberDlg::kPath, "", 7, 8, 257, 15);
    AddPathEdit(CRecordSetMemberDlg::kPath);
    button({CRecordSetMemberDlg::kSet, "Set", 270, 10, 21, 13});
    MakeControl<QLabel>(this, -1, "Field Names", 5, 30, 100, 10);
    MakeControl<QLabel>(this, -1, "Field Values", 105, 30, 100, 10);
    AddRecordEdits(40, 136);
    button({CRecordSetMemberDlg::kFirst, "First", 6, 180, 35, 14});
    button({CRecordSetMemberDlg::kNext, "Next", 43, 180, 35, 14});
    button({CRecordSetMemberDlg::kPrevious, "Previous", 81, 180, 35, 14});
    button({CRecordSetMemberDlg::kLast, "Last", 118, 180, 35, 14});
    button({CRecordSetMemberDlg::kSelect, "Select", 221, 180, 33, 14}, true);
    button({kIdCancel, "Cancel", 261, 180, 33, 14});
    FinishLayout(300, 197);
    return;
  }
  if (dialog_.TemplateId() == CArrayMemberDlg::kTemplate) {
    MakeControl<QGroupBox>(this, -1, "PathToArray", 1, 0, 250, 28);
    controls_[CArrayMemberDlg::kPath] = MakeControl<QLineEdit>(this, CArrayMemberDlg::kPath, "", 5, 10, 215, 14);
    AddPathEdit(CArrayMemberDlg::kPath);
    button({CArrayMemberDlg::kSet, "Set", 225, 10, 22, 13});
    list_ = new QTreeWidget(this);
    list_->setObjectName(QString("id%1").arg(CArrayMemberDlg::kList));
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setGeometry(DialogRect(2, 32, 391, 215));
    // The list starts without columns or header; RefreshList brings them from the dialog.
    list_->setColumnCount(0);
    list_->setHeaderHidden(true);
    QObject::connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
      const QList<QTreeWidgetItem*> chosen = list_->selectedItems();
      // An empty selection is reported as -1. The cast relies on this branch running for the array
      // dialog's template alone.
      static_cast<CArrayMemberDlg&>(dialog_).Select(chosen.isEmpty() ? -1 : list_->indexOfTopLevelItem(chosen.front()));
    });
    button({kIdOk, "OK", 310, 11, 40, 14}, true);
    button({kIdCancel, "Cancel", 353, 11, 40, 14});
    FinishLayout(395, 249);
    return;
  }
  // Reached by templates without a layout; Run returns before such a window is shown.
  FinishLayout(200, 40);
}

// Called after every command, so it first checks whether the content differs from what is shown.
// Filling the list each time would lose the user's selection and scroll position.
void EngineDialogWindow::RefreshList() {
  auto& array = static_cast<CArrayMemberDlg&>(dialog_);
  if (array.Columns().size() == shownColumns_ && array.Rows() == shownRows_) {
    // The dialog has dropped its selection, so the list follows. Signals are blocked, as the
    // change comes from the dialog and need not be reported back to it.
    if (array.Selected() < 0 && !list_->selectedItems().isEmpty()) {
      const QSignalBlocker quiet(list_);
      list_->clearSelection();
    }
    return;
  }
  // Filled again: with updates off, emptied, its columns made anew, the rows added in one go.
  list_->setUpdatesEnabled(false);
  // Clearing the list drops its selection, which would otherwise reach the dialog as Select(-1) in
  // the middle of the refill.
  const QSignalBlocker quiet(list_);
  list_->clear();
  QStringList titles;
  for (const auto& column : array.Columns()) titles << FromUtf8(column.title);
  list_->setColumnCount(static_cast<int>(titles.size()));
  list_->setHeaderLabels(titles);
  list_->setHeaderHidden(titles.isEmpty());
  for (int i = 0; i < static_cast<int>(array.Columns().size()); ++i) {
    const auto& column = array.Columns()[static_cast<std::size_t>(i)];
    list_->setColumnWidth(i, column.width);
    list_->headerItem()->setTextAlignment(i, column.rightAligned ? Qt::AlignRight : Qt::AlignLeft);
  }
  QList<QTreeWidgetItem*> rows;
  for (const auto& row : array.Rows()) {
    auto* item = new QTreeWidgetItem;
    for (int i = 0; i < static_cast<int>(row.size()); ++i) {
      item->setText(i, FromUtf8(row[static_cast<std::size_t>(i)]));
      // A row may have more cells than there are columns: with 3 columns, a fourth cell (i = 3)
      // skips the alignment lookup, which would read past the end.
      if (i < static_cast<int>(array.Columns().size()) && array.Columns()[static_cast<std::size_t>(i)].rightAligned)
        item->setTextAlignment(i, Qt::AlignRight | Qt::AlignVCenter);
    }
    rows << item;
  }
  list_->addTopLevelItems(rows);
  list_->setUpdatesEnabled(true);
  // Remembered for the comparison at the next call: the columns by their number, the rows as a
  // full copy.
  shownColumns_ = array.Columns().size();
  shownRows_ = array.Rows();
}

// Brings the window in line with the dialog: controls, list, focus, new messages and finally the
// end. The messages come before the end so that the last ones appear while the window is still
// open.
void EngineDialogWindow::Refresh() {
  for (const auto& [id, control] : controls_) {
    control->setEnabled(dialog_.Enabled(id));
    const QString text = FromUtf8(dialog_.Text(id));
    if (auto* edit = dynamic_cast<QLineEdit*>(control)) {
      // Set only when different, because setText moves the cursor to the end and drops the
      // selection even for equal text.
      if (edit->text() != text) edit->setText(text);
    } else if (auto* lines = dynamic_cast<QPlainTextEdit*>(control)) {
      QString shown = text;
      // toPlainText gives bare \n line ends. Without this, "A\r\nB" would never equal the "A\nB"
      // read back, and each refresh would set the text anew and lose the scroll position.
      shown.replace("\r\n", "\n");
      if (lines->toPlainText() != shown) lines->setPlainText(shown);
    }
  }
  if (list_) RefreshList();
  // An id without a control here leaves the focus where it is.
  if (auto found = controls_.find(dialog_.Focus()); found != controls_.end()) found->second->setFocus();
  const std::vector<std::string>& messages = dialog_.MessageBoxes();
  // shownMessages_ counts the messages already shown: with 3 in the list and 2 shown, only the
  // third appears.
  for (; shownMessages_ < messages.size(); ++shownMessages_) ShowAppMessage(messages[shownMessages_]);
  // The visibility test matters for the refresh in Run before exec: a dialog that has ended by
  // then is answered by Run itself, with no window to close.
  if (dialog_.Ended() && isVisible()) done(dialog_.Result() == kIdOk ? QDialog::Accepted : QDialog::Rejected);
}

void EngineDialogWindow::Command(int id) {
  dialog_.Command(id);
  Refresh();
}

// Opens the dialog before the window appears, so one that ends while opening returns its result
// unseen, apart from its messages. The answer is the dialog's own result, not the code from exec.
int EngineDialogWindow::Run() {
  dialog_.Open();
  Refresh();
  if (dialog_.Ended()) return dialog_.Result();
  if (!HasLayout(dialog_.TemplateId())) return kIdCancel;
  // Escape and the window's close box are the dialog's Cancel.
  QObject::connect(this, &QDialog::rejected, this, [this] {
    // done() with a rejected result emits this signal too, after the dialog has already ended; the
    // test keeps it from getting a second Cancel.
    if (!dialog_.Ended()) dialog_.Command(kIdCancel);
  });
  exec();
  return dialog_.Ended() ? dialog_.Result() : kIdCancel;
}

InPlaceListWindow::InPlaceListWindow(engine::InPlaceListDialog& dialog, QWidget* parent)
    : QListWidget(parent), dialog_(dialog) {
  setObjectName(QString("id%1").arg(static_cast<qulonglong>(dialog.ControlId())));
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Without a parent the list is a window of its own, and the cell is taken in screen coordinates;
  // with one it is a child placed in the parent's coordinates.
  if (!parent) setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
}

// Blocks like a modal dialog although the list is a plain widget: the nested loop runs until
// Finish quits it.
int InPlaceListWindow::Run() {
  {
    // The block ends the wait cursor before the list is shown; it covers just the opening.
    const ui::WaitCursor wait;
    dialog_.Open();
  }
  if (dialog_.Ended()) return dialog_.Result();
  for (const std::string& text : dialog_.Items()) addItem(FromUtf8(text));
  if (dialog_.Selected() >= 0) setCurrentRow(dialog_.Selected());
  // Connected after the items and the starting row are set, so these are not reported to the
  // dialog as choices of the user.
  QObject::connect(this, &QListWidget::currentRowChanged, this, [this](int row) { dialog_.Select(row); });
  const engine::OvRect& cell = dialog_.Cell();
  // The cell is given by its edges: left 40 and right 140 make a width of 100.
  setGeometry(QRect(cell.left, cell.top, cell.right - cell.left, cell.bottom - cell.top));
  if (QWidget* owner = parentWidget()) {
    setFont(owner->font());
  } else {
    move(cell.left, cell.top);
  }
  show();
  raise();
  activateWindow();
  setFocus(Qt::OtherFocusReason);
  loop_.exec();
  return dialog_.Ended() ? dialog_.Result() : engine::kIdCancel;
}

void InPlaceListWindow::Finish(int id) {
  // hide() can take the focus away and so lead back here through focusOutEvent; the test stops
  // that second call once the dialog has ended.
  if (dialog_.Ended()) return;
  dialog_.Command(id);
  if (dialog_.Beeped()) ui::GetUiServices().Beep();
  // The list closes even if the command did not end the dialog; Run then answers Cancel.
  hide();
  loop_.quit();
}

// Escape and Enter are used up here and do not travel on to the parent, where they could close a
// surrounding dialog.
void InPlaceListWindow::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      Finish(engine::kIdCancel);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      Finish(engine::kIdOk);
      return;
    default:
      QListWidget::keyPressEvent(event);
  }
}

void InPlaceListWindow::focusOutEvent(QFocusEvent* event) {
  QListWidget::focusOutEvent(event);
  // Losing the focus to another window or control stores the choice; a menu passing by does not.
  if (event->reason() != Qt::PopupFocusReason && isVisible()) Finish(engine::kIdOk);
}

// Chooses the window by the dialog's actual class; those without a special case get the general
// EngineDialogWindow. In each case the caller receives a result id such as kIdOk or kIdCancel.
int RunEngineDialog(engine::EngineDialog& dialog, QWidget* parent) {
  if (auto* list = dynamic_cast<engine::InPlaceListDialog*>(&dialog)) {
    InPlaceListWindow window(*list, parent);
    return window.Run();
  }
  if (auto* enumType = dynamic_cast<engine::CEnumTypeDialog*>(&dialog)) {
    CEnumTypeDlg window(enumType->Type(), enumType->FlagsMode(), parent);
    // The separate window reports its outcome as a command, with everything but OK counted as
    // Cancel, and the result is then read from the dialog so that it has the last word.
    dialog.Command(window.DoModal() == kIdOk ? kIdOk : kIdCancel);
    return dialog.Result();
  }
  if (auto* select = dynamic_cast<engine::CSelectElementDialog*>(&dialog)) {
    CSelectElementDlg window(select->Stack(), select->Holder(), select->FlagsMode(), parent);
    dialog.Command(window.DoModal() == kIdOk ? kIdOk : kIdCancel);
    return dialog.Result();
  }
  if (dynamic_cast<engine::CFileLinkDlg*>(&dialog)) {
    ui::FilePrompt prompt;
    prompt.title = dialog.Caption();
    prompt.filters = {{"All Files (*.*)", "*.*"}};
    prompt.flags = ui::kOfnHideReadOnly | ui::kOfnPathMustExist | ui::kOfnFileMustExist;
    const std::optional<std::string> chosen = ui::GetUiServices().PromptOpenFile(prompt);
    // No file chosen means Cancel, and the dialog's file name is left untouched.
    if (!chosen) {
      dialog.Command(kIdCancel);
      return dialog.Result();
    }
    // The link is the file's full path name.
    dialog.SetText(engine::CFileLinkDlg::kFileName, ToUtf8(QFileInfo(FromUtf8(*chosen)).absoluteFilePath()));
    // Sent after the text is set, so the dialog already has the file name when it handles OK.
    dialog.Command(kIdOk);
    return dialog.Result();
  }
  EngineDialogWindow window(dialog, parent);
  return window.Run();
}

}  // namespace qm::objdb::views
