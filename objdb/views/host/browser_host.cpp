// The object browser's host window.
#include "objdb/views/host/browser_host.h"

#include "objdb/engine/messages.h"
#include "objdb/engine/view_services.h"
#include "objdb/engine_faces.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/views/windows/browser_frame.h"
#include "objdb/views/windows/ov_dialog.h"
#include "objdb/views/windows/ovview.h"
#include "platform/com/runtime/moniker.h"

#include "platform/com/core/bstr.h"
#include "platform/com/runtime/persist.h"
#include "platform/ui/qt/qt_ui_services.h"
#include "platform/ui/ui_services.h"

#include <QAction>
#include <QCloseEvent>
#include <QDockWidget>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStatusBar>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

namespace qm::objdb::views {

// The program's outside message sink: registered in the running object table under the engine's
// moniker, it appends every engine message to the messages pane.
class HostMessageSink final : public engine::IFMessageSink {
 public:
  // If the table or the moniker cannot be had, cookie_ stays 0 and the window works on without the
  // engine's messages.
  explicit HostMessageSink(BrowserHost* host) : host_(host) {
    com::ComPtr<IRunningObjectTable> table;
    com::ComPtr<IMoniker> moniker;
    if (SUCCEEDED(GetRunningObjectTable(0, &table)) &&
        SUCCEEDED(CreateFileMoniker(engine::kMessageSinkMonikerText, &moniker)))
      table->Register(0, this, moniker.Get(), &cookie_);
  }
  // The table's entry must go before the object does: the fixed reference counts cannot keep the
  // sink alive for it.
  virtual ~HostMessageSink() {
    com::ComPtr<IRunningObjectTable> table;
    if (cookie_ && SUCCEEDED(GetRunningObjectTable(0, &table))) table->Revoke(cookie_);
  }
  // A copy would carry the same cookie and revoke the registration a second time.
  HostMessageSink(const HostMessageSink&) = delete;
  HostMessageSink& operator=(const HostMessageSink&) = delete;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFMessageSink)) {
      *out = static_cast<engine::IFMessageSink*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The host owns the sink.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT OnMessage(const char* text, DWORD length) override {
    // length bounds the text, so no terminator is needed, and null text gives an empty line.
    // Trailing line ends go because the pane starts a new paragraph for each message: "Loaded\r\n"
    // is added as "Loaded".
    std::string line(text ? text : "", text ? length : 0);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    host_->AddMessage(line);
    return S_OK;
  }

 private:
  BrowserHost* host_;
  DWORD cookie_ = 0;
};

BrowserHost::BrowserHost() : area_(new QWidget(this)), status_(new QLabel(this)), messages_(new QPlainTextEdit(this)) {
  setObjectName("browserHost");
  setWindowTitle("Object Browser");
  area_->setObjectName("browserArea");
  setCentralWidget(area_);
  status_->setObjectName("statusText");
  statusBar()->addWidget(status_, 1);
  auto* dock = new QDockWidget("Messages Window", this);
  dock->setObjectName("messagesWindow");
  dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
  messages_->setObjectName("messages");
  messages_->setReadOnly(true);
  // Past this many lines Qt drops the oldest, which bounds the memory of a long session.
  messages_->setMaximumBlockCount(10000);
  dock->setWidget(messages_);
  addDockWidget(Qt::BottomDockWidgetArea, dock);
  // The sink may be called as soon as it is registered, so messages_ must exist by now.
  sink_ = std::make_unique<HostMessageSink>(this);
  QMenu* file = menuBar()->addMenu("&File");
  file->setObjectName("fileMenu");
  // run has a deduced type because each lambda passed below is a type of its own. Giving this as
  // the context ends the connection with the window.
  auto command = [&](const char* name, const char* text, QKeySequence keys, auto run) {
    QAction* action = file->addAction(text);
    action->setObjectName(name);
    action->setShortcut(keys);
    connect(action, &QAction::triggered, this, run);
  };
  command("fileOpen", "&Open...", QKeySequence::Open, [this] { OpenCommand(); });
  command("fileSave", "&Save", QKeySequence::Save, [this] {
    if (document_) Save();
  });
  command("fileSaveAs", "Save &As...", QKeySequence("Ctrl+Shift+S"), [this] { SaveAsCommand(); });
  command("fileClose", "&Close", QKeySequence("Ctrl+W"), [this] { CloseCommand(); });
  file->addSeparator();
  // Goes through closeEvent, so leaving by the menu asks about changes just as the close box does.
  command("fileExit", "E&xit", QKeySequence("Ctrl+Q"), [this] { close(); });
  resize(900, 600);
  ui::FitToScreen(this);
}

