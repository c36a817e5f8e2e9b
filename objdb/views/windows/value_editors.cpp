// The dialog editors of one value.
#include "objdb/views/windows/value_editors.h"

#include "objdb/engine/messages.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "platform/com/core/unknown.h"
#include "platform/ui/ui_services.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>

#include <limits>

namespace qm::objdb::views {

namespace {

// Runs the modal dialogs that edit one value, moving text between the controls and a model that
// does the loading and committing. The functions at the end choose a dialog, hand it the path and
// item and run it with DoModal. When it opens, OnInitDialog loads the model first and fills the
// controls from it. CEditPropDlg commits its text on OK and stays open if the model refuses it,
// while its flags go through a separate Set button. CPathPropDlg applies path and value at once
// through its own Set buttons, so Close only ends the dialog.
QLineEdit* LineEdit(QWidget* parent, int id, int x, int y, int w, int h) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString("id%1").arg(id));
  edit->setGeometry(COvDialog::DialogRect(x, y, w, h));
  // Values are shown and taken whole, however long.
  edit->setMaxLength(std::numeric_limits<int>::max());
  return edit;
}

// Edit controls show line feeds; a long string keeps the line breaks it was given.
QString ForMultiLineEdit(const std::string& text) {
  QString shown = FromUtf8(text);
  // Only CR LF pairs are folded, so "a\r\nb" is shown as "a\nb"; EditText puts the pairs back
  // after an edit.
  shown.replace("\r\n", "\n");
  return shown;
}

}  // namespace

// ---- The dialogs --------------------------------------------------------------------------------

namespace {

const char* CaptionOf(ValueEditorKind kind) {
  return kind == ValueEditorKind::String ? "Edit String" : "Edit Property";
}

}  // namespace

