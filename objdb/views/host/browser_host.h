// A small program window that hosts the object browser: it opens a document by file name through
// the engine, asks the document's root type for its browser (EditType with the browser bit) as a
// child of its own window, shows the browser's status text in its status bar and the engine's
// messages in the "Messages Window" pane. Its File menu opens, saves (also under another name) and
// closes the document; closing a changed document, opening another or leaving asks whether to save
// the changes first.
#pragma once

#include "objdb/interfaces.h"
#include "platform/com/core/unknown.h"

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
  // Whether the open document holds changes not yet saved: its text form differs from the one it had
  // when it was opened or last saved.
  bool IsModified() const;
  // Saves the document to its file, or to `file` which it then takes as its own; false (with the
  // reason in the messages pane) when it cannot be written.
  bool Save();
  bool SaveAs(const std::string& file);
  // The File menu's commands: Open and Save As prompt for a file; Close and the window's close box ask
  // first about unsaved changes. Each answers false when the user cancelled or the save failed.
  bool OpenCommand();
  bool SaveAsCommand();
  bool CloseCommand();
  // Asks "save changes?" for a changed document: true when the document may go (saved, or the
  // changes dropped), false for Cancel or a failed save. True at once for an unchanged document.
  bool MayCloseDocument();

  COvBrowserWnd* Browser() const { return browser_; }
  IFType* Document() const { return document_.Get(); }
  std::string StatusText() const;
  std::string MessagesText() const;
  // Appends a line to the messages pane.
  void AddMessage(const std::string& text);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void PlaceBrowser();
  void ShowTitle();
  std::string DocumentText() const;

  QWidget* area_;
  QLabel* status_;
  QPlainTextEdit* messages_;
  std::unique_ptr<HostMessageSink> sink_;
  com::ComPtr<IFType> document_;
  COvBrowserWnd* browser_ = nullptr;
  std::string file_;
  std::string savedText_;  // the document's text form when it was opened or last saved
};

}  // namespace qm::objdb::views
