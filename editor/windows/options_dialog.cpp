// The options dialog's widgets, built in code, and the notes window on the cache.
#include "editor/windows/options_dialog.h"

#include "editor/messages.h"
#include "editor/windows/reporting_dialogs.h"
#include "platform/ui/qt/qt_ui_services.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace qm::editor {

namespace {

// The length goes along with the pointer, so the view needs no closing null; the bytes are read as
// UTF-8.
QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Indexed by the kTab constants. The constructor must add the pages in the order of those
// constants, because Refresh and OnTabChanged exchange plain tab positions with the model.
constexpr const char* kTabCaptions[kOptionsTabCount] = {"General", "Logging", "Cache", "Reporting Options",
                                                        "Reports Database"};
// Entry i is the caption of cacheLabels_[i], whose enabled state comes from the model's
// cachelabel[i]. The order is not the one on screen: BuildCache puts 0, 1 and 6 in the memory row,
// 2 and 3 in the time-out row, 4 and 5 in the clean row.
constexpr const char* kCacheLabelCaptions[7] = {"Maximum memory available to cache:",
                                                "Bytes",
                                                "Cache time out period:",
                                                "Seconds",
                                                "Cache clean interval:",
                                                "Seconds",
                                                "/ isolated proc."};

// The notes text passes the focus on to OK, so it is read but never edited or selected.
class NotesText : public QPlainTextEdit {
 public:
  explicit NotesText(QWidget* parent) : QPlainTextEdit(parent) {}
  // Not owned. While it is null the text keeps the focus it gets.
  QWidget* passTo = nullptr;

 protected:
  // The base class handles the event first, so the text's own focus bookkeeping is complete before
  // the focus moves on and it receives the matching focus-out.
  void focusInEvent(QFocusEvent* event) override {
    QPlainTextEdit::focusInEvent(event);
    if (passTo) passTo->setFocus(Qt::OtherFocusReason);
  }
};

// A tab page that scrolls when the dialog is squeezed into a screen too small for it (1366x768 at 150 %),
// instead of squeezing its rows until their texts are cut. It asks for the page's own size, so that where
// the dialog fits nothing scrolls; it is never narrower than the page.
class PageScroll : public QScrollArea {
 public:
  PageScroll(QWidget* page, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes ownership of the page here and switches the page's background filling
    // on. The page's setAutoFillBackground(false) must therefore come after this call, or the page
    // would paint its own background over the tab's.
    setWidget(page);
    viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
  }
  QSize sizeHint() const override { return widget()->sizeHint(); }
  // The width reserves room for the vertical bar, since with the horizontal bar off a narrower
  // view would cut the page. The height is capped at six text lines: with a line spacing of 16 a
  // page needing 300 may shrink to 96, while one needing 60 keeps 60.
  QSize minimumSizeHint() const override {
    const QSize page = widget()->minimumSizeHint();
    return {page.width() + verticalScrollBar()->sizeHint().width(),
            std::min(page.height(), 6 * fontMetrics().lineSpacing())};
  }
};

}  // namespace

// The Build methods create the widgets and enter them in mirrors_, which ties a widget to its
// control in the model. User input goes from a widget to the model and comes back through Refresh,
// so the closing Refresh is what gives the widgets their first values. The model is held by
// reference and must outlive the dialog.
COptionsDialog::COptionsDialog(OptionsModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName("frmOptions");
  setWindowTitle(Q(text::kOptionsCaption));
  setModal(true);
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("SSTabOptions");
  tabs_->addTab(new PageScroll(BuildGeneral(), this), kTabCaptions[kTabGeneral]);
  tabs_->addTab(new PageScroll(BuildLogging(), this), kTabCaptions[kTabLogging]);
  tabs_->addTab(new PageScroll(BuildCache(), this), kTabCaptions[kTabCache]);
  tabs_->addTab(new PageScroll(BuildReporting(), this), kTabCaptions[kTabReporting]);
  tabs_->addTab(new PageScroll(BuildDatabase(), this), kTabCaptions[kTabDatabase]);
  // Connected after the pages are added: the first addTab makes tab 0 current and emits
  // currentChanged, which would otherwise reach the model as a tab change by the user.
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int tab) { OnTabChanged(tab); });

  auto* ok = new QPushButton("&OK", this);
  ok->setObjectName("cmdOK");
  ok->setDefault(true);
  auto* cancel = new QPushButton("&Cancel", this);
  cancel->setObjectName("cmdCancel");
  auto* help = new QPushButton("&Help", this);
  help->setObjectName("cmdHelp");
  connect(ok, &QPushButton::clicked, this, [this] { OnOk(); });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(help, &QPushButton::clicked, this, [this] { model_.Help(); });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addWidget(help);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addLayout(buttons);
  Refresh();
}