// The document is closed first so that messages the engine sends meanwhile still reach the sink.
// The pane outlives both, as Qt deletes child widgets in the base destructor.
BrowserHost::~BrowserHost() {
  CloseDocument();
  sink_.reset();
}

// Drops the current document without asking, even when the new file then fails to open;
// OpenCommand asks beforehand.
bool BrowserHost::Open(const std::string& file) {
  CloseDocument();
  com::ComPtr<IFType> type;
  if (FAILED(ovobj::ovOpenRoot(file.c_str(), IID_IFType, reinterpret_cast<void**>(type.GetAddressOf()))) || !type) {
    AddMessage("Could not open " + file);
    return false;
  }
  document_ = type;
  file_ = file;
  ShowTitle();
  // The browser comes from the engine: the root type's EditType with the browser bit.
  com::ComPtr<IFEdit> edit;
  const QRect inside = area_->rect();
  // An area without size still gives a rectangle of 1 by 1.
  const OvRect rect{0, 0, std::max(inside.width(), 1), std::max(inside.height(), 1)};
  DWORD_PTR window = 0;
  if (SUCCEEDED(type->QueryInterface(IID_IFEdit, reinterpret_cast<void**>(edit.GetAddressOf()))) && edit)
    edit->EditType(HandleOf(area_), reinterpret_cast<DWORD_PTR>(&rect), engine::kEditBrowser, 0, &window);
  // The cast gives null for a window of another class, so the test below catches that as well as a
  // missing window.
  browser_ = dynamic_cast<COvBrowserWnd*>(WindowOf(window));
  if (!browser_) {
    AddMessage("Could not make the browser of " + file);
    return false;
  }
  browser_->onStatus = [this](const std::string& text) { status_->setText(FromUtf8(text)); };
  status_->setText(FromUtf8(browser_->StatusText()));
  PlaceBrowser();
  // What the document is as the browser shows it, to tell a change from it.
  savedText_ = DocumentText();
  return true;
}

// Works with nothing open, as in the first Open. The browser goes before the document it shows is
// closed, and clearing browser_ keeps PlaceBrowser from using a deleted window.
void BrowserHost::CloseDocument() {
  delete browser_;
  browser_ = nullptr;
  if (document_) {
    document_->Close();
    document_.Reset();
  }
  file_.clear();
  savedText_.clear();
  ShowTitle();
}

// The document in its text form, as a .dtx file holds it (without the terminators that each save draws
// anew), to compare with the form it had when it was opened or last saved. The engine keeps no change
// flag of its own.
std::string BrowserHost::DocumentText() const {
  if (!document_) return {};
  com::ComPtr<IPersistFile> persist;
  if (FAILED(document_->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(persist.GetAddressOf()))) || !persist)
    return {};
  // One name for every snapshot of this window: the text form names the file it was written to.
  char unique[64];
  std::snprintf(unique, sizeof unique, "ovbrowse-%d-%p.dtx", static_cast<int>(::getpid()),
                static_cast<const void*>(this));
  const std::string path = (std::filesystem::temp_directory_path() / unique).string();
  std::string text;
  // FALSE writes a copy only: the document keeps its own file as the current one.
  if (SUCCEEDED(persist->Save(com::Utf8ToUtf16(path).c_str(), FALSE))) {
    std::ifstream in(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The error_code form does not throw, also when a failed save left no file to remove.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  // Every save draws new terminator GUIDs for the text blocks: they tell nothing about a change.
  constexpr std::string_view kTerminator = "Terminator = {";
  // Only the text between the braces goes, so Terminator = {12AB} becomes Terminator = {} and both
  // sides of a comparison lose the same part. A brace that is never closed leaves the text as it
  // is.
  for (std::size_t at = text.find(kTerminator); at != std::string::npos; at = text.find(kTerminator, at + 1)) {
    const std::size_t from = at + kTerminator.size();
    const std::size_t end = text.find('}', from);
    if (end != std::string::npos) text.erase(from, end - from);
  }
  return text;
}

// Each call with a document open saves all of it to a temporary file and reads it back, so this is
// not a test for frequent use.
bool BrowserHost::IsModified() const {
  return document_ && DocumentText() != savedText_;
}

bool BrowserHost::Save() {
  return SaveAs(file_);
}

// Also does the work of Save, which passes the current name. file_ and savedText_ change only
// after success, so a failed save leaves the old name in place and the changes still count as
// unsaved.
bool BrowserHost::SaveAs(const std::string& file) {
  if (!document_) return false;
  com::ComPtr<IPersistFile> persist;
  HRESULT hr = document_->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(persist.GetAddressOf()));
  if (SUCCEEDED(hr) && persist) {
    const std::u16string name = com::Utf8ToUtf16(file);
    // A null name means the document's current file; TRUE makes a new name the current one.
    hr = persist->Save(file == file_ ? nullptr : name.c_str(), TRUE);
  }
  if (FAILED(hr)) {
    AddMessage("Could not save " + file);
    ui::MessageBoxRequest request;
    request.title = "Object Browser";
    request.text = "The document could not be saved as " + file + ".";
    request.icon = ui::Icon::Error;
    ui::GetUiServices().MessageBox(request);
    return false;
  }
  file_ = file;
  // The state just saved is the new baseline for IsModified.
  savedText_ = DocumentText();
  ShowTitle();
  return true;
}

