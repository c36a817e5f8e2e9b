// The script editor.
#include "objdb/views/windows/script_editor.h"

#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/views/models/engine_access.h"
#include "objdb/views/models/script_text.h"
#include "objdb/views/windows/type_chooser.h"
#include "objdb/views/windows/value_editors.h"
#include "platform/com/core/task_mem.h"
#include "platform/ui/ui_services.h"

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>

#include <cstdio>
#include <cstring>

namespace qm::objdb::views {

namespace {

// Edit controls show line feeds; the body is kept with CR LF.
QString ShownBody(const std::string& body) {
  // Every body text on its way into the edit passes through here. OnOk makes the opposite
  // conversion with NormalizeLineBreaks before the text goes back to the model.
  QString shown = FromUtf8(body);
  shown.replace("\r\n", "\n");
  return shown;
}

}  // namespace

// ---- The dialog -----------------------------------------------------------------------------------

CScriptDlg::CScriptDlg(OvStack* path, OvStackItem* item, char* body, IFTypeDescRecord* returnType, DWORD kind,
                       char* arguments)
    : COvDialog(kScriptEditorTemplate, nullptr), model_(path, item, body, returnType, kind, arguments) {
  setWindowTitle("Edit Script");
  MakeControl<QLabel>(this, -1, "Script Type", 5, 5, 45, 10);
  kinds_[0] = MakeControl<QRadioButton>(this, 12044, "VBScript", 55, 4, 50, 10);
  kinds_[1] = MakeControl<QRadioButton>(this, 12045, "JScript", 110, 4, 45, 10);
  kinds_[2] = MakeControl<QRadioButton>(this, 12046, "C", 160, 4, 30, 10);
  MakeControl<QLabel>(this, -1, "Return Type", 5, 20, 50, 10);
  // Marks the place for the type chooser. Its geometry is read below, then it is hidden. It has
  // the chooser's own size, 186 by 31 units, so moving the chooser to its top left corner is
  // enough.
  auto* placeholder = MakeControl<QLabel>(this, 12048, "PlaceHolderForMyTypesCombo", 62, 17, 186, 31);
  placeholder->setFrameStyle(QFrame::Box);
  MakeControl<QLabel>(this, -1, "Arguments: typename argumentname,  typename argumentname, ....", 5, 52, 260, 10);
  arguments_ = new QLineEdit(this);
  arguments_->setObjectName("id1152");
  arguments_->setGeometry(DialogRect(5, 63, 260, 13));
  MakeControl<QLabel>(this, -1, "Script", 5, 80, 40, 10);
  auto* hint = MakeControl<QLabel>(this, -1, "Use <Ctrl + Tab> to <Tab>", 145, 80, 120, 10);
  hint->setAlignment(Qt::AlignRight);
  lineNumbers_ = MakeControl<QLabel>(this, 1151, "", 5, 92, 20, 110);
  lineNumbers_->setAlignment(Qt::AlignRight | Qt::AlignTop);
  lineNumbers_->setFrameStyle(QFrame::Box);
  body_ = new QPlainTextEdit(this);
  body_->setObjectName("id12030");
  body_->setGeometry(DialogRect(27, 92, 238, 110));
  body_->setLineWrapMode(QPlainTextEdit::NoWrap);
  auto* parameters = MakeControl<QPushButton>(this, 3, "Parameters...", 5, 207, 60, 14);
  parameters->hide();
  override_ = MakeControl<QPushButton>(this, 1137, "", 95, 207, 66, 14);
  ok_ = MakeControl<QPushButton>(this, kIdOk, "OK", 165, 207, 48, 14);
  ok_->setDefault(true);
  cancel_ = MakeControl<QPushButton>(this, kIdCancel, "Cancel", 217, 207, 48, 14);
  resize(DialogRect(0, 0, 270, 226).size());
  // The chooser starts from the model's context type, so model_ has to be constructed first; the
  // initializer list sees to that. The dialog is the chooser's parent and deletes it.
  chooser_ = new CTypeChooserDlg(model_.ContextType(), this);
  const QRect place = placeholder->geometry();
  placeholder->hide();
  chooser_->move(place.topLeft());
  chooser_->show();

  // Button index i stands for kind i + 1, and ShowState goes back with Kind() - 1. The clicked
  // signal comes from the user only, so the setChecked call in ShowState does not lead back into
  // OnKind.
  for (int i = 0; i < 3; ++i)
    connect(kinds_[i], &QRadioButton::clicked, this, [this, i] { OnKind(static_cast<DWORD>(i + 1)); });
  // The typed text goes into the model before the toggle, because ShowState then overwrites the
  // edit with the model's body. Without the first step, edits made since the last store would be
  // lost.
  connect(override_, &QPushButton::clicked, this, [this] {
    model_.SetBody(ToUtf8(body_->toPlainText()));
    model_.ToggleOverride();
    ShowState();
  });
  connect(ok_, &QPushButton::clicked, this, [this] { OnOk(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
  connect(body_, &QPlainTextEdit::textChanged, this, [this] { ShowLineNumbers(); });
  connect(body_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { ShowLineNumbers(); });
}

bool CScriptDlg::OnInitDialog() {
  // Load comes before the caption, return type, arguments and state are read from the model below.
  model_.Load();
  setWindowTitle(FromUtf8(model_.Caption()));
  // The skip flag and the selection have to be set before SelectDefaultType, which uses both to
  // build the type list. FillLibraries fills only the library box.
  chooser_->SetSkipVirtual(true);
  chooser_->SetSelection(model_.ReturnType());
  chooser_->FillLibraries();
  chooser_->SelectDefaultType();
  arguments_->setText(FromUtf8(model_.Arguments()));
  // For an inherited method the return type and the language are locked. Whether the body can be
  // edited is decided separately, through BodyEnabled in ShowState.
  if (model_.Inherits()) {
    chooser_->EnableChooser(false);
    for (QRadioButton* button : kinds_) button->setEnabled(false);
  }
  ShowState();
  // The dialog never gets smaller than it opened.
  initial_ = size();
  setMinimumSize(initial_);
  const QRect body = body_->geometry();
  // QRect::right() is left + width - 1, so resizeEvent adds 1 to get the width back. With a dialog
  // 500 wide and a body at 50 that is 400 wide, right() is 449 and bodyRight_ is 51. At a dialog
  // width of 600 the body becomes 600 - 51 - 50 + 1 = 500 wide.
  bodyLeft_ = body.left();
  bodyRight_ = width() - body.right();
  bodyBottom_ = height() - body.bottom();
  // Measures from a button's top left corner to the dialog's right and bottom edges. A button at x
  // 400 in a dialog 500 wide gives 100, and at width 600 it moves to x 500.
  auto fromEdge = [this](QWidget* widget) { return QPoint(width() - widget->x(), height() - widget->y()); };
  overrideFromEdge_ = fromEdge(override_);
  okFromEdge_ = fromEdge(ok_);
  cancelFromEdge_ = fromEdge(cancel_);
  // From here on resizeEvent may move the controls. Earlier resizes, such as the one in the
  // constructor, must not, as the distances are still zero then.
  laidOut_ = true;
  return true;
}

// Copies the model's state to the controls. The kind must be 1 to 3, as it indexes the three radio
// buttons. The edit's text is replaced and its undo history is lost, so a caller that wants to
// keep typed text stores it in the model first.
void CScriptDlg::ShowState() {
  kinds_[model_.Kind() - 1]->setChecked(true);
  body_->setPlainText(ShownBody(model_.Body()));
  body_->setEnabled(model_.BodyEnabled());
  switch (model_.Button()) {
    case OverrideButton::Hidden:
      override_->hide();
      break;
    case OverrideButton::Override:
      override_->setText(kOverrideText);
      override_->show();
      break;
    case OverrideButton::RemoveOverride:
      override_->setText(kRemoveOverrideText);
      override_->show();
      break;
  }
  ShowLineNumbers();
}

void CScriptDlg::ShowLineNumbers() {
  // Only the lines that show get a number.
  const int first = body_->verticalScrollBar()->value();
  // At least 1, so that the division below cannot be by zero. Lines do not wrap, so one text block
  // is one line, and the scroll bar's value is the index of the first line that shows.
  const int lineHeight = std::max(1, body_->fontMetrics().lineSpacing());
  // The box's own inside, not its viewport: the viewport gets its size only once the box shows.
  const int visible = body_->contentsRect().height() / lineHeight + 1;
  // The 1 added to the visible count covers a line cut off at the bottom: a height of 100 with
  // lines of 15 gives 6 + 1 = 7. The block count is passed along as the number of lines that
  // exist.
  lineNumbers_->setText(FromUtf8(LineNumberText(first, visible, body_->blockCount())));
}

// Stores the typed text first, because SetKind works on the model and ShowState then shows the
// model's body in place of the edit's.
void CScriptDlg::OnKind(DWORD kind) {
  model_.SetBody(ToUtf8(body_->toPlainText()));
  model_.SetKind(kind);
  ShowState();
}

void CScriptDlg::OnOk() {
  switch (model_.CheckOk()) {
    case ScriptOk::AsCancelled:
      reject();
      return;
    case ScriptOk::AskOverride: {
      ui::MessageBoxRequest request;
      request.title = "Override";
      char text[512];
      std::snprintf(text, sizeof text, kOverrideQuestion, model_.Name());
      request.text = text;
      request.buttons = ui::Buttons::YesNo;
      request.icon = ui::Icon::Question;
      // Any answer but Yes returns to the open dialog with the edits still in place.
      if (ui::GetUiServices().MessageBox(request) != ui::kIdYes) return;
      break;
    }
    case ScriptOk::Accept:
      break;
  }
  // The model must have the final texts before the dialog closes, since EditScript takes its
  // results from the model and also checks Accepted().
  model_.Accept(NormalizeLineBreaks(ToUtf8(body_->toPlainText())), ToUtf8(arguments_->text()), chooser_->Selection());
  accept();
}

void CScriptDlg::resizeEvent(QResizeEvent* event) {
  COvDialog::resizeEvent(event);
  if (!laidOut_) return;
  const QRect body = body_->geometry();
  body_->setGeometry(bodyLeft_, body.top(), width() - bodyRight_ - bodyLeft_ + 1,
                     height() - bodyBottom_ - body.top() + 1);
  const QRect numbers = lineNumbers_->geometry();
  // Uses the same bottom distance as the body, so the number column ends level with it.
  lineNumbers_->setGeometry(numbers.left(), numbers.top(), numbers.width(), height() - bodyBottom_ - numbers.top() + 1);
  override_->move(width() - overrideFromEdge_.x(), height() - overrideFromEdge_.y());
  ok_->move(width() - okFromEdge_.x(), height() - okFromEdge_.y());
  cancel_->move(width() - cancelFromEdge_.x(), height() - cancelFromEdge_.y());
  // A new height changes how many lines fit, so the numbers are made again.
  ShowLineNumbers();
}

void CScriptDlg::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) ShowLineNumbers();
  COvDialog::mousePressEvent(event);
}

HRESULT EditScript(OvStack* path, OvStackItem* item, char** body, IFTypeDescRecord* returnType,
                   IFTypeDescRecord** chosen, DWORD* kind, char** arguments) {
  // The texts given are the editor's from here on.
  char* givenBody = body ? std::exchange(*body, nullptr) : nullptr;
  // The exchange sets the caller's pointer to null at once, so every later return, a cancel
  // included, leaves no pointer to a text the editor now owns.
  char* givenArguments = arguments ? std::exchange(*arguments, nullptr) : nullptr;
  CScriptDlg dialog(path, item, givenBody, returnType, kind ? *kind : kScriptKindVBScript, givenArguments);
  // A dialog that closes through reject, as OnOk does for AsCancelled, ends here too, and the
  // caller's kind and chosen type stay as they were.
  if (dialog.DoModal() != kIdOk || !dialog.Model().Accepted()) return S_FALSE;
  ScriptEditModel& model = dialog.Model();
  if (body) *body = model.TakeBody();
  if (arguments) *arguments = model.TakeArguments();
  if (kind) *kind = model.Kind();
  if (IFTypeDescRecord* picked = model.TakeChosen()) {
    // The picked record comes with a reference, which goes to the caller or is released when the
    // caller did not ask for it. Without a picked type, the caller's variable is not written.
    if (chosen)
      *chosen = picked;
    else
      picked->Release();
  }
  return S_OK;
}

}  // namespace qm::objdb::views
