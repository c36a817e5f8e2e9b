// The code generator's dialog on Qt Widgets.
#include "editor/windows/code_cut_paste_dialog.h"

#include "editor/options/options_model.h"
#include "platform/ui/qt/qt_ui_services.h"

#include <QClipboard>
#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace qm::editor {

namespace {

// The code box's designed size and the least it goes down to.
constexpr QSize kCodeDesigned(720, 320);
constexpr QSize kCodeLeast(480, 160);

struct LanguageOption {
  const char* name;
  const char* caption;
  PageLanguage language;
};

constexpr LanguageOption kLanguageOptions[] = {
    {"optionClassicASP", "Classic ASP", PageLanguage::ClassicASP},
    {"OptionVBNet", "ASP.NET (VB.NET)", PageLanguage::ASPVBNET},
    {"OptionCSharp", "ASP.NET (C#)", PageLanguage::ASPCSharp},
    {"OptionCFMX", "ColdFusion MX", PageLanguage::CFMX},
    {"OptionJSP", "JSP", PageLanguage::JSP},
    {"OptionServlets", "Servlets", PageLanguage::Servlets},
};

QString Q(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

}  // namespace

CCodeCutPasteDialog::CCodeCutPasteDialog(CodeCutPasteModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName("frmCodeCutPaste");
  setWindowTitle(" Cut/paste statistics capture code");
  auto* layout = new QVBoxLayout(this);

  auto* frame = new QGroupBox("Generate code in this language:", this);
  frame->setObjectName("Frame1");
  auto* options = new QGridLayout(frame);
  int index = 0;
  for (const auto& option : kLanguageOptions) {
    auto* button = new QRadioButton(option.caption, frame);
    button->setObjectName(option.name);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    options->addWidget(button, index / 3, index % 3, Qt::AlignLeft);
    ++index;
    const PageLanguage language = option.language;
    connect(button, &QRadioButton::clicked, this, [this, language] {
      model_.ChooseLanguage(language);
      ShowCode();
    });
  }
  layout->addWidget(frame);

  auto* fields = new QGridLayout;
  const auto addField = [&](int row, const char* label, QLineEdit* edit) {
    fields->addWidget(new QLabel(label, this), row, 0);
    fields->addWidget(edit, row, 1);
  };
  title_ = Field("txtBrowserTitle", &CodeCutPasteModel::txtBrowserTitle);
  message_ = Field("txtBrowserMessage", &CodeCutPasteModel::txtBrowserMessage);
  color_ = Field("txtBrowserColor", &CodeCutPasteModel::txtBrowserColor);
  addField(0, "Browser title:", title_);
  addField(1, "Browser message:", message_);
  addField(2, "Browser background color:", color_);
  layout->addLayout(fields);

  auto* help = new QLabel(
      "INSTRUCTIONS: The browser title and message will be displayed in the browser briefly while Vantora executes "
      "the tests. If you prefer no message set the fields to blank. Set the background color to match what your "
      "site uses in the BODY BGCOLOR tag to avoid a color flicker during the test.",
      this);
  help->setObjectName("Label1");
  help->setWordWrap(true);
  layout->addWidget(help);

  code_ = new QPlainTextEdit(this);
  code_->setObjectName("Text1");
  code_->setLineWrapMode(QPlainTextEdit::NoWrap);
  code_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  code_->setMinimumSize(kCodeDesigned);
  connect(code_, &QPlainTextEdit::textChanged, this, [this] {
    if (showing_) return;
    // The box shows LF line ends; the model keeps the code's CR LF.
    model_.Text1 = code_->toPlainText().replace('\n', "\r\n").toStdString();
  });
  layout->addWidget(code_, 1);
  // The window's least height must hold the instructions wrapped at the narrowest the window gets (a
  // wrapped label offers only one line as its least height), or the buttons slide over the code box.
  help->setMinimumHeight(help->heightForWidth(kCodeDesigned.width()));

  vrwsLoc_ = new QLineEdit(this);
  vrwsLoc_->setObjectName("txtVrwsLoc");
  vrwsLoc_->setVisible(false);

  auto* buttons = new QHBoxLayout;
  const auto addButton = [&](const char* name, const char* caption, auto clicked) {
    auto* button = new QPushButton(caption, this);
    button->setObjectName(name);
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, clicked);
    buttons->addWidget(button);
  };
  addButton("Command2", "&Copy code to Clipboard",
            [this] { model_.Copy([](const std::string& text) { QGuiApplication::clipboard()->setText(Q(text)); }); });
  addButton("Command3", "&Save code to file...", [this] { model_.Save(); });
  buttons->addStretch();
  addButton("Command1", "C&lose", [this] { reject(); });
  layout->addLayout(buttons);
  // It opens at its designed size, the code box 720x320, and goes down to a smaller code box where the
  // screen has less room (a 1280x800 screen at 144 DPI).
  layout->activate();
  const QSize designed = sizeHint();
  code_->setMinimumSize(kCodeLeast);
  help->setMinimumHeight(help->heightForWidth(kCodeLeast.width()));
  resize(designed);
  ui::FitToScreen(this);
  Refresh();
}

QLineEdit* CCodeCutPasteDialog::Field(const char* name, std::string CodeCutPasteModel::*member) {
  auto* edit = new QLineEdit(this);
  edit->setObjectName(name);
  edit->installEventFilter(this);
  // Typing only stores the text; leaving the field generates the code.
  connect(edit, &QLineEdit::textChanged, this,
          [this, member](const QString& text) { model_.*member = text.toStdString(); });
  return edit;
}

void CCodeCutPasteDialog::ShowCode() {
  showing_ = true;
  QString text = Q(model_.Text1);
  text.replace("\r\n", "\n");
  code_->setPlainText(text);
  showing_ = false;
}

void CCodeCutPasteDialog::Refresh() {
  title_->setText(Q(model_.txtBrowserTitle));
  message_->setText(Q(model_.txtBrowserMessage));
  color_->setText(Q(model_.txtBrowserColor));
  vrwsLoc_->setText(Q(model_.txtVrwsLoc));
  for (const auto& option : kLanguageOptions) {
    if (auto* button = findChild<QRadioButton*>(option.name)) {
      button->setAutoExclusive(false);
      button->setChecked(model_.selected() == option.language);
      button->setAutoExclusive(true);
    }
  }
  ShowCode();
}

void CCodeCutPasteDialog::showEvent(QShowEvent* event) {
  model_.Activate();
  QDialog::showEvent(event);
}

bool CCodeCutPasteDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut && (watched == title_ || watched == message_ || watched == color_)) {
    model_.GenerateCode();
    ShowCode();
  }
  return QDialog::eventFilter(watched, event);
}

void ShowCodeCutPaste(const OptionsModel& options, QWidget* parent, const PageClock& clock,
                      const std::string& saveFolder) {
  CodeCutPasteModel model(clock);
  model.saveFolder = saveFolder;
  model.Tag = options.controls().btnRptSelectProp.text;
  model.txtVrwsLoc = options.controls().txtURL.text;
  CCodeCutPasteDialog dialog(model, parent);
  dialog.exec();
}

}  // namespace qm::editor
