// The object browser's host window.
#include "objdb/views/host/browser_host.h"

#include "objdb/engine/messages.h"
#include "objdb/engine/type_base.h"
#include "objdb/engine/view_services.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/views/browser_frame.h"
#include "objdb/views/ov_dialog.h"
#include "objdb/views/ovview.h"
#include "platform/com/moniker.h"

#include <QDockWidget>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStatusBar>

namespace qm::objdb::views {

// The program's outside message sink: registered in the running object table under the engine's
// moniker, it appends every engine message to the messages pane.
class HostMessageSink final : public engine::IFMessageSink {
 public:
  explicit HostMessageSink(BrowserHost* host) : host_(host) {
    ComPtr<IRunningObjectTable> table;
    ComPtr<IMoniker> moniker;
    if (SUCCEEDED(GetRunningObjectTable(0, &table)) &&
        SUCCEEDED(CreateFileMoniker(engine::kMessageSinkMonikerText, &moniker)))
      table->Register(0, this, moniker.Get(), &cookie_);
  }
  virtual ~HostMessageSink() {
    ComPtr<IRunningObjectTable> table;
    if (cookie_ && SUCCEEDED(GetRunningObjectTable(0, &table))) table->Revoke(cookie_);
  }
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
  messages_->setMaximumBlockCount(10000);
  dock->setWidget(messages_);
  addDockWidget(Qt::BottomDockWidgetArea, dock);
  sink_ = std::make_unique<HostMessageSink>(this);
  resize(900, 600);
}

BrowserHost::~BrowserHost() {
  CloseDocument();
  sink_.reset();
}

bool BrowserHost::Open(const std::string& file) {
  CloseDocument();
  ComPtr<IFType> type;
  if (FAILED(ovobj::ovOpenRoot(file.c_str(), IID_IFType, reinterpret_cast<void**>(type.GetAddressOf()))) || !type) {
    AddMessage("Could not open " + file);
    return false;
  }
  document_ = type;
  setWindowTitle(QString("Object Browser - ") + FromUtf8(file));
  // The browser comes from the engine: the root type's EditType with the browser bit.
  ComPtr<engine::IFEdit> edit;
  const QRect inside = area_->rect();
  const OvRect rect{0, 0, std::max(inside.width(), 1), std::max(inside.height(), 1)};
  DWORD_PTR window = 0;
  if (SUCCEEDED(type->QueryInterface(IID_IFEdit, reinterpret_cast<void**>(edit.GetAddressOf()))) && edit)
    edit->EditType(HandleOf(area_), reinterpret_cast<DWORD_PTR>(&rect), engine::kEditBrowser, 0, &window);
  browser_ = dynamic_cast<COvBrowserWnd*>(WindowOf(window));
  if (!browser_) {
    AddMessage("Could not make the browser of " + file);
    return false;
  }
  browser_->onStatus = [this](const std::string& text) { status_->setText(FromUtf8(text)); };
  status_->setText(FromUtf8(browser_->StatusText()));
  PlaceBrowser();
  return true;
}

void BrowserHost::CloseDocument() {
  delete browser_;
  browser_ = nullptr;
  if (document_) {
    document_->Close();
    document_.Reset();
  }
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

void BrowserHost::PlaceBrowser() {
  if (browser_) browser_->setGeometry(area_->rect());
}

void BrowserHost::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  PlaceBrowser();
}

}  // namespace qm::objdb::views