// Makes a field whose typed text is stored in the control that `member` points to. `edited` may be
// empty; a member function of OptionsModel fits it as well, with the model as the object it is
// called on.
QLineEdit* COptionsDialog::Edit(const char* name, Control OptionsControls::*member,
                                std::function<void(OptionsModel&)> edited) {
  auto* edit = new QLineEdit(this);
  edit->setObjectName(name);
  mirrors_[edit] = member;
  // textEdited is sent for the user's typing and not for setText, so Refresh can write to the
  // field without starting this handler again.
  connect(edit, &QLineEdit::textEdited, this, [this, member, edited = std::move(edited)](const QString& text) {
    (model_.controls().*member).text = text.toStdString();
    // The hook may change other controls, so the widgets are brought up to date after it. Without
    // a hook just this field's text has changed, and the field already shows it.
    if (edited) {
      edited(model_);
      Refresh();
    }
  });
  return edit;
}

// Makes a combo box with two ways in: `edited` follows a change of the text, `picked` a choice
// from the list, with its index. Either may be empty. The list itself belongs to the control's
// items and is filled by Refresh.
QComboBox* COptionsDialog::EditableCombo(const char* name, Control OptionsControls::*member,
                                         std::function<void(OptionsModel&)> edited,
                                         std::function<void(OptionsModel&, int)> picked) {
  auto* combo = new QComboBox(this);
  combo->setObjectName(name);
  combo->setEditable(true);
  // Enter must not add the typed text to the list, which would then differ from the control's
  // items.
  combo->setInsertPolicy(QComboBox::NoInsert);
  mirrors_[combo] = member;
  connect(combo, &QComboBox::editTextChanged, this, [this, combo, member, edited](const QString& text) {
    // This signal also comes when the text is set by code or by picking an entry, so a text the
    // model already holds is dropped here instead of counting as an edit.
    if ((model_.controls().*member).text == text.toStdString()) return;
    (model_.controls().*member).text = text.toStdString();
    if (edited) edited(model_);
    // The edit stays where it was typed; the rest of the tab follows.
    QSignalBlocker block(combo);
    Refresh();
  });
  // activated is sent for a user's choice, even of the entry already current, and not for
  // setCurrentIndex. Picking an entry with another text sends editTextChanged first, so `edited`
  // has run before `picked`.
  connect(combo, &QComboBox::activated, this, [this, picked](int index) {
    if (picked) picked(model_, index);
    Refresh();
  });
  return combo;
}

// With a `clicked` hook the model method alone decides the new state; without one the box stores
// it directly. So ckAutoLoad leaves its flag to SetAutoLoad, while ckShowVersion, given nullptr,
// writes `checked` itself. Refresh then shows what the model holds, which may differ from what was
// clicked.
QAbstractButton* COptionsDialog::Check(const char* name, const char* caption, Control OptionsControls::*member,
                                       std::function<void(OptionsModel&, bool)> clicked) {
  auto* box = new QCheckBox(QString::fromUtf8(caption), this);
  box->setObjectName(name);
  mirrors_[box] = member;
  connect(box, &QCheckBox::clicked, this, [this, member, clicked = std::move(clicked)](bool checked) {
    if (clicked) {
      clicked(model_, checked);
    } else {
      (model_.controls().*member).checked = checked;
    }
    Refresh();
  });
  return box;
}

// `name` and `member` may be null. A label without a member is not in mirrors_, so Refresh never
// disables it. For one with a member Refresh takes over the enabled state but not the text, except
// for Status, so the caption given here stays.
QLabel* COptionsDialog::Label(const char* name, const char* caption, Control OptionsControls::*member) {
  auto* label = new QLabel(QString::fromUtf8(caption), this);
  if (name) label->setObjectName(name);
  if (member) mirrors_[label] = member;
  return label;
}

