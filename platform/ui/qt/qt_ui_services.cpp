// The UI services on Qt Widgets.
#include "platform/ui/qt/qt_ui_services.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace qm::ui {

namespace {

QString ToQ(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromQ(const QString& text) {
  return text.toUtf8().toStdString();
}

QMessageBox::Icon IconOf(Icon icon) {
  switch (icon) {
    case Icon::Information:
      return QMessageBox::Information;
    case Icon::Warning:
      return QMessageBox::Warning;
    case Icon::Error:
      return QMessageBox::Critical;
    case Icon::Question:
      return QMessageBox::Question;
    case Icon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

struct ButtonChoice {
  int answer;
  QMessageBox::StandardButton standard;
};

std::vector<ButtonChoice> ButtonsOf(Buttons buttons) {
  switch (buttons) {
    case Buttons::Ok:
      return {{kIdOk, QMessageBox::Ok}};
    case Buttons::OkCancel:
      return {{kIdOk, QMessageBox::Ok}, {kIdCancel, QMessageBox::Cancel}};
    case Buttons::YesNo:
      return {{kIdYes, QMessageBox::Yes}, {kIdNo, QMessageBox::No}};
    case Buttons::YesNoCancel:
      return {{kIdYes, QMessageBox::Yes}, {kIdNo, QMessageBox::No}, {kIdCancel, QMessageBox::Cancel}};
    case Buttons::RetryCancel:
      return {{kIdRetry, QMessageBox::Retry}, {kIdCancel, QMessageBox::Cancel}};
  }
  return {{kIdOk, QMessageBox::Ok}};
}

}  // namespace

std::string QtFilterText(const FileFilter& filter) {
  std::string label = filter.text;
  if (const std::size_t open = label.find(" ("); open != std::string::npos) label.resize(open);
  std::string patterns = filter.pattern;
  for (char& c : patterns)
    if (c == ';') c = ' ';
  return label + " (" + patterns + ")";
}

int QtUiServices::MessageBox(const MessageBoxRequest& request) {
  QMessageBox box(IconOf(request.icon), ToQ(request.title), ToQ(request.text), QMessageBox::NoButton,
                  QApplication::activeWindow());
  box.setObjectName("messageBox");
  // Messages quote what users typed: "<" in a value is text, never markup.
  box.setTextFormat(Qt::PlainText);
  const std::vector<ButtonChoice> choices = ButtonsOf(request.buttons);
  std::vector<std::pair<QAbstractButton*, int>> made;
  for (const ButtonChoice& choice : choices) {
    QPushButton* button = box.addButton(choice.standard);
    button->setObjectName(QString("id%1").arg(choice.answer));
    made.emplace_back(button, choice.answer);
    if (choice.answer == request.defaultButton) box.setDefaultButton(button);
  }
  if (request.defaultButton == 0 && !made.empty()) box.setDefaultButton(static_cast<QPushButton*>(made[0].first));
  QPushButton* help = nullptr;
  if (request.helpTopic) {
    help = box.addButton(QMessageBox::Help);
    help->setObjectName("idHelp");
  }
  // Help shows its topic and leaves the box open, as the platform's message box does.
  for (;;) {
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    if (help && clicked == help) {
      ShowHelpTopic(request.helpTopic);
      continue;
    }
    for (const auto& [button, answer] : made)
      if (button == clicked) return answer;
    // Closed from the title bar: the Cancel answer where there is one, else the only button's.
    for (const ButtonChoice& choice : choices)
      if (choice.answer == kIdCancel) return kIdCancel;
    return choices.size() == 1 ? choices[0].answer : kIdCancel;
  }
}

void QtUiServices::Beep() {
  QApplication::beep();
}

std::optional<std::string> QtUiServices::InputBox(const std::string& prompt, const std::string& title,
                                                  const std::string& initialText) {
  QInputDialog dialog(QApplication::activeWindow());
  dialog.setObjectName("inputBox");
  dialog.setWindowTitle(ToQ(title));
  dialog.setLabelText(ToQ(prompt));
  for (QLabel* label : dialog.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
  dialog.setTextValue(ToQ(initialText));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return FromQ(dialog.textValue());
}

std::optional<std::string> QtUiServices::InputBoxWithHelp(const std::string& prompt, const std::string& title,
                                                          const std::string& initialText, int helpTopic) {
  QDialog dialog(QApplication::activeWindow());
  dialog.setObjectName("inputBox");
  dialog.setWindowTitle(ToQ(title));
  auto* layout = new QVBoxLayout(&dialog);
  auto* label = new QLabel(ToQ(prompt), &dialog);
  label->setObjectName("prompt");
  auto* edit = new QLineEdit(ToQ(initialText), &dialog);
  edit->setObjectName("text");
  edit->selectAll();
  auto* buttons =
      new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, &dialog);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("id1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("id2");
  buttons->button(QDialogButtonBox::Help)->setObjectName("idHelp");
  layout->addWidget(label);
  layout->addWidget(edit);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  QObject::connect(buttons, &QDialogButtonBox::helpRequested, &dialog, [this, helpTopic] { ShowHelpTopic(helpTopic); });
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return FromQ(edit->text());
}

std::optional<std::string> QtUiServices::PromptFile(const FilePrompt& prompt, bool open) {
  QFileDialog dialog(QApplication::activeWindow(), ToQ(prompt.title));
  dialog.setObjectName(open ? "openFileDialog" : "saveFileDialog");
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  dialog.setFileMode(open && (prompt.flags & kOfnFileMustExist) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !(prompt.flags & kOfnOverwritePrompt));
  dialog.setOption(QFileDialog::ReadOnly, false);
  QStringList filters;
  for (const FileFilter& filter : prompt.filters) filters << ToQ(QtFilterText(filter));
  if (!filters.isEmpty()) dialog.setNameFilters(filters);
  if (!prompt.defaultExtension.empty()) dialog.setDefaultSuffix(ToQ(prompt.defaultExtension));
  if (!prompt.initialFolder.empty()) dialog.setDirectory(ToQ(prompt.initialFolder));
  if (!prompt.initialName.empty()) dialog.selectFile(ToQ(prompt.initialName));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  return WithDefaultExtension(FromQ(chosen.front()), prompt.defaultExtension);
}

std::optional<std::string> QtUiServices::PromptOpenFile(const FilePrompt& prompt) {
  return PromptFile(prompt, true);
}

std::optional<std::string> QtUiServices::PromptSaveFile(const FilePrompt& prompt) {
  return PromptFile(prompt, false);
}

void QtUiServices::SetWaitCursor(bool on) {
  if (on)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

bool QtUiServices::OpenUrl(const std::string& target) {
  if (target.empty()) return false;
  // The target goes to the program as one argument, never through a shell.
  const QString program = openProgram_.empty() ? QStringLiteral("xdg-open") : ToQ(openProgram_);
  std::string path = target;
  if (path.starts_with("file://")) path = QUrl(ToQ(target)).toLocalFile().toStdString();
  // The opener starts even where no browser can (it reports that only in its exit status), so it is
  // watched: a local file then shows in the program's own viewer, and a failure on a web address is
  // told. The browser it starts outlives it and the program.
  std::function<void(int)> failed;
  if (path.starts_with('/')) {
    if (localViewer_) failed = [viewer = localViewer_, path](int) { viewer(path); };
  } else if (openFailed_) {
    failed = [report = openFailed_, target](int exitStatus) { report(target, exitStatus); };
  }
  if (!failed) return QProcess::startDetached(program, {ToQ(target)});

  auto* opener = new QProcess(QCoreApplication::instance());
  opener->setProgram(program);
  opener->setArguments({ToQ(target)});
  opener->setStandardOutputFile(QProcess::nullDevice());
  opener->setStandardErrorFile(QProcess::nullDevice());
  auto fallback = [failed, opener](int exitStatus) {
    opener->deleteLater();
    failed(exitStatus);
  };
  QObject::connect(opener, &QProcess::finished, opener, [fallback, opener](int code, QProcess::ExitStatus status) {
    if (status != QProcess::NormalExit || code != 0)
      fallback(status == QProcess::NormalExit ? code : -1);
    else
      opener->deleteLater();
  });
  QObject::connect(opener, &QProcess::errorOccurred, opener, [fallback](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) fallback(-1);
  });
  opener->start();
  return true;
}

bool QtUiServices::ShowHelpTopic(int topic) {
  if (helpLocation_.empty()) return false;
  std::string target = helpLocation_;
  if (const std::size_t at = target.find("%d"); at != std::string::npos) target.replace(at, 2, std::to_string(topic));
  return OpenUrl(target);
}

void FitToScreen(QWidget* window) {
  const QScreen* screen = window->screen();
  if (!screen) return;
  // The frame the window system adds: known once the window is shown, else room for a title bar.
  constexpr int kTitleBar = 32, kBorder = 4;
  QSize frame = window->frameGeometry().size() - window->size();
  if (frame.isEmpty()) frame = QSize(2 * kBorder, kTitleBar + kBorder);
  const QRect area = screen->availableGeometry();
  const QSize room = area.size() - frame;
  const QSize least = window->minimumSize();
  if (least.width() > room.width() || least.height() > room.height()) window->setMinimumSize(least.boundedTo(room));
  if (window->width() > room.width() || window->height() > room.height())
    window->resize(window->size().boundedTo(room));
  // Moved in only when it has a place of its own (a window not yet shown is placed by the window system).
  if (!window->isVisible() && !window->testAttribute(Qt::WA_Moved)) return;
  const QPoint inside(std::clamp(window->x(), area.left(), area.right() + 1 - window->width() - frame.width()),
                      std::clamp(window->y(), area.top(), area.bottom() + 1 - window->height() - frame.height()));
  if (inside != window->pos()) window->move(inside);
}

}  // namespace qm::ui
