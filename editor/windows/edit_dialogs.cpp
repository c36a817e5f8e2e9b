// The edit dialogs on Qt Widgets.
#include "editor/windows/edit_dialogs.h"

#include "platform/ui/ui_services.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qm::editor {

namespace {

// Builds the three edit dialogs as views over form models, with the host that runs them modally.
// User input reaches a model through the signal handlers connected in each constructor: simple
// fields are stored directly, while choices that run a model rule go through Apply, which then
// calls Refresh. Refresh carries the state back, using the Show overloads to write each control's
// text, list, check mark, enabled state and visibility with its signals blocked. The model owns
// the state, and OK closes a dialog only once the model is no longer visible. Model strings are
// UTF-8 and widget strings are QString, so texts are converted at this border.
QString ToQ(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The reverse of ToQ, so valid text survives the round trip: an "é" typed as one QChar is two
// bytes in the model.
std::string FromQ(const QString& text) {
  return text.toUtf8().toStdString();
}

// Returns the widget with its own type, so a control can be created, named and stored in one
// expression. The name matters at run time, because FocusOnModel finds its target by it.
template <typename W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(name);
  return widget;
}

// Hiding is separate from disabling. A hidden control gives up its room in the layout, which lets
// a text field and a combo box share one row.
void ShowState(QWidget* widget, const FormControl& control) {
  widget->setEnabled(control.enabled);
  widget->setHidden(!control.visible);
}

void Show(QLineEdit* edit, const FormControl& control) {
  const QSignalBlocker block(edit);
  // setText moves the cursor to the end and drops the selection even for equal text. Typing in
  // txInitialValue leads to a Refresh after each edit, so without this test the cursor would jump
  // while the user corrects the middle of a value.
  if (edit->text() != ToQ(control.text)) edit->setText(ToQ(control.text));
  ShowState(edit, control);
}

void Show(QComboBox* combo, const FormControl& control) {
  const QSignalBlocker block(combo);
  QStringList items;
  for (const std::string& item : control.items) items << ToQ(item);
  QStringList shown;
  for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
  // The list is rebuilt only when its items or their order differ from the model's; otherwise only
  // the current index is set.
  if (shown != items) {
    combo->clear();
    combo->addItems(items);
  }
  // findText gives -1 for a text that is not in the list, and index -1 leaves nothing selected.
  // With items "A" and "B", the text "B" selects index 1 and the text "C" selects nothing.
  combo->setCurrentIndex(combo->findText(ToQ(control.text)));
  ShowState(combo, control);
}

void Show(QCheckBox* box, const FormControl& control) {
  // setChecked emits toggled, which the property dialog connects to the model. The blocker keeps
  // the view's own write from coming back as if the user had clicked.
  const QSignalBlocker block(box);
  box->setChecked(control.checked);
  ShowState(box, control);
}

// The buttons OK, Cancel and Help, named as the dialog names them.
QDialogButtonBox* Buttons(QDialog* dialog, const char* ok, const char* cancel, const char* help) {
  // The roles decide which signal of the box a click raises: accepted, rejected or helpRequested.
  // The constructors connect those signals, not the single buttons, so the object names may differ
  // from dialog to dialog.
  auto* buttons = new QDialogButtonBox(dialog);
  Named(buttons->addButton("&OK", QDialogButtonBox::AcceptRole), ok)->setDefault(true);
  Named(buttons->addButton("&Cancel", QDialogButtonBox::RejectRole), cancel);
  Named(buttons->addButton("&Help", QDialogButtonBox::HelpRole), help);
  return buttons;
}

}  // namespace

// The model names its target by object name, so a name used there must match one given through
// Named. An unknown name, or a control that is disabled or not visible, leaves the focus where it
// is. Before the dialog is shown no child counts as visible, which is why showEvent makes this
// call.
template <typename Form>
void CFormDialog<Form>::FocusOnModel() {
  if (QWidget* target = findChild<QWidget*>(ToQ(model_.focus)); target && target->isEnabled() && target->isVisible())
    target->setFocus();
}

// Defined here because it needs the complete QKeyEvent, which the header only declares.
template <typename Form>
bool CFormDialog<Form>::IsEscape(QKeyEvent* event) {
  return event->key() == Qt::Key_Escape;
}

// FocusOnModel and IsEscape are defined in this source file, so other sources link against these
// instantiations. They must follow the definitions above, and a dialog for a further form type
// needs a line of its own.
template class CFormDialog<PropForm>;
template class CFormDialog<BrowForm>;
template class CFormDialog<FilterForm>;