// The controls are created as children of the dialog and move under their group box when its
// layout takes them. The same holds for the other pages.
QWidget* COptionsDialog::BuildGeneral() {
  auto* page = new QWidget(this);
  auto* startup = new QGroupBox("Editor Start-up", page);
  auto* startupLayout = new QVBoxLayout(startup);
  startupLayout->addWidget(Check("ckAutoLoad", "&Load the BDF specified below at start-up",
                                 &OptionsControls::ckAutoLoad, &OptionsModel::SetAutoLoad));
  startupLayout->addWidget(Edit("txAutoBDF", &OptionsControls::txAutoBDF));

  auto* properties = new QGroupBox("Property settings", page);
  auto* propertiesLayout = new QVBoxLayout(properties);
  propertiesLayout->addWidget(
      Check("ckShowVersion", "Show &version properties", &OptionsControls::ckShowVersion, nullptr));
  propertiesLayout->addWidget(
      Check("ckShowSystem", "Show system &properties", &OptionsControls::ckShowSystem, nullptr));

  auto* version = new QGroupBox("Version control", page);
  auto* versionLayout = new QGridLayout(version);
  QLabel* majorLabel = Label("lblMajorVer", "M&ajor version:", &OptionsControls::lblMajorVer);
  QLineEdit* majorEdit = Edit("txMajorver", &OptionsControls::txMajorver);
  // The buddy gives the label's mnemonic its target: Alt+A puts the focus into the major version
  // field.
  majorLabel->setBuddy(majorEdit);
  QLabel* minorLabel = Label("lblMinorVer", "Mi&nor version:", &OptionsControls::lblMinorVer);
  QLineEdit* minorEdit = Edit("txMinorVer", &OptionsControls::txMinorVer);
  minorLabel->setBuddy(minorEdit);
  versionLayout->addWidget(majorLabel, 0, 0);
  versionLayout->addWidget(majorEdit, 0, 1);
  versionLayout->addWidget(minorLabel, 1, 0);
  versionLayout->addWidget(minorEdit, 1, 1);
  versionLayout->addWidget(
      Check("ckVerIncrement", "&Increment version on save", &OptionsControls::ckVerIncrement, nullptr), 2, 0, 1, 2);

  auto* layout = new QVBoxLayout(page);
  layout->addWidget(startup);
  layout->addWidget(properties);
  layout->addWidget(version);
  layout->addStretch(1);
  return page;
}

QWidget* COptionsDialog::BuildLogging() {
  auto* page = new QWidget(this);
  auto* frame = new QGroupBox("Logging options", page);
  auto* grid = new QGridLayout(frame);
  grid->addWidget(Check("ckEnableLogging", "&Enable logging of user agents", &OptionsControls::ckEnableLogging,
                        &OptionsModel::SetEnableLogging),
                  0, 0, 1, 2);
  // Built by hand because its list is fixed: the entries are added once here, and Refresh looks
  // the control's text up among them instead of rebuilding the list.
  loggingType_ = new QComboBox(this);
  loggingType_->setObjectName("cbLoggingType");
  for (const char* entry : kLoggingTypes) loggingType_->addItem(entry);
  mirrors_[loggingType_] = &OptionsControls::cbLoggingType;
  // The text is stored, not the index, as the text is what Refresh searches for.
  connect(loggingType_, &QComboBox::activated, this,
          [this](int) { model_.controls().cbLoggingType.text = loggingType_->currentText().toStdString(); });
  auto* serverId = new QComboBox(this);
  serverId->setObjectName("cbServerId");
  // The single entry, and no handler stores a choice. Refresh selects it when the control's text
  // is exactly "All"; with another text the box shows nothing.
  serverId->addItem("All");
  mirrors_[serverId] = &OptionsControls::cbServerId;
  auto* typeLabel = Label(nullptr, "&Log setting:");
  typeLabel->setBuddy(loggingType_);
  auto* serverLabel = Label(nullptr, "&Server ID:");
  serverLabel->setBuddy(serverId);
  auto* fileEdit = Edit("txLogFile", &OptionsControls::txLogFile);
  auto* fileLabel = Label(nullptr, "Log &file:");
  fileLabel->setBuddy(fileEdit);
  grid->addWidget(typeLabel, 1, 0);
  grid->addWidget(loggingType_, 1, 1);
  grid->addWidget(serverLabel, 2, 0);
  grid->addWidget(serverId, 2, 1);
  grid->addWidget(fileLabel, 3, 0);
  grid->addWidget(fileEdit, 3, 1);
  grid->addWidget(Check("ckLogHitTester", "Log user agents from Hit Tester", &OptionsControls::ckLogHitTester, nullptr),
                  4, 0, 1, 2);
  auto* note = Label(nullptr,
                     "Note: These logging options provide a very basic way to record just the user agent and "
                     "date/time of browsers hitting your site.  For more more advanced reporting options see the "
                     "Reporting Options tab.");
  note->setWordWrap(true);
  grid->addWidget(note, 5, 0, 1, 2);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(frame);
  layout->addStretch(1);
  return page;
}

