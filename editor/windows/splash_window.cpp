// The splash window and About box.
#include "editor/windows/splash_window.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace qm::editor {

namespace {

// The product logo: a drawn emblem (the artwork is free to the implementer).
QPixmap Logo() {
  QPixmap picture(96, 96);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(30, 80, 150));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(4, 4, 88, 88);
  painter.setPen(QPen(Qt::white, 8));
  painter.drawLine(26, 28, 48, 72);
  painter.drawLine(48, 72, 70, 28);
  // Painting ends before the pixmap is handed out, since a paint device must not be destroyed
  // while a painter is active on it.
  painter.end();
  return picture;
}

}  // namespace

CSplashWindow::CSplashWindow(QWidget* parent) : QDialog(parent) {
  setObjectName("frmSplash");
  setWindowTitle("Vantora");
  auto* picLogo = new QLabel(this);
  picLogo->setObjectName("picLogo");
  picLogo->setPixmap(Logo());
  auto* lblProdName = new QLabel(kProductNameText, this);
  lblProdName->setObjectName("lblProdName");
  QFont big = lblProdName->font();
  // Relative to the label's own font: a 9-point default becomes 17 points.
  big.setPointSize(big.pointSize() + 8);
  big.setBold(true);
  lblProdName->setFont(big);
  auto* lblVersion = new QLabel(kVersionText, this);
  lblVersion->setObjectName("lblVersion");
  btnClose_ = new QPushButton("&Close", this);
  btnClose_->setObjectName("btnClose");
  // Push buttons in a dialog are auto-default unless told otherwise; with this off, Enter has no
  // default button until MakeAboutBox names one.
  btnClose_->setAutoDefault(false);
  btnClose_->hide();
  btnMinimize_ = new QPushButton("&Minimize", this);
  btnMinimize_->setObjectName("btnMinimize");
  btnMinimize_->setAutoDefault(false);
  btnMinimize_->hide();
  connect(btnClose_, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnMinimize_, &QPushButton::clicked, this, [this] { showMinimized(); });

  auto* texts = new QVBoxLayout;
  texts->addStretch();
  texts->addWidget(lblProdName);
  texts->addWidget(lblVersion);
  texts->addStretch();
  auto* top = new QHBoxLayout;
  top->addWidget(picLogo);
  top->addSpacing(16);
  top->addLayout(texts);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnMinimize_);
  buttons->addWidget(btnClose_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 16);
  layout->addLayout(top);
  layout->addLayout(buttons);
  // The hint is taken while both buttons are hidden, so they add no width or height to it. The
  // floor works per dimension: a hint of 300 by 220 gives 420 by 220.
  setFixedSize(sizeHint().expandedTo(QSize(420, 200)));
}

void CSplashWindow::MakeAboutBox() {
  btnClose_->show();
  btnClose_->setDefault(true);
  // Esc rejects a dialog: the cancel button's role.
  setModal(true);
}

void CSplashWindow::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // Hidden once the minimizing has ended (showing a minimized window makes it visible again).
  if (event->type() == QEvent::WindowStateChange && isMinimized())
    QMetaObject::invokeMethod(
        this, [this] { hide(); }, Qt::QueuedConnection);
}

void SplashHolder::ShowSplash() {
  window_ = std::make_unique<CSplashWindow>();
  // Set before show, because changing window flags hides a widget that is already visible.
  window_->setWindowFlag(Qt::SplashScreen, true);
  window_->show();
  // Control does not go back to the event loop here, so repaint draws at once and processEvents
  // lets pending window events through; the splash can then appear while the caller carries on.
  window_->repaint();
  QApplication::processEvents();
}

void SplashHolder::ShowAbout(QWidget* parent) {
  // Destroys the old instance first; the assignment alone would build the new window while the old
  // one still existed.
  window_.reset();
  window_ = std::make_unique<CSplashWindow>(parent);
  window_->MakeAboutBox();
  // exec runs a nested event loop, so Minimize can be called while window_ is the About box; its
  // isModal test tells the two uses apart.
  window_->exec();
  window_.reset();
}

void SplashHolder::Minimize() {
  // The start-up's splash only: an About box opened before the tick (modal) stays until it is closed.
  if (window_ && !window_->isModal()) window_->showMinimized();
}

}  // namespace qm::editor