// Exactly one of line_ and multi_ is created, by kind, and the other stays null; the later methods
// test these pointers, not the kind, to find the text control. The flag controls are created in
// both layouts, so the code that reads them needs no null check. Qt's parent ownership deletes the
// controls with the dialog.
CEditPropDlg::CEditPropDlg(ValueEditorKind kind, OvStack* path, OvStackItem* item)
    : COvDialog(kind == ValueEditorKind::String ? kEditStringTemplate : kEditPropertyTemplate, nullptr),
      model_(kind, path, item) {
  setWindowTitle(CaptionOf(kind));
  QPushButton* ok;
  QPushButton* cancel;
  if (kind == ValueEditorKind::String) {
    MakeControl<QGroupBox>(this, 1136, "Value", 5, 2, 322, 150);
    multi_ = new QPlainTextEdit(this);
    // The multi-line box carries the same id, 1001, as the single line of the other layout.
    multi_->setObjectName("id1001");
    multi_->setGeometry(DialogRect(10, 12, 312, 135));
    multi_->setLineWrapMode(QPlainTextEdit::NoWrap);
    flagGroup_ = MakeControl<QGroupBox>(this, 1150, "Value Flags", 5, 155, 205, 40);
    read_ = MakeControl<QCheckBox>(this, 12013, "Read", 12, 170, 40, 10);
    write_ = MakeControl<QCheckBox>(this, 12014, "Write", 57, 170, 40, 10);
    default_ = MakeControl<QCheckBox>(this, 12015, "Default", 102, 170, 45, 10);
    set_ = MakeControl<QPushButton>(this, 1135, "Set", 155, 167, 45, 14);
    ok = MakeControl<QPushButton>(this, kIdOk, "OK", 220, 167, 50, 14);
    cancel = MakeControl<QPushButton>(this, kIdCancel, "Cancel", 277, 167, 50, 14);
    FinishLayout(332, 199);
  } else {
    MakeControl<QGroupBox>(this, 1136, "Value", 5, 2, 152, 30);
    line_ = LineEdit(this, 1001, 10, 13, 142, 13);
    flagGroup_ = MakeControl<QGroupBox>(this, 1150, "Value Flags", 5, 34, 100, 44);
    read_ = MakeControl<QCheckBox>(this, 12013, "Read", 10, 43, 40, 10);
    write_ = MakeControl<QCheckBox>(this, 12014, "Write", 10, 53, 40, 10);
    default_ = MakeControl<QCheckBox>(this, 12015, "Default", 10, 63, 40, 10);
    set_ = MakeControl<QPushButton>(this, 1135, "Set", 55, 52, 45, 14);
    ok = MakeControl<QPushButton>(this, kIdOk, "OK", 110, 42, 47, 14);
    cancel = MakeControl<QPushButton>(this, kIdCancel, "Cancel", 110, 62, 47, 14);
    FinishLayout(162, 81);
  }
  // Enter in the single-line editor presses the default button and so commits; in the multi-line
  // box Enter goes into the text as a line break.
  ok->setDefault(true);
  ok->setAutoDefault(true);
  connect(set_, &QPushButton::clicked, this, [this] { OnSet(); });
  connect(ok, &QPushButton::clicked, this, [this] { OnOk(); });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

bool CEditPropDlg::OnInitDialog() {
  // Must come first: the text, the flag boxes and whether they are shown are all read from the
  // loaded model.
  model_.Load();
  if (line_) line_->setText(FromUtf8(model_.Text()));
  if (multi_) {
    multi_->setPlainText(ForMultiLineEdit(model_.Text()));
    // Read back from the widget instead of keeping the string passed in, because the widget may
    // normalise characters; EditText compares against this to tell whether the user changed
    // anything.
    shown_ = multi_->toPlainText();
  }
  // The whole group goes, Set button included, so a value without flags offers no way to reach
  // OnSet.
  if (!model_.ShowsFlags()) {
    for (QWidget* control :
         {static_cast<QWidget*>(flagGroup_), static_cast<QWidget*>(read_), static_cast<QWidget*>(write_),
          static_cast<QWidget*>(default_), static_cast<QWidget*>(set_)})
      control->hide();
  } else {
    read_->setChecked(model_.Boxes().read);
    write_->setChecked(model_.Boxes().write);
    default_->setChecked(model_.Boxes().defaultValue);
    default_->setEnabled(model_.DefaultBoxEnabled());
  }
  if (line_) line_->setFocus();
  if (multi_) multi_->setFocus();
  return true;
}

std::string CEditPropDlg::EditText() const {
  if (line_) return ToUtf8(line_->text());
  if (!multi_) return {};
  // An untouched text goes back byte for byte; an edited one keeps the line breaks it came with.
  QString text = multi_->toPlainText();
  // Returning the model's own text avoids a round trip through the widget, which would turn
  // "a\r\nb" into "a\nb" even though nobody edited it.
  if (text == shown_) return model_.Text();
  // The widget's text has bare line feeds, so for a value that came with CR LF an edited "a\nbc"
  // goes back as "a\r\nbc". A value that had only line feeds is left with them.
  if (model_.Text().find("\r\n") != std::string::npos) text.replace("\n", "\r\n");
  return ToUtf8(text);
}

// Passes the three boxes to the model at once, independently of the text. OnOk does not read the
// boxes, so ticks made without pressing Set are not handed on.
void CEditPropDlg::OnSet() {
  // A refused change keeps the stored flags, as the array editor's Set does.
  static_cast<void>(model_.SetFlags({read_->isChecked(), write_->isChecked(), default_->isChecked()}));
}

void CEditPropDlg::OnOk() {
  // The dialog closes only if the commit succeeds; after a refusal it stays open with the text
  // untouched, and the reason is shown in a message box for currency and date or in the status
  // line for the other kinds.
  if (SUCCEEDED(model_.Commit(EditText()))) {
    accept();
    return;
  }
  // The typed text stays for the user to correct.
  if (model_.Kind() == ValueEditorKind::Currency || model_.Kind() == ValueEditorKind::Date) {
    ui::MessageBoxRequest request;
    request.text = model_.RefusalText();
    ui::GetUiServices().MessageBox(request);
    return;
  }
  ShowStatus(FromUtf8(model_.RefusalText()));
}

CPathPropDlg::CPathPropDlg(OvStack* path, OvStackItem* item)
    : COvDialog(kPathPropertyTemplate, nullptr), model_(path, item) {
  setWindowTitle("Edit PathToProperty");
  // Without tracking, Qt sends move events only while a button is held, and mouseMoveEvent could
  // not clear the status as the pointer passes. The status label needs it set separately, since
  // tracking is per widget.
  setMouseTracking(true);
  auto* note = MakeControl<QLabel>(this, -1, "Note: Method names not allowed in the path.", 5, 3, 195, 10);
  note->setAlignment(Qt::AlignHCenter);
  MakeControl<QGroupBox>(this, -1, "Path ", 5, 15, 195, 28);
  path_ = LineEdit(this, 12023, 10, 25, 140, 13);
  auto* setPath = MakeControl<QPushButton>(this, 12021, "Set", 155, 25, 40, 13);
  MakeControl<QGroupBox>(this, -1, "Value", 5, 45, 195, 28);
  value_ = LineEdit(this, 12005, 10, 55, 140, 13);
  auto* setValue = MakeControl<QPushButton>(this, 12022, "Set", 155, 55, 40, 13);
  auto* status = MakeControl<QLabel>(this, 12025, "Static", 5, 79, 140, 10);
  status->setMouseTracking(true);
  auto* close = MakeControl<QPushButton>(this, kIdOk, "Close", 150, 77, 50, 14);
  close->setDefault(true);
  Settle(DialogRect(0, 0, 205, 95).size());
  connect(setPath, &QPushButton::clicked, this, [this] {
    SetStatus(model_.SetPath(ToUtf8(path_->text())));
    // The value belongs to the path, so it is read again after a path change; the value button
    // rereads it too, showing what the model holds instead of what was typed.
    value_->setText(FromUtf8(model_.ValueText()));
  });
  connect(setValue, &QPushButton::clicked, this, [this] {
    SetStatus(model_.SetValue(ToUtf8(value_->text())));
    value_->setText(FromUtf8(model_.ValueText()));
  });
  connect(close, &QPushButton::clicked, this, [this] { accept(); });
}

void CPathPropDlg::SetStatus(const std::string& text) {
  // An empty text leaves the current message standing; clearing is left to mouseMoveEvent.
  if (!text.empty())
    if (auto* status = findChild<QLabel*>("id12025")) status->setText(FromUtf8(text));
}

bool CPathPropDlg::OnInitDialog() {
  // A failed load returns before any field is filled.
  if (!model_.Load()) return false;
  path_->setText(FromUtf8(model_.PathText()));
  // A hint stands in for a path, so it is selected and the first key typed replaces it.
  if (model_.PathIsHint()) path_->selectAll();
  value_->setText(FromUtf8(model_.ValueText()));
  path_->setFocus();
  return true;
}

void CPathPropDlg::mouseMoveEvent(QMouseEvent* event) {
  if (auto* status = findChild<QLabel*>("id12025")) status->clear();
  COvDialog::mouseMoveEvent(event);
}

// ---- The exports --------------------------------------------------------------------------------

HRESULT EditProperty(OvStack* path, OvStackItem* item) {
  // A null item gives a null property, and a null type falls through to the plain editor. The
  // result is S_OK however the dialog was closed, so callers cannot tell a cancel from a commit.
  IFPropertyDesc* property = item ? item->object : nullptr;
  IFType* type = PropertyValueType(property, path);
  if (type && (type->GetFlags() & OvTypeFlags::Virtual)) {
    CPathPropDlg dialog(path, item);
    dialog.DoModal();
  } else {
    CEditPropDlg dialog(ValueEditorKind::Property, path, item);
    dialog.DoModal();
  }
  return S_OK;
}

DWORD_PTR EditString(OvStack* path, OvStackItem* item) {
  CEditPropDlg dialog(ValueEditorKind::String, path, item);
  dialog.DoModal();
  return 0;
}

namespace {

HRESULT EditWithRecord(ValueEditorKind kind, OvStack* path, OvStackItem* item) {
  IFPropertyDesc* property = item ? item->object : nullptr;
  com::ComPtr<IFTypeDescRecord> record;
  // The record is fetched only to prove that the property has one; the dialog does not receive it,
  // and without it no dialog opens. ComPtr releases it on return.
  if (!property || FAILED(property->GetTypeRef(path, &record)) || !record) return E_FAIL;
  CEditPropDlg dialog(kind, path, item);
  dialog.DoModal();
  return S_OK;
}

}  // namespace

HRESULT EditCurrencyProperty(OvStack* path, OvStackItem* item) {
  return EditWithRecord(ValueEditorKind::Currency, path, item);
}

HRESULT EditDateProperty(OvStack* path, OvStackItem* item) {
  return EditWithRecord(ValueEditorKind::Date, path, item);
}

}  // namespace qm::objdb::views