QWidget* COptionsDialog::BuildCache() {
  auto* page = new QWidget(this);
  auto* frame = new QGroupBox("Performance settings", page);
  auto* grid = new QGridLayout(frame);
  grid->addWidget(Check("ckPerfMode", "&Enable Quelmar Rapidstore(tm) technology (recommended)",
                        &OptionsControls::ckPerfMode, &OptionsModel::SetPerfMode),
                  0, 0, 1, 4);
  // These labels get no member pointer, since such a pointer cannot name one element of the
  // cachelabel array. They are kept in cacheLabels_ instead, and Refresh enables them in a loop of
  // its own.
  for (int i = 0; i < 7; ++i) {
    cacheLabels_[static_cast<std::size_t>(i)] =
        Label(("cachelabel" + std::to_string(i)).c_str(), kCacheLabelCaptions[i]);
  }
  grid->addWidget(cacheLabels_[0], 1, 0);
  grid->addWidget(Edit("txCacheMax", &OptionsControls::txCacheMax), 1, 1);
  grid->addWidget(cacheLabels_[1], 1, 2);
  grid->addWidget(cacheLabels_[6], 1, 3);
  grid->addWidget(cacheLabels_[2], 2, 0);
  grid->addWidget(Edit("txCacheTO", &OptionsControls::txCacheTO), 2, 1);
  grid->addWidget(cacheLabels_[3], 2, 2);
  grid->addWidget(cacheLabels_[4], 3, 0);
  grid->addWidget(Edit("txCacheClean", &OptionsControls::txCacheClean), 3, 1);
  grid->addWidget(cacheLabels_[5], 3, 2);
  auto* recommend = new QPushButton("Recommend my cache settings...", this);
  recommend->setObjectName("btnCacheRecommend");
  mirrors_[recommend] = &OptionsControls::btnCacheRecommend;
  connect(recommend, &QPushButton::clicked, this, [this] {
    model_.RecommendCache();
    Refresh();
  });
  auto* notes = new QPushButton("Important Notes...", this);
  notes->setObjectName("btnCacheNotes");
  connect(notes, &QPushButton::clicked, this, [this] { ShowCacheTips(this); });
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(recommend);
  buttons->addWidget(notes);
  buttons->addStretch(1);
  grid->addLayout(buttons, 4, 0, 1, 4);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(frame);
  layout->addStretch(1);
  return page;
}

