// A small program window that hosts the object browser: it opens a document by file name through
// the engine, asks the document's root type for its browser (EditType with the browser bit) as a
// child of its own window, shows the browser's status text in its status bar and the engine's
// messages in the "Messages Window" pane.
#pragma once

#include "objdb/interfaces.h"
#include "platform/com/unknown.h"

#include <QMainWindow>

#include <memory>
#include <string>

class QLabel;
class QPlainTextEdit;

namespace qm::objdb::views {

class COvBrowserWnd;
class HostMessageSink;

class BrowserHost : public QMainWindow {
 public:
  BrowserHost();
  ~BrowserHost() override;

  // Opens the document and shows its browser; false (with the reason in the messages pane) when
  // the file cannot be opened or the browser cannot be made.
  bool Open(const std::string& file);
  // Closes the browser and the document.
  void CloseDocument();

  COvBrowserWnd* Browser() const { return browser_; }
  IFType* Document() const { return document_.Get(); }
  std::string StatusText() const;
  std::string MessagesText() const;
  // Appends a line to the messages pane.
  void AddMessage(const std::string& text);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void PlaceBrowser();

  QWidget* area_;
  QLabel* status_;
  QPlainTextEdit* messages_;
  std::unique_ptr<HostMessageSink> sink_;
  ComPtr<IFType> document_;
  COvBrowserWnd* browser_ = nullptr;
};

}  // namespace qm::objdb::views
