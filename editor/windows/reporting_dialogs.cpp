// The web-directory and properties-to-log windows.
#include "editor/windows/reporting_dialogs.h"

#include "editor/options/properties_select.h"
#include "editor/messages.h"
#include "editor/options/web_directory_select.h"

#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <map>

namespace qm::editor {
namespace {

// Converts UTF-8 text to a QString. The length is passed along because a string_view need not end
// in a null character.
QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Modal window over a WebDirectorySelect. Handlers write the user's choice into the model, run the
// model's matching action and then redraw from the model, so the widgets hold no state of their
// own beyond the closing flag.
class CWebDirectoryDialog : public QDialog {
 public:
  CWebDirectoryDialog(WebDirectorySelect& model, QWidget* parent) : QDialog(parent), model_(model) {
    setObjectName("WebDirectorySelect");
    setWindowTitle(Q(text::kWebDirCaption));
    setModal(true);
    servers_ = new QComboBox(this);
    servers_->setObjectName("cboWebServer");
    tree_ = new QTreeWidget(this);
    tree_->setObjectName("tvIISDirectory");
    tree_->setHeaderHidden(true);
    status_ = new QStatusBar(this);
    status_->setObjectName("StatusBar1");
    status_->setSizeGripEnabled(false);
    auto* select = new QPushButton("&Select", this);
    select->setObjectName("btnOK");
    select->setDefault(true);
    auto* cancel = new QPushButton("&Cancel", this);
    cancel->setObjectName("btnCancel");
    auto* serverLabel = new QLabel("Web Server:", this);
    serverLabel->setBuddy(servers_);
    auto* treeLabel = new QLabel("Web Virtual Directory:", this);
    treeLabel->setBuddy(tree_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(select);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(serverLabel);
    layout->addWidget(servers_);
    layout->addWidget(treeLabel);
    layout->addWidget(tree_, 1);
    layout->addLayout(buttons);
    layout->addWidget(status_);
    resize(420, 380);

    // activated fires only for a choice made by the user, not for setCurrentIndex. The index must
    // be stored before the click action runs, since that call takes no argument.
    connect(servers_, &QComboBox::activated, this, [this](int index) {
      model_.cboWebServerIndex = index;
      model_.cboWebServer_Click();
      Refresh();
    });
    connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
      // The node index is read from the item before Refresh, which deletes every tree item,
      // including this one. Without an item the selection becomes -1.
      model_.tvIISDirectory.selected = item ? item->data(0, Qt::UserRole).toInt() : -1;
      model_.tvIISDirectory_Click();
      Refresh();
    });
    connect(select, &QPushButton::clicked, this, [this] {
      // The window closes only when the model's action returns true; otherwise it stays open for
      // another choice.
      if (model_.btnOK_Click()) Close();
    });
    connect(cancel, &QPushButton::clicked, this, [this] {
      if (model_.btnCancel_Click()) Close();
    });
    // The model is loaded before the first Refresh, so the window already shows its data when
    // exec() opens it.
    model_.Form_Load();
    Refresh();
  }

  // The close box and Escape: the closing's permission test, as for Select.
  void reject() override {
    // Once closing_ is set the model has already agreed, so Form_Unload is not asked a second
    // time. If it returns false, the window stays open.
    if (closing_ || model_.Form_Unload()) Close();
  }

 private:
  // Ends the dialog after the model's consent. It calls QDialog::reject directly, because the
  // override would ask Form_Unload again. Select also ends here, so the dialog's result code is
  // Rejected either way and says nothing about the choice.
  void Close() {
    closing_ = true;
    QDialog::reject();
  }

  // Rebuilds both widgets from the model. Signals are blocked so that clearing and refilling
  // cannot reach connected handlers as if the user had acted.
  void Refresh() {
    QSignalBlocker blockServers(servers_);
    QSignalBlocker blockTree(tree_);
    servers_->clear();
    for (const std::string& name : model_.cboWebServer) servers_->addItem(QString::fromStdString(name));
    servers_->setCurrentIndex(model_.cboWebServerIndex);
    tree_->clear();
    std::map<int, QTreeWidgetItem*> items;
    const auto& nodes = model_.tvIISDirectory.nodes;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      // A negative parent makes a top-level item. Otherwise the parent must come earlier in nodes,
      // or items.at throws. For example, with parents -1, 0, 0 the first node becomes a root and
      // the next two its children.
      QTreeWidgetItem* item =
          nodes[i].parent < 0 ? new QTreeWidgetItem(tree_) : new QTreeWidgetItem(items.at(nodes[i].parent));
      item->setText(0, QString::fromStdString(nodes[i].text));
      // Stores the node's index in the model, which the click handler reads back as the selection.
      item->setData(0, Qt::UserRole, static_cast<int>(i));
      items[static_cast<int>(i)] = item;
    }
    tree_->expandAll();
    // A selection of -1, or one beyond the nodes, is not found in the map and leaves the tree
    // without a current item.
    if (auto it = items.find(model_.tvIISDirectory.selected); it != items.end()) tree_->setCurrentItem(it->second);
    status_->showMessage(QString::fromStdString(model_.StatusBar1));
  }

  // Held by reference, so the model must outlive the dialog.
  WebDirectorySelect& model_;
  QComboBox* servers_;
  QTreeWidget* tree_;
  QStatusBar* status_;
  bool closing_ = false;
};