QWidget* COptionsDialog::BuildReporting() {
  auto* page = new QWidget(this);
  auto* grid = new QGridLayout(page);
  grid->addWidget(Button("btnRptSelectProp", "&Select properties to log...", &OptionsControls::btnRptSelectProp,
                         &OptionsModel::RptSelectProp),
                  0, 0, 1, 2);
  auto* frame = new QGroupBox("Vantora Reports Web Service location", page);
  frame->setObjectName("frameVrwsLocation");
  auto* inner = new QGridLayout(frame);
  inner->setContentsMargins(4, 4, 4, 4);  // as wide as the tab's own fields were
  grid->setContentsMargins(4, 4, 4, 4);
  grid->addWidget(frame, 1, 0, 1, 2);
  // Qt makes radio buttons with the same parent exclude each other. Both server choices go into
  // the layout of this frame, so they form a pair apart from the one on the database tab.
  auto* local = new QRadioButton("&Run the Vantora Reports Service on this server", this);
  local->setObjectName("optRptLocalServer");
  mirrors_[local] = &OptionsControls::optRptLocalServer;
  connect(local, &QRadioButton::clicked, this, [this] {
    model_.ChooseRemoteServer(false);
    Refresh();
  });
  inner->addWidget(local, 0, 0, 1, 2);
  // Each field below its label, as wide as the frame; the web folder with its Select button.
  int row = 1;
  auto labelled = [&](const char* name, const char* caption, Control OptionsControls::*label, QLineEdit* edit,
                      QPushButton* beside = nullptr) {
    QLabel* shown = Label(name, caption, label);
    shown->setBuddy(edit);
    inner->addWidget(shown, row++, 0, 1, 2);
    // Without a button beside it the field spans both columns; with one it leaves column 1 free
    // for the button.
    inner->addWidget(edit, row, 0, 1, beside ? 1 : 2);
    if (beside) inner->addWidget(beside, row, 1);
    ++row;
  };
  // Leaving a field runs its check; a refused folder takes the focus back.
  auto onLeave = [this](QLineEdit* edit, std::function<bool(OptionsModel&)> left) {
    // Both steps are needed: the filter brings the field's focus-out to eventFilter, and the entry
    // in leaveChecks_ tells it which check to run. A check returns false to keep the user in the
    // field.
    edit->installEventFilter(this);
    leaveChecks_[edit] = std::move(left);
    return edit;
  };
  // The lambda supplies the result the check must give: true, so leaving this field is never
  // refused.
  labelled("lbWebAddress", "Web address for this server (www.example.com)", &OptionsControls::lbWebAddress,
           onLeave(Edit("txtWebAddress", &OptionsControls::txtWebAddress, &OptionsModel::WebAddressChanged),
                   [](OptionsModel& m) {
                     m.WebAddressLeft();
                     return true;
                   }));
  labelled(
      "lbWebDir", "Web host folder to run the web service under (i.e. /var/www/mysite)", &OptionsControls::lbWebDir,
      onLeave(Edit("txtWebDir", &OptionsControls::txtWebDir, &OptionsModel::WebDirChanged), &OptionsModel::WebDirLeft),
      Button("btnVrwsPathSelect", "S&elect ...", &OptionsControls::btnVrwsPathSelect, &OptionsModel::VrwsPathSelect));
  labelled("lbLogFile", "&Directory to store log files for troubleshooting", &OptionsControls::lbLogFile,
           onLeave(Edit("txtLogFileDir", &OptionsControls::txtLogFileDir, &OptionsModel::LogDirChanged),
                   &OptionsModel::LogDirLeft));
  auto* remote =
      new QRadioButton("&Use Vantora Reports Service installed on another server (Enter Web Service URL below)", this);
  remote->setObjectName("optRptRemoteServer");
  mirrors_[remote] = &OptionsControls::optRptRemoteServer;
  connect(remote, &QRadioButton::clicked, this, [this] {
    model_.ChooseRemoteServer(true);
    Refresh();
  });
  inner->addWidget(remote, row++, 0, 1, 2);
  auto* test = new QPushButton("&Test", this);
  test->setObjectName("btnTestVRWS");
  connect(test, &QPushButton::clicked, this, [this] {
    model_.TestVRWS();
    Refresh();
  });
  // Kept in url_ because eventFilter compares its text with the model's, to notice when the check
  // of another field has changed the URL.
  url_ = Edit("txtURL", &OptionsControls::txtURL, &OptionsModel::URLChanged);
  labelled("lbURL", "VN Reports Web Service URL (http://www.example.com/vrws/)", nullptr, url_, test);
  grid->setRowStretch(2, 1);
  model_.reportingWindows().webDirectory = [this](WebDirectorySelect& dialog) { ShowWebDirectoryDialog(dialog, this); };
  model_.reportingWindows().properties = [this](PropertiesSelect& dialog) { ShowPropertiesDialog(dialog, this); };
  return page;
}