// --- CPropDialog --------------------------------------------------------------------------------------

CPropDialog::CPropDialog(PropForm& model, QWidget* parent) : CFormDialog(model, parent) {
  setObjectName("PropForm");
  auto* frame = new QGroupBox("Property definition", this);
  auto* form = new QFormLayout(frame);
  txPropName_ = Named(new QLineEdit(frame), "txPropName");
  comboDataType_ = Named(new QComboBox(frame), "comboDataType");
  txDefaultValue_ = Named(new QLineEdit(frame), "txDefaultValue");
  cbDefaultValue_ = Named(new QComboBox(frame), "cbDefaultValue");
  txInitialValue_ = Named(new QLineEdit(frame), "txInitialValue");
  cbValue_ = Named(new QComboBox(frame), "cbValue");
  lblDefaultValue_ = Named(new QLabel("&Default value:", frame), "lblDefaultValue");
  chkApply_ = Named(new QCheckBox("&Apply new \"Value\" setting to child browsers", frame), "chkApply");
  auto* typeLabel = new QLabel("Data &type:", frame);
  typeLabel->setBuddy(comboDataType_);
  auto* nameLabel = new QLabel("&Property:", frame);
  nameLabel->setBuddy(txPropName_);
  auto* valueLabel = new QLabel("&Value:", frame);
  valueLabel->setBuddy(txInitialValue_);
  // The mnemonic of the label leads to the text field, although the combo box cbDefaultValue_ sits
  // in the same row.
  lblDefaultValue_->setBuddy(txDefaultValue_);
  // The text field and the combo box stand side by side, and the model's visible flags decide
  // which of them the row shows. The value row below works the same way.
  auto* defaults = new QHBoxLayout;
  defaults->addWidget(txDefaultValue_);
  defaults->addWidget(cbDefaultValue_);
  auto* values = new QHBoxLayout;
  values->addWidget(txInitialValue_);
  values->addWidget(cbValue_);
  form->addRow(nameLabel, txPropName_);
  form->addRow(typeLabel, comboDataType_);
  form->addRow(lblDefaultValue_, defaults);
  form->addRow(valueLabel, values);
  form->addRow(chkApply_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(frame);
  auto* buttons = Buttons(this, "OKButton", "CancelButton", "HelpButton");
  layout->addWidget(buttons);

  // textEdited reports typing only, not setText, so a Refresh cannot trigger this handler. The
  // text is just stored; no other control has to follow.
  connect(txPropName_, &QLineEdit::textEdited, this,
          [this](const QString& text) { model_.txPropName.text = FromQ(text); });
  connect(txDefaultValue_, &QLineEdit::textEdited, this,
          [this](const QString& text) { model_.txDefaultValue.text = FromQ(text); });
  // This edit runs a model rule instead of a plain store, so it goes through Apply, which shows
  // all controls again and moves the focus only if the rule asks for it.
  connect(txInitialValue_, &QLineEdit::textEdited, this,
          [this](const QString& text) { Apply([&] { model_.SetValueText(FromQ(text)); }); });
  // activated fires for a user's choice only, also when the current item is picked again. The
  // item's text is copied to a std::string before the rule runs, so the Refresh that follows may
  // rebuild the list.
  connect(comboDataType_, &QComboBox::activated, this,
          [this](int index) { Apply([&] { model_.SetDataType(FromQ(comboDataType_->itemText(index))); }); });
  connect(cbDefaultValue_, &QComboBox::activated, this,
          [this](int index) { model_.cbDefaultValue.text = FromQ(cbDefaultValue_->itemText(index)); });
  connect(cbValue_, &QComboBox::activated, this,
          [this](int index) { model_.cbValue.text = FromQ(cbValue_->itemText(index)); });
  connect(chkApply_, &QCheckBox::toggled, this, [this](bool on) { model_.chkApply.checked = on; });
  // Ok runs the model's rule and then Finish, which returns without closing while the model is
  // still visible. An OK the model does not accept therefore leaves the dialog open, with the
  // focus where the model sent it.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { Ok(); });
  connect(buttons, &QDialogButtonBox::rejected, this, [this] { Cancel(); });
  connect(buttons, &QDialogButtonBox::helpRequested, this, [] { ui::GetUiServices().ShowHelpTopic(1150); });
}

// Safe to repeat at any moment, since it only copies from the model: it runs before exec, again in
// showEvent after the model's activation, and after each rule. The label follows only the enabled
// flag.
void CPropDialog::Refresh() {
  setWindowTitle(ToQ(model_.caption));
  Show(txPropName_, model_.txPropName);
  Show(comboDataType_, model_.comboDataType);
  Show(txDefaultValue_, model_.txDefaultValue);
  Show(cbDefaultValue_, model_.cbDefaultValue);
  Show(txInitialValue_, model_.txInitialValue);
  Show(cbValue_, model_.cbValue);
  Show(chkApply_, model_.chkApply);
  lblDefaultValue_->setEnabled(model_.lblDefaultValue.enabled);
}

// The selection comes after the base call, because the Refresh in there may call setText, which
// would drop it. With the value selected, the first key typed replaces it.
void CPropDialog::showEvent(QShowEvent* event) {
  CFormDialog::showEvent(event);
  if (model_.focus == "txInitialValue") txInitialValue_->selectAll();
}

// --- CBrowDialog --------------------------------------------------------------------------------------

CBrowDialog::CBrowDialog(BrowForm& model, QWidget* parent) : CFormDialog(model, parent) {
  setObjectName("browForm");
  // The title is fixed, so it is set once here and Refresh leaves it alone, unlike in the other
  // two dialogs.
  setWindowTitle(" Add New Browser");
  auto* frame = new QGroupBox("Browser Definition", this);
  auto* form = new QFormLayout(frame);
  txDescription_ = Named(new QLineEdit(frame), "txDescription");
  txUserAgent_ = Named(new QLineEdit(frame), "txUserAgent");
  cbParent_ = Named(new QComboBox(frame), "cbParent");
  auto* description = new QLabel("&Browser description:", frame);
  description->setBuddy(txDescription_);
  auto* agent = new QLabel("&Identifying user agent string:", frame);
  agent->setBuddy(txUserAgent_);
  auto* parentLabel = new QLabel("&Parent:", frame);
  parentLabel->setBuddy(cbParent_);
  form->addRow(description, txDescription_);
  form->addRow(agent, txUserAgent_);
  form->addRow(parentLabel, cbParent_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(frame);
  auto* buttons = Buttons(this, "OKButton", "btnCancel", "btnHelp");
  layout->addWidget(buttons);
  setMinimumWidth(460);

  connect(txDescription_, &QLineEdit::textEdited, this,
          [this](const QString& text) { model_.txDescription.text = FromQ(text); });
  connect(txUserAgent_, &QLineEdit::textEdited, this,
          [this](const QString& text) { model_.txUserAgent.text = FromQ(text); });
  connect(cbParent_, &QComboBox::activated, this,
          [this](int index) { model_.cbParent.text = FromQ(cbParent_->itemText(index)); });
  // Cancel goes to the model first, which records the outcome; Finish then turns Canceled into the
  // dialog's result code.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { Ok(); });
  connect(buttons, &QDialogButtonBox::rejected, this, [this] { Cancel(); });
  connect(buttons, &QDialogButtonBox::helpRequested, this, [] { ui::GetUiServices().ShowHelpTopic(1147); });
}

void CBrowDialog::Refresh() {
  Show(txDescription_, model_.txDescription);
  Show(txUserAgent_, model_.txUserAgent);
  Show(cbParent_, model_.cbParent);
}

// --- CFilterDialog ------------------------------------------------------------------------------------

CFilterDialog::CFilterDialog(FilterForm& model, QWidget* parent) : CFormDialog(model, parent) {
  setObjectName("FilterForm");
  auto* frame = new QGroupBox("Filter definition", this);
  auto* form = new QFormLayout(frame);
  cbProperty_ = Named(new QComboBox(frame), "cbProperty");
  lblDataType_ = Named(new QLabel(frame), "lblDataType");
  txMatchCond_ = Named(new QLineEdit(frame), "txMatchCond");
  txValueToSet_ = Named(new QLineEdit(frame), "txValueToSet");
  cbValueToSet_ = Named(new QComboBox(frame), "cbValueToSet");
  txPriority_ = Named(new QLineEdit(frame), "txPriority");
  cbBasedOn_ = Named(new QComboBox(frame), "cbBasedOn");
  txData_ = Named(new QLineEdit(frame), "txData");
  lblData_ = Named(new QLabel("Data field:", frame), "lblData");
  auto* property = new QHBoxLayout;
  // The stretch factor gives the spare width to the combo box, while the data type label beside it
  // keeps its natural size.
  property->addWidget(cbProperty_, 1);
  property->addWidget(lblDataType_);
  auto* value = new QHBoxLayout;
  value->addWidget(txValueToSet_);
  value->addWidget(cbValueToSet_);
  // QFormLayout sets a buddy only for labels it creates from a string. These labels are passed as
  // widgets, so the buddy that makes the mnemonic work is set here.
  auto label = [&](const char* text, QWidget* buddy) {
    auto* made = new QLabel(text, frame);
    made->setBuddy(buddy);
    return made;
  };
  form->addRow(label("&Property:", cbProperty_), property);
  form->addRow(label("&Match cond:", txMatchCond_), txMatchCond_);
  form->addRow(label("&Value to set:", txValueToSet_), value);
  form->addRow(label("&Priority:", txPriority_), txPriority_);
  form->addRow(new QLabel("Based on:", frame), cbBasedOn_);
  form->addRow(lblData_, txData_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(frame);
  auto* buttons = Buttons(this, "btnOK", "btnCancel", "btnHelp");
  layout->addWidget(buttons);
  setMinimumWidth(420);

  // Property and "Based on" are the two choices here that run model rules. The Refresh in Apply
  // then brings the data type label, the value controls and the data field in line with the model.
  connect(cbProperty_, &QComboBox::activated, this,
          [this](int index) { Apply([&] { model_.SetProperty(FromQ(cbProperty_->itemText(index))); }); });
  connect(cbBasedOn_, &QComboBox::activated, this,
          [this](int index) { Apply([&] { model_.SetBasedOn(FromQ(cbBasedOn_->itemText(index))); }); });
  connect(cbValueToSet_, &QComboBox::activated, this,
          [this](int index) { model_.cbValueToSet.text = FromQ(cbValueToSet_->itemText(index)); });
  connect(txMatchCond_, &QLineEdit::textEdited, this,
          [this](const QString& text) { model_.txMatchCond.text = FromQ(text); });
  connect(txValueToSet_, &QLineEdit::textEdited, this,
          [this](const QString& text) { model_.txValueToSet.text = FromQ(text); });
  connect(txPriority_, &QLineEdit::textEdited, this,
          [this](const QString& text) { model_.txPriority.text = FromQ(text); });
  connect(txData_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.txData.text = FromQ(text); });
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { Ok(); });
  connect(buttons, &QDialogButtonBox::rejected, this, [this] { Cancel(); });
  connect(buttons, &QDialogButtonBox::helpRequested, this, [] { ui::GetUiServices().ShowHelpTopic(1149); });
}

// Copies the model to the controls. The data type is shown as plain text and never read back, and
// the data field's label follows its enabled flag.
void CFilterDialog::Refresh() {
  setWindowTitle(ToQ(model_.caption));
  Show(cbProperty_, model_.cbProperty);
  Show(txMatchCond_, model_.txMatchCond);
  Show(txValueToSet_, model_.txValueToSet);
  Show(cbValueToSet_, model_.cbValueToSet);
  Show(txPriority_, model_.txPriority);
  Show(cbBasedOn_, model_.cbBasedOn);
  Show(txData_, model_.txData);
  lblDataType_->setText(ToQ(model_.lblDataType.text));
  lblData_->setEnabled(model_.lblData.enabled);
}

// --- QtFormHost ---------------------------------------------------------------------------------------

QtFormHost::~QtFormHost() = default;

// The dialog keeps a reference to the form of the first call, so later calls must pass the same
// object and it must outlive the dialog. exec returns when the dialog is done or hidden; its
// result is not passed on, so a caller reads the outcome from the form.
void QtFormHost::ShowModal(PropForm& form) {
  if (!prop_) prop_ = std::make_unique<CPropDialog>(form, parent_);
  prop_->Refresh();
  prop_->exec();
}

void QtFormHost::ShowModal(BrowForm& form) {
  // Kept after closing, so the next call reuses the same widgets and only refreshes them from the
  // model.
  if (!brow_) brow_ = std::make_unique<CBrowDialog>(form, parent_);
  brow_->Refresh();
  brow_->exec();
}

void QtFormHost::ShowModal(FilterForm& form) {
  if (!filter_) filter_ = std::make_unique<CFilterDialog>(form, parent_);
  filter_->Refresh();
  filter_->exec();
}

}  // namespace qm::editor