// Modal checklist over a PropertiesSelect. Buttons go through Run and ticks through itemChanged;
// both end in Refresh, so the boxes show what the model decided.
class CPropertiesDialog : public QDialog {
 public:
  CPropertiesDialog(PropertiesSelect& model, QWidget* parent) : QDialog(parent), model_(model) {
    setObjectName("frmProperties");
    setWindowTitle(Q(text::kPropertiesCaption));
    setModal(true);
    list_ = new QListWidget(this);
    list_->setObjectName("lbProperties");
    auto button = [this](const char* name, const char* caption) {
      auto* b = new QPushButton(caption, this);
      b->setObjectName(name);
      return b;
    };
    QPushButton* recommend = button("btnRecommend", "&Recommend");
    QPushButton* all = button("btnSelectAll", "&Select All");
    QPushButton* clear = button("btnClearAll", "C&lear All");
    QPushButton* ok = button("btnOk", "&OK");
    QPushButton* cancel = button("btnCancel", "&Cancel");
    ok->setDefault(true);
    auto* choose = new QGroupBox("Properties to log", this);
    auto* chooseLayout = new QVBoxLayout(choose);
    chooseLayout->addWidget(list_);
    auto* actions = new QGroupBox("Selection", this);
    auto* actionLayout = new QVBoxLayout(actions);
    actionLayout->addWidget(recommend);
    actionLayout->addWidget(all);
    actionLayout->addWidget(clear);
    actionLayout->addStretch(1);
    auto* side = new QVBoxLayout;
    side->addWidget(actions, 1);
    side->addWidget(ok);
    side->addWidget(cancel);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(choose, 1);
    layout->addLayout(side);
    resize(440, 460);

    connect(recommend, &QPushButton::clicked, this, [this] { Run(&PropertiesSelect::btnRecommend_Click); });
    connect(all, &QPushButton::clicked, this, [this] { Run(&PropertiesSelect::btnSelectAll_Click); });
    connect(clear, &QPushButton::clicked, this, [this] { Run(&PropertiesSelect::btnClearAll_Click); });
    connect(ok, &QPushButton::clicked, this, [this] { Run(&PropertiesSelect::btnOk_Click); });
    connect(cancel, &QPushButton::clicked, this, [this] { Run(&PropertiesSelect::btnCancel_Click); });
    connect(list_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
      const int index = list_->row(item);
      // row() gives -1 for an item not in the list; the upper bound guards the access to the
      // model's entries below.
      if (index < 0 || index >= static_cast<int>(model_.lbProperties.size())) return;
      // The model flips the check itself and then runs the entry's confirmations.
      const bool wanted = item->checkState() == Qt::Checked;
      // ClickCheck toggles, so it may run only when box and model differ. If the model holds false
      // and the user ticks the box, wanted is true and the call is made; were both already true, a
      // call would undo the tick.
      if (model_.lbProperties[static_cast<std::size_t>(index)].checked != wanted) model_.ClickCheck(index);
      // Puts the box back in line with the model, whatever state ClickCheck left the entry in.
      Refresh();
    });
    model_.Form_Load();
    Refresh();
  }

  // Escape and the close box count as Cancel. Unlike Run, this closes without consulting closed().
  void reject() override {
    model_.btnCancel_Click();
    QDialog::reject();
  }

 private:
  // A button runs its model action, shows the list again and closes the dialog when the model is done.
  void Run(void (PropertiesSelect::*action)()) {
    (model_.*action)();
    // Refreshing comes before the closed() test, so an action that leaves the window open still
    // shows its effect. Closing through QDialog::reject avoids running btnCancel_Click after OK.
    Refresh();
    if (model_.closed()) QDialog::reject();
  }

  void Refresh() {
    // setCheckState emits itemChanged; unblocked, each row updated here would re-enter the
    // handler, which calls Refresh again.
    QSignalBlocker block(list_);
    // Rows are recreated only when the number of entries differs. Otherwise the items survive,
    // with their texts, and just the checks and the current row are updated.
    if (list_->count() != static_cast<int>(model_.lbProperties.size())) {
      list_->clear();
      for (const auto& entry : model_.lbProperties) {
        auto* item = new QListWidgetItem(QString::fromStdString(entry.text), list_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      }
    }
    for (int i = 0; i < list_->count(); ++i)
      list_->item(i)->setCheckState(model_.lbProperties[static_cast<std::size_t>(i)].checked ? Qt::Checked
                                                                                             : Qt::Unchecked);
    // A currentEntry outside the list, such as -1, leaves the current row as it is.
    if (model_.currentEntry >= 0 && model_.currentEntry < list_->count()) list_->setCurrentRow(model_.currentEntry);
  }

  PropertiesSelect& model_;
  QListWidget* list_;
};

}  // namespace

// Blocks until the window closes. The result of exec() is dropped, so a caller learns the outcome
// from the model.
void ShowWebDirectoryDialog(WebDirectorySelect& model, QWidget* parent) {
  CWebDirectoryDialog dialog(model, parent);
  dialog.exec();
}

void ShowPropertiesDialog(PropertiesSelect& model, QWidget* parent) {
  CPropertiesDialog dialog(model, parent);
  dialog.exec();
}

}  // namespace qm::editor