QWidget* COptionsDialog::BuildDatabase() {
  auto* page = new QWidget(this);
  auto* frame = new QGroupBox("Database settings", page);
  frame->setObjectName("fraReportsDatabase");
  // Disabling a group box disables everything inside it, whatever the children's own flags say.
  // Enabling it again leaves those children disabled that Refresh has switched off themselves, so
  // the order in which the map is walked does not matter.
  mirrors_[frame] = &OptionsControls::fraReportsDatabase;
  auto* grid = new QGridLayout(frame);
  auto* access = new QRadioButton("&Access:", this);
  access->setObjectName("optMSAccess");
  mirrors_[access] = &OptionsControls::optMSAccess;
  connect(access, &QRadioButton::clicked, this, [this] {
    model_.ChooseAccess(true);
    Refresh();
  });
  grid->addWidget(access, 0, 0);
  auto* mdbRow = new QHBoxLayout;
  mdbRow->addWidget(Edit("txtMDBPath", &OptionsControls::txtMDBPath, &OptionsModel::MdbPathEdited), 1);
  mdbRow->addWidget(
      Button("btnPickMDB", "S&elect...", &OptionsControls::btnPickMDB, [](OptionsModel& model) { model.PickMdb(); }));
  grid->addLayout(mdbRow, 0, 1);
  // Created under the dialog, but the grid moves it into the same frame as the Access button, and
  // that common parent is what makes the two exclusive.
  auto* server = new QRadioButton("&SQL Server (fill out options below)", this);
  server->setObjectName("optSQLServer");
  mirrors_[server] = &OptionsControls::optSQLServer;
  connect(server, &QRadioButton::clicked, this, [this] {
    model_.ChooseAccess(false);
    Refresh();
  });
  grid->addWidget(server, 1, 0, 1, 2);

  auto* serverFrame = new QGroupBox(this);
  serverFrame->setObjectName("SQLServerFrame");
  mirrors_[serverFrame] = &OptionsControls::SQLServerFrame;
  auto* fields = new QGridLayout(serverFrame);
  QComboBox* servers = EditableCombo("cboServer", &OptionsControls::cboServer, &OptionsModel::ServerEdited,
                                     &OptionsModel::ServerClicked);
  fields->addWidget(Label("lblSQLServer", "SQL Server:", &OptionsControls::lblSQLServer), 0, 0);
  fields->addWidget(servers, 0, 1, 1, 2);
  fields->addWidget(Check("chkNTAuthentication", "Use Windows NT Integrated Authentication",
                          &OptionsControls::chkNTAuthentication, &OptionsModel::SetIntegratedSecurity),
                    1, 0, 1, 3);
  // On two lines, broken at the space nearest the middle: a wrapped label asks its layout for the height
  // of one line and was cut.
  QString noteText = QString::fromUtf8(text::kNTAuthenticationNote.data());
  // The search runs backwards from the middle, so the break falls at or before it. In a text of 20
  // characters with spaces at 8 and 11 it starts at 10 and breaks at 8. Without a space it gives
  // -1, and the text stays on one line, as it does for a space at position 0.
  if (const qsizetype middle = noteText.lastIndexOf(' ', noteText.size() / 2); middle > 0) noteText[middle] = '\n';
  auto* ntNote = new QLabel(noteText, this);
  ntNote->setObjectName("lblNTAuthenticationNote");
  // Never lower than its two lines: a page squeezed into a small screen takes the room from elsewhere.
  ntNote->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  fields->addWidget(ntNote, 2, 0, 1, 3);
  fields->addWidget(Label("lblUsername", "Username:", &OptionsControls::lblUsername), 3, 0);
  fields->addWidget(Edit("txtUsername", &OptionsControls::txtUsername, &OptionsModel::DatabaseEdited), 3, 1, 1, 2);
  fields->addWidget(Label("lblPassword", "Password:", &OptionsControls::lblPassword), 4, 0);
  QLineEdit* password = Edit("txtPassword", &OptionsControls::txtPassword, &OptionsModel::DatabaseEdited);
  password->setEchoMode(QLineEdit::Password);
  fields->addWidget(password, 4, 1, 1, 2);
  fields->addWidget(Label("lblDatabase", "Database:", &OptionsControls::lblDatabase), 5, 0);
  fields->addWidget(EditableCombo("cboDatabase", &OptionsControls::cboDatabase, &OptionsModel::DatabaseEdited,
                                  [](OptionsModel& model, int index) {
                                    Control& combo = model.controls().cboDatabase;
                                    // The index comes from the widget and is used on the model's
                                    // list, so it is checked against that list first. Out of
                                    // range, the control keeps its index and text, but
                                    // DatabaseEdited still runs.
                                    if (index >= 0 && static_cast<std::size_t>(index) < combo.items.size()) {
                                      combo.listIndex = index;
                                      combo.text = combo.items[static_cast<std::size_t>(index)];
                                    }
                                    model.DatabaseEdited();
                                  }),
                    5, 1);
  fields->addWidget(Button("btnDisplayDatabases", "&Lookup...", &OptionsControls::btnDisplayDatabases,
                           [](OptionsModel& model) { model.Lookup(); }),
                    5, 2);
  fields->addWidget(Label("lblOwner", "Table Owner:", &OptionsControls::lblOwner), 6, 0);
  QLineEdit* owner = Edit("txtOwner", &OptionsControls::txtOwner, &OptionsModel::DatabaseEdited);
  // The owner field is not in leaveChecks_; eventFilter knows it by owner_ and asks OwnerLeft when
  // the focus goes.
  owner->installEventFilter(this);
  owner_ = owner;
  fields->addWidget(owner, 6, 1, 1, 2);
  QLabel* driverLabel = Label("lblDriver", "ODBC &driver:", &OptionsControls::lblDriver);
  QWidget* driver = EditableCombo("cboDriver", &OptionsControls::cboDriver, &OptionsModel::DriverEdited,
                                  &OptionsModel::DriverClicked);
  driverLabel->setBuddy(driver);
  fields->addWidget(driverLabel, 7, 0);
  fields->addWidget(driver, 7, 1, 1, 2);
  grid->addWidget(serverFrame, 2, 0, 1, 2);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Button("btnTest", "&Test Settings", &OptionsControls::btnTest,
                            [](OptionsModel& model) { model.TestSettings(); }));
  buttons->addWidget(Button("btnCreate", "&Initialize Report Tables", &OptionsControls::btnCreate,
                            [](OptionsModel& model) { model.Initialize(); }));
  buttons->addStretch(1);
  grid->addLayout(buttons, 3, 0, 1, 2);
  // Starts empty. It is the one label whose text Refresh copies from the model, so results reach
  // the user when the handler that produced them refreshes.
  QLabel* status = Label("Status", "", &OptionsControls::Status);
  status->setWordWrap(true);
  grid->addWidget(status, 4, 0, 1, 2);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(frame);
  layout->addStretch(1);
  return page;
}