namespace {

ui::FilePrompt DocumentPrompt(const char* title, const std::string& initial) {
  ui::FilePrompt prompt;
  prompt.title = title;
  prompt.initialName = initial;
  prompt.filters = {{"Common Files (*.dtl;*.dtx)", "*.dtl;*.dtx"},
                    {"Binary Files (*.dtl)", "*.dtl"},
                    {"Text Files (*.dtx)", "*.dtx"},
                    {"All Files (*.*)", "*.*"}};
  prompt.defaultExtension = "dtl";
  prompt.flags = ui::kOfnHideReadOnly | ui::kOfnPathMustExist;
  return prompt;
}

}  // namespace

// The question about changes comes before the prompt. Cancelling the prompt leaves the document
// open, since it is Open that closes it.
bool BrowserHost::OpenCommand() {
  if (!MayCloseDocument()) return false;
  ui::FilePrompt prompt = DocumentPrompt("Open", "");
  prompt.flags |= ui::kOfnFileMustExist;
  const std::optional<std::string> chosen = ui::GetUiServices().PromptOpenFile(prompt);
  if (!chosen) return false;
  return Open(*chosen);
}

bool BrowserHost::SaveAsCommand() {
  if (!document_) return false;
  ui::FilePrompt prompt = DocumentPrompt("Save As", file_);
  prompt.flags |= ui::kOfnOverwritePrompt;
  const std::optional<std::string> chosen = ui::GetUiServices().PromptSaveFile(prompt);
  if (!chosen) return false;
  return SaveAs(*chosen);
}

bool BrowserHost::CloseCommand() {
  if (!MayCloseDocument()) return false;
  CloseDocument();
  return true;
}

bool BrowserHost::MayCloseDocument() {
  if (!IsModified()) return true;
  ui::MessageBoxRequest request;
  request.title = "Object Browser";
  request.text = "Save changes to " + file_ + "?";
  request.icon = ui::Icon::Warning;
  request.buttons = ui::Buttons::YesNoCancel;
  switch (ui::GetUiServices().MessageBox(request)) {
    case ui::kIdYes:
      // A failed save answers false, so the callers keep the document open and the changes are not
      // lost.
      return Save();
    case ui::kIdNo:
      return true;
    // Cancel and any other answer keep the document.
    default:
      return false;
  }
}

void BrowserHost::ShowTitle() {
  setWindowTitle(file_.empty() ? QString("Object Browser") : QString("Object Browser - ") + FromUtf8(file_));
}

std::string BrowserHost::StatusText() const {
  return ToUtf8(status_->text());
}

std::string BrowserHost::MessagesText() const {
  return ToUtf8(messages_->toPlainText());
}

void BrowserHost::AddMessage(const std::string& text) {
  messages_->appendPlainText(FromUtf8(text));
}

// Resize events also come while no document is open, hence the test.
void BrowserHost::PlaceBrowser() {
  if (browser_) browser_->setGeometry(area_->rect());
}

void BrowserHost::closeEvent(QCloseEvent* event) {
  if (!MayCloseDocument()) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

// The browser is in no layout, so it has to follow the area's size by hand.
void BrowserHost::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  PlaceBrowser();
}

}  // namespace qm::objdb::views