// Makes a button that runs a model method and then refreshes. Unlike the hooks of Edit and Check,
// `clicked` must not be empty: it is called without a test, and an empty std::function throws.
QPushButton* COptionsDialog::Button(const char* name, const char* caption, Control OptionsControls::*member,
                                    std::function<void(OptionsModel&)> clicked) {
  auto* button = new QPushButton(QString::fromUtf8(caption), this);
  button->setObjectName(name);
  mirrors_[button] = member;
  connect(button, &QPushButton::clicked, this, [this, clicked = std::move(clicked)] {
    clicked(model_);
    Refresh();
  });
  return button;
}

bool COptionsDialog::eventFilter(QObject* watched, QEvent* event) {
  // The conditions are in this order so that OwnerLeft is asked just when the owner field itself
  // loses the focus. When it answers true the widgets are refreshed and the focus goes back to the
  // field.
  if (watched == owner_ && event->type() == QEvent::FocusOut && model_.OwnerLeft()) {
    Refresh();
    owner_->setFocus(Qt::OtherFocusReason);
  }
  if (event->type() == QEvent::FocusOut) {
    // The cast pointer serves as a key for the lookup; the filter is installed on widgets alone.
    // While a check runs, leaving_ keeps a further focus-out from starting another one.
    if (auto it = leaveChecks_.find(static_cast<QWidget*>(watched)); it != leaveChecks_.end() && !leaving_) {
      leaving_ = true;  // a message box of the check takes the focus too
      auto* edit = static_cast<QLineEdit*>(watched);
      const bool keep = it->second(model_);
      // at() relies on the field being in mirrors_, which holds because the fields given to
      // onLeave are all made by Edit.
      const Control& control = model_.controls().*mirrors_.at(edit);
      // A refresh is needed in three cases: the check refused, it rewrote this field's text, or it
      // changed the URL. Otherwise the widgets are left alone.
      if (!keep || edit->text().toStdString() != control.text ||
          model_.controls().txtURL.text != url_->text().toStdString()) {
        Refresh();
        // Still under leaving_. If the focus was on its way from the web folder to the log folder,
        // taking it back makes the log folder lose it, and that focus-out must not run the log
        // folder's check.
        if (!keep) edit->setFocus(Qt::OtherFocusReason);
      }
      leaving_ = false;
    }
  }
  // The event is passed on whatever the check said, so the field still does its own focus-out
  // handling.
  return QDialog::eventFilter(watched, event);
}

// Copies the model's controls into the widgets, never the other way. It can be called after any
// change of the model, and repeated calls with an unchanged model change nothing.
void COptionsDialog::Refresh() {
  const OptionsControls& controls = model_.controls();
  for (const auto& [widget, member] : mirrors_) {
    const Control& control = controls.*member;
    // Without this, values set below would come back through the widgets' signals as if the user
    // had entered them.
    QSignalBlocker block(widget);
    widget->setEnabled(control.enabled);
    const QString text = QString::fromStdString(control.text);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      // Set only when different, because setText moves the cursor to the end. When the user types
      // in the middle of a text, the model already holds the same text and the cursor stays.
      if (edit->text() != text) edit->setText(text);
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      if (combo->isEditable()) {
        QStringList items;
        for (const std::string& item : control.items) items.push_back(QString::fromStdString(item));
        QStringList shown;
        for (int i = 0; i < combo->count(); ++i) shown.push_back(combo->itemText(i));
        // The list is rebuilt only when it differs, since clear() also drops the current entry and
        // the text in the edit.
        if (shown != items) {
          combo->clear();
          combo->addItems(items);
        }
        if (control.listIndex >= 0 && control.listIndex < combo->count() && combo->currentIndex() != control.listIndex)
          combo->setCurrentIndex(control.listIndex);
        // Comes after the index, as setting the index overwrites the edit with that entry's text.
        // With the items A and B, listIndex 1 and the text "Bx", the box first shows "B" and then
        // "Bx". A text that is in no entry is kept this way.
        if (combo->currentText() != text) combo->setEditText(text);
      } else {
        // A text that is not among the entries gives -1, which leaves the box without a selection.
        combo->setCurrentIndex(combo->findText(text));
      }
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget); button && button->isCheckable()) {
      // Qt does not let setChecked(false) clear the checked button of an exclusive pair; it is
      // cleared when the other one is set. The pair shows the model correctly as long as one of
      // its two controls is checked.
      button->setChecked(control.checked);
    } else if (auto* label = qobject_cast<QLabel*>(widget); label && member == &OptionsControls::Status) {
      label->setText(text);
    }
  }
  for (std::size_t i = 0; i < cacheLabels_.size(); ++i) {
    // An entry is null until BuildCache has made its label.
    if (cacheLabels_[i]) cacheLabels_[i]->setEnabled(controls.cachelabel[i].enabled);
  }
  // The model decides which tab is shown. The blocker keeps this switch from arriving in
  // OnTabChanged as one by the user.
  if (tabs_ && tabs_->currentIndex() != model_.SelectedTab()) {
    QSignalBlocker block(tabs_);
    tabs_->setCurrentIndex(model_.SelectedTab());
  }
  // Remembered for the next tab change, whose signal gives the new tab but not the one left.
  shownTab_ = tabs_ ? tabs_->currentIndex() : 0;
}

// The model is told that the dialog is visible and active before the widgets are filled, so
// changes it makes in those calls are shown at once. Sizing comes next, then centring, which needs
// the final width and height.
void COptionsDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  model_.SetVisible(true);
  model_.Activate();
  Refresh();
  // The whole page where the screen has room for it (the first size a window gets stops at two thirds of
  // the screen, and the pages scroll rather than set a minimum); FitToScreen bounds it below.
  resize(size().expandedTo(sizeHint()));
  if (const QScreen* screen = this->screen()) {
    const QRect area = screen->availableGeometry();
    // The area's own origin is added because a second screen does not start at 0: for an area at x
    // = 1920, 1600 wide, a dialog of 800 goes to 1920 + 400 = 2320.
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
  }
  ui::FitToScreen(this);
}

// OK and Cancel both end by hiding the dialog, so the model learns of it here for either.
void COptionsDialog::hideEvent(QHideEvent* event) {
  model_.SetVisible(false);
  QDialog::hideEvent(event);
}

void COptionsDialog::OnTabChanged(int tab) {
  const int left = shownTab_;
  // shownTab_ still holds the tab left, as Refresh alone updates it. Going from 2 to 3 calls
  // TabChanged(2, 3); if the model still selects 2 afterwards, Refresh turns the tabs back without
  // a signal and shownTab_ stays 2.
  model_.TabChanged(left, tab);
  Refresh();
}

void COptionsDialog::OnOk() {
  // When the model refuses, the dialog stays open, and the refresh shows whatever Ok() changed in
  // the controls, such as another selected tab.
  if (model_.Ok()) {
    Refresh();
    accept();
  } else {
    Refresh();
  }
}

// Cancel, Escape and the close box alike: the controls go back to the stored values.
void COptionsDialog::reject() {
  model_.Cancel();
  Refresh();
  QDialog::reject();
}

// Runs modally and returns QDialog::Accepted after OK, QDialog::Rejected otherwise. The dialog is
// gone on return; the values live on in the model.
int ShowOptionsDialog(OptionsModel& model, QWidget* parent) {
  COptionsDialog dialog(model, parent);
  return dialog.exec();
}

void ShowCacheTips(QWidget* parent) {
  QDialog tips(parent);
  tips.setObjectName("frmCacheTips");
  tips.setWindowTitle(Q(text::kCacheTipsCaption));
  auto* notes = new NotesText(&tips);
  notes->setObjectName("Text1");
  notes->setReadOnly(true);
  // Each CR/LF pair becomes a single LF, so it counts as one line break.
  notes->setPlainText(Q(text::kCacheTips).replace("\r\n", "\n"));
  auto* ok = new QPushButton("&OK", &tips);
  ok->setObjectName("Command1");
  ok->setDefault(true);
  // Set before the window is shown, so that a click into the text or the Tab key leads back to OK,
  // and Enter keeps closing the window.
  notes->passTo = ok;
  QObject::connect(ok, &QPushButton::clicked, &tips, &QDialog::accept);
  auto* layout = new QVBoxLayout(&tips);
  layout->addWidget(notes);
  layout->addWidget(ok, 0, Qt::AlignRight);
  tips.resize(460, 360);
  ok->setFocus();
  tips.exec();
}

}  // namespace qm::editor
