// The edit operations on the open definition document.
#include "platform/base/ascii.h"
#include "editor/documents/edit_operations.h"

#include "editor/documents/data_file_export.h"

#include "editor/documents/editing_support.h"
#include "editor/messages.h"
#include "editor/documents/numeric_text.h"
#include "platform/ui/ui_services.h"

#include <cmath>

namespace qm::editor {

using qm::text::asciiLowered;
using qm::text::equalsNoCase;

namespace {

// Shows the status text and the wait cursor while it lives.
class BusyStatus {
 public:
  // The status text belongs to the object's lifetime, so an early return or a thrown EngineError
  // clears it too. The destructor body empties the panel first, and the wait_ member is destroyed
  // after it.
  BusyStatus(MainWindowView& view, std::string_view text) : view_(view) { view_.SetStatusPanel("", text); }
  ~BusyStatus() { view_.SetStatusPanel("", ""); }
  // A copy would clear the panel when it went out of scope, while the operation was still running.
  BusyStatus(const BusyStatus&) = delete;
  BusyStatus& operator=(const BusyStatus&) = delete;

 private:
  MainWindowView& view_;
  ui::WaitCursor wait_;
};

// Builds the list item from a document row. The order of the five sub-items matters because
// changeFilter reads them back by index. The priority comes in as text since the row holds just
// the rounded integer: a typed "2.5" stays "2.5" in the list while row.priority is 2.
FilterListItem ItemOfRow(const FilterRow& row, const std::string& priorityText) {
  FilterListItem item;
  item.key = FilterKey(row.uId);
  item.text = row.propToSet;
  item.sub = {row.matchStr, row.valToSet, priorityText, filterTypeName(row.filterType).word, row.dataField};
  return item;
}

// Strips spaces alone, not tabs or line breaks; a text of nothing but spaces gives an empty
// string.
std::string Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::string FilterKey(std::int32_t uId) {
  return "K" + std::to_string(uId);
}

// Needs at least one character after the first, and does not check that the first is "K". For ids
// made by FilterIdFromDraw the step through float changes nothing, because they were already
// rounded to single precision there.
std::optional<std::int32_t> FilterIdOfKey(std::string_view key) {
  if (key.size() < 2) return std::nullopt;
  const std::optional<double> number = NumberFromText(key.substr(1));
  if (!number) return std::nullopt;
  const auto single = static_cast<float>(*number);
  return static_cast<std::int32_t>(single);
}

std::int32_t PriorityFromText(std::string_view text) {
  const std::optional<double> number = NumberFromText(text);
  if (!number) return 0;
  // Rounding comes before the range test, so 2147483647.4 is still accepted as 2147483647. Halves
  // go to the even neighbour: "2.5" gives 2 and "3.5" gives 4.
  const double rounded = RoundHalfEven(*number);
  // The bounds are those of a 32-bit integer. Converting a double outside them is undefined in
  // C++, so such a priority becomes 0, the same result as text that is no number.
  if (rounded > 2147483647.0 || rounded < -2147483648.0) return 0;
  return static_cast<std::int32_t>(rounded);
}

// Searches codes 0 to 3 with an exact, case-sensitive comparison. An unknown name and the name of
// code 0 give the same result, so a caller cannot tell them apart.
std::int16_t filterTypeCode(std::string_view displayName) {
  for (std::int16_t code = 0; code <= 3; ++code)
    if (filterTypeName(code).displayName == displayName) return code;
  return 0;
}

std::string filterTypeDisplayName(std::string_view word) {
  for (std::int16_t code = 0; code <= 3; ++code) {
    const FilterTypeName name = filterTypeName(code);
    if (name.word == word) return *name.displayName;
  }
  return {};
}

// The draw is narrowed to float, scaled in double, floored and narrowed again. A draw of 0 gives 1
// and a draw of 0.5 gives 50000000. Above 2^24 a float cannot hold every integer, so neighbouring
// draws can land on the same id; NewFilterId checks for that.
std::int32_t FilterIdFromDraw(double draw) {
  const auto single = static_cast<float>(std::floor(static_cast<double>(static_cast<float>(draw)) * 99999999.0 + 1.0));
  return static_cast<std::int32_t>(single);
}

std::string FolderPrompt() {
  return "Please enter a title for the new folder:\n\nExamples:\n\n\tNetscape v3\n\tMSIE v4\n\tNCSA Mosaic v3\n\n";
}

std::string UserAgentPrompt() {
  return "Enter user agent string which indentifies this browser:\n\nFor best results, use a string which contains "
         "wildcards and other special characters.\n\nExamples:\n\n\tMozilla/*MSIE 3*\n\tMozilla/4.0[2-9]*";
}

EditOperations::EditOperations(EditorSession& session, EditWindowView& view, FormHost& forms)
    : session_(session), view_(view), forms_(forms) {}

// An EngineError is swallowed here because the description serves only as wording for the form; a
// key without a type must not stop addProperty.
std::string EditOperations::DescriptionOf(const std::string& key) const {
  try {
    return session_.bdfDoc.Type(key).Description();
  } catch (const EngineError&) {
    return {};  // the refusal then says "this browser"
  }
}

// Puts the operation's name, the engine's error number and its description into one message. The
// catch blocks pass a phrase such as "Adding the filter" as the operation.
void EditOperations::ReportFailure(std::string_view operation, const EngineError& error) const {
  ShowMessage(MessageId::EditRefused, {std::string(operation), std::to_string(error.number()), error.description()});
}

// --- Properties ---------------------------------------------------------------------------------------

void EditOperations::addProperty() {
  const std::string key = view_.SelectedNodeKey();
  const bool root = key == "DefaultBrowser";
  PropForm& form = propForm;
  // A new property is applied with the box ticked and locked. The form object is shared with
  // changePropertyValue, which sets the same box differently, so each operation sets it before
  // showing the form.
  form.chkApply.checked = true;
  form.chkApply.enabled = false;
  // At DefaultBrowser the value entered is itself the default, so the separate default field is
  // locked there and stays blank.
  form.txDefaultValue.enabled = form.lblDefaultValue.enabled = !root;
  form.txPropName.enabled = form.comboDataType.enabled = form.txInitialValue.enabled = true;
  form.ownType.clear();
  form.txPropName.text.clear();
  form.txDefaultValue.text.clear();
  form.SetValueText("");
  form.caption = "Add New Property";
  form.templateDescription = DescriptionOf(key);
  // The data type is left from the previous use of the form, so a repeated Boolean starts with
  // "True". The value was emptied just above, so this line has to follow that reset.
  if (form.comboDataType.text == "Boolean") form.SetValueText("True");
  if (form.comboDataType.text.empty()) form.SetDataType("String");
  form.existingNames.clear();
  for (const PropertyListRow& row : view_.PropertyRows()) form.existingNames.push_back(row.text);
  // Set before showing, so that a form closed without being confirmed counts as cancelled. The
  // form has to clear the flag itself for the operation to go on; the other dialogs here work the
  // same way.
  form.Canceled = true;
  forms_.ShowModal(form);
  if (form.Canceled) return;

  const std::string name = form.txPropName.text;
  const std::string type = form.comboDataType.text;
  const std::string defaultValue = form.txDefaultValue.text;
  const std::string value = form.txInitialValue.text;
  try {
    view_.SelectPropertyRow("");
    // Lives to the end of the try block, so the message is also cleared on the refusal return and
    // before the catch block reports an error.
    BusyStatus busy(view_, "Adding property...");
    // A name the definition file refuses (too long, a reserved word) leaves everything as it was.
    if (!session_.bdfDoc.DefaultBrowser().AddParameter(name, type)) {
      ShowMessage(MessageId::PropertyNotAdded, {name});
      return;
    }
    session_.writeMergeRecord(merge::propertyAdded(name, key, type, defaultValue, value));
    setPropertyOnAllTypes(key, name, defaultValue, value, session_.bdfDoc);
    view_.AddPropertyRow(name, asciiLowered(type));
    view_.SelectPropertyRow(name);
    // The value is read back from the document by its "type.property" path instead of reusing the
    // typed text, so the list shows what the document now holds.
    view_.SetPropertyValue(name, ValueText(*session_.bdfDoc.PathValue(key + "." + name).Get()));
    view_.PropertyRowClicked(name);
    session_.propertyListChanged = true;
    session_.markDocumentChanged();
  } catch (const EngineError& error) {
    ReportFailure("Adding the property " + name, error);
  }
}

void EditOperations::changePropertyValue() {
  const std::string key = view_.SelectedNodeKey();
  std::optional<PropertyListRow> selected;
  for (const PropertyListRow& row : view_.PropertyRows())
    if (row.selected && !selected) selected = row;
  // With several rows selected the first one in list order is changed; with none, or no node,
  // nothing happens.
  if (!selected || key.empty()) return;
  const std::string name = selected->text;
  // A name shorter than three characters is handled by compare and simply does not match the
  // prefix.
  if (name.compare(0, 3, "i__") == 0) {
    ShowMessage(MessageId::PropertyReadOnly);
    return;
  }
  PropForm& form = propForm;
  try {
    const DocumentType type = session_.bdfDoc.Type(key);
    form.txInitialValue.enabled = true;
    form.SetValueText(selected->value);
    form.txPropName.text = name;
    form.txPropName.enabled = false;
    // The root's value is shown for reference in a locked field; nothing here writes it back.
    form.txDefaultValue.text = session_.bdfDoc.DefaultBrowser().ValueAsText(name);
    form.txDefaultValue.enabled = false;
    form.comboDataType.enabled = false;
    form.ownType = type.PropertyType(name);
    form.SetDataType(form.ownType);
    form.templateDescription = type.Description();
    // A value of True gives the caption "Change property from: (True)", and an empty value gives
    // "Change property from: <undefined>".
    form.caption = "Change property from: " + (selected->value.empty() ? "<undefined>" : "(" + selected->value + ")");
    // Passing the value on makes sense only for a node with children, and the box starts unticked
    // so that descendants change only on request.
    form.chkApply.enabled = view_.NodeHasChildren(key);
    form.chkApply.checked = false;
    form.existingNames.clear();
    form.Canceled = true;
    forms_.ShowModal(form);
    if (!form.Canceled) {
      const std::string value = form.txInitialValue.text;
      const bool children = form.chkApply.checked;
      // Taken once, so the type, its descendants and the merge record all carry the same time.
      const std::string start = session_.StartTimeText();
      type.SetParamDefValue(name, com::Variant(value));
      type.SetParamDefValue("i__lastupd", com::Variant(start));
      // The children flag goes into this one record; no further records are written for the
      // descendants changed below.
      session_.writeMergeRecord(merge::valueChanged(key, name, value, children, start));
      view_.SetPropertyValue(name, ValueText(*session_.bdfDoc.PathValue(key + "." + name).Get()));
      if (children) {
        // Descendants are found by going through all type names and asking inheritsFrom, not by
        // walking the tree, so every depth is reached. The selected type was written above and is
        // passed over, as are types of kind -1, which stay in the document after deleteBrowser.
        for (const std::string& typeName : session_.bdfDoc.TypeNames()) {
          if (!isUserType(typeName) || typeName == key) continue;
          const DocumentType other = session_.bdfDoc.Type(typeName);
          if (other.TemplateKind() == -1 || !inheritsFrom(key, typeName, session_.bdfDoc)) continue;
          other.SetParamDefValue(name, com::Variant(value));
          other.SetParamDefValue("i__lastupd", com::Variant(start));
        }
      }
      session_.markDocumentChanged();
    }
  } catch (const EngineError& error) {
    ReportFailure("Changing the value of " + name, error);
  }
  // Reached after success, cancel and a reported EngineError alike. Without it the shared form
  // would keep the locks set for changing a value.
  form.txPropName.enabled = form.txDefaultValue.enabled = form.comboDataType.enabled = true;
  form.ownType.clear();
}

// Returns true once the definition file has taken the new name, even if updating the filters then
// fails. On false, neither a merge record nor the changed mark has been set.
bool EditOperations::renameProperty(const std::string& oldName, const std::string& newName) {
  if (isSystemProperty(oldName)) {
    ShowMessage(MessageId::PropertyNotRenamed);
    return false;
  }
  // The caller has said why: a name Add would refuse never reaches the document.
  if (!isValidPropertyName(newName) || isSystemProperty(newName) || !propertyNameProblem(newName).empty()) return false;
  try {
    if (!session_.bdfDoc.DefaultBrowser().Rename(oldName, newName)) return false;
  } catch (const EngineError&) {
    return false;
  }
  // The definition file holds the new name now: whatever fails below is reported, and the answer
  // stays true so that the list shows the name the file holds.
  session_.writeMergeRecord(merge::propertyRenamed(oldName, newName));
  session_.propertyListChanged = true;
  try {
    // Filters refer to their property by name, so rows naming the old one must follow the rename.
    // The comparison ignores case, and positions run from 1 to count inclusive.
    const FilterArray filters = session_.bdfDoc.Filters();
    const std::int32_t count = filters.Count();
    bool changed = false;
    for (std::int32_t position = 1; position <= count; ++position) {
      const DocumentObject row = filters.Item(position);
      if (!equalsNoCase(ValueText(*row.Get("propToSet").Get()), oldName)) continue;
      row.Put("propToSet", com::Variant(newName));
      changed = true;
    }
    if (changed) {
      // Each item is a copy whose text alone is altered; its key stays, which is how the view
      // finds the entry to replace.
      for (FilterListItem item : view_.FilterItems()) {
        if (!equalsNoCase(item.text, oldName)) continue;
        item.text = newName;
        view_.UpdateFilterItem(item);
      }
    }
  } catch (const EngineError& error) {
    ReportFailure("Renaming the property in the filters", error);
  }
  session_.markDocumentChanged();
  return true;
}

std::int32_t EditOperations::findFilterRow(std::string_view key, std::int16_t mode) const {
  const std::vector<FilterRow> rows = session_.bdfDoc.Filters().Rows();
  // The key is read whole here, without dropping a first character as FilterIdOfKey does, so it
  // takes a bare number such as "12". Text that is no number matches no row and gives 0.
  const std::optional<double> id = mode == 1 ? std::nullopt : NumberFromText(key);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const bool match = mode == 1 ? rows[i].propToSet == key : id && static_cast<double>(rows[i].uId) == *id;
    if (match) return static_cast<std::int32_t>(i + 1);
  }
  return 0;
}

void EditOperations::removeProperties() {
  std::vector<std::string> names;
  for (const PropertyListRow& row : view_.PropertyRows())
    if (row.selected) names.push_back(row.text);
  if (names.size() > 1 && ShowMessage(MessageId::RemoveProperties, {std::to_string(names.size())}) != ui::kIdOk) return;
  session_.propertyListChanged = true;
  std::vector<std::string> removed;
  // Each name has its own try block, so a failure on one is reported and the next is still
  // attempted.
  for (const std::string& name : names) {
    try {
      const DocumentType root = session_.bdfDoc.DefaultBrowser();
      root.DeleteProperty(name);
      bool stays = false;
      // DeleteProperty's outcome is judged by looking for the name again. If it is still listed,
      // its filters and its list row are left alone and no record is written.
      for (const std::string& property : root.PropertyNames()) stays = stays || equalsNoCase(property, name);
      if (stays) {
        ShowMessage(MessageId::PropertyStillPresent, {name});
        continue;
      }
      session_.writeMergeRecord(merge::propertyRemoved(name));
      removed.push_back(name);
      // The filters that set it go too, whatever the case of their property's name.
      const FilterArray filters = session_.bdfDoc.Filters();
      // The rows are read again after each removal because later positions move down. With matches
      // at 2 and 3, removing 2 puts the other at 2, where a position from the old list would miss
      // it. The loop ends when no match is left, or when Remove refuses, which would otherwise
      // repeat forever. These removals get no records of their own.
      for (;;) {
        const std::vector<FilterRow> rows = filters.Rows();
        std::size_t position = 0;
        while (position < rows.size() && !equalsNoCase(rows[position].propToSet, name)) ++position;
        if (position == rows.size()) break;
        view_.RemoveFilterItem(FilterKey(rows[position].uId));
        if (!filters.Remove(static_cast<std::int32_t>(position + 1))) break;
      }
    } catch (const EngineError& error) {
      ReportFailure("Removing the property " + name, error);
    }
  }
  // List rows are dropped after the document work, and only for names that really went. The list's
  // own spelling is passed on, since it may differ in case from the name.
  for (const std::string& name : removed) {
    for (const PropertyListRow& row : view_.PropertyRows()) {
      if (!equalsNoCase(row.text, name)) continue;
      view_.RemovePropertyRow(row.text);
      break;
    }
  }
  session_.markDocumentChanged();
}

// --- Templates and folders ----------------------------------------------------------------------------

void EditOperations::addBrowser() {
  BrowForm& form = browForm;
  form.document = &session_.bdfDoc;
  form.draw = draw;
  std::string parent;
  try {
    form.Canceled = true;
    form.LoadBrowserParents();
    form.txDescription.text.clear();
    form.txUserAgent.text.clear();
    // Proposes the selected node as the parent by its description, the text that is turned back
    // into a type name after the dialog.
    form.cbParent.text = session_.bdfDoc.Type(view_.SelectedNodeKey()).Description();
    forms_.ShowModal(form);
    if (form.Canceled) return;
    // The form gives the parent as a description, but AddInheritedType needs the type name. The
    // first user type with exactly that description wins; types of kind -1 are skipped, so a
    // deleted template cannot become a parent. No match leaves parent empty.
    for (const std::string& typeName : session_.bdfDoc.TypeNames()) {
      if (!isUserType(typeName)) continue;
      const DocumentType type = session_.bdfDoc.Type(typeName);
      if (type.TemplateKind() == -1 || type.Description() != form.cbParent.text) continue;
      parent = type.Name();
      break;
    }
  } catch (const EngineError& error) {
    ReportFailure("Adding the browser", error);
    return;
  }
  if (parent.empty()) {
    ShowMessage(MessageId::BrowserNotFound);
    return;
  }
  const std::string name = form.txGeneratedName.text;
  const std::string description = form.txDescription.text;
  const std::string userAgent = form.txUserAgent.text;
  const std::string start = session_.StartTimeText();
  try {
    const DocumentType type = session_.bdfDoc.AddInheritedType(name, parent);
    type.SetParamDefValue("i__description", com::Variant(description));
    type.SetParamDefValue("i__lastupd", com::Variant(start));
    // The stored kind is text: "0" for a browser here, "2" in createFolder and "-1" in
    // deleteBrowser.
    type.SetParamDefValue("i__type", com::Variant("0"));
    type.SetParamDefValue("i__userAgent", com::Variant(userAgent));
    // Written after the type and its four values were accepted, so an EngineError from any of them
    // leaves no record of the template.
    session_.writeMergeRecord(merge::templateAdded(name, parent, description, userAgent, start));
    view_.AddQuickFind(description);
    view_.AddNode(parent, name, description, "browser", "browser");
    view_.SelectNode(name);
    view_.RefreshNode(name, false);
    session_.markDocumentChanged();
  } catch (const EngineError& error) {
    ReportFailure("Adding the browser " + description, error);
  }
}

void EditOperations::createFolder() {
  std::string title;
  // Asks again until the description is unused; cancelling or entering nothing leaves without a
  // change. The checks after the loop do not ask again but end the operation.
  for (;;) {
    const std::optional<std::string> answer =
        ui::GetUiServices().InputBoxWithHelp(FolderPrompt(), "Create Browser Folder", "", 1186);
    if (!answer || answer->empty()) return;
    title = *answer;
    if (!descriptionExists(title, session_.bdfDoc)) break;
    ShowMessage(MessageId::FolderDescriptionExists);
  }
  // The type name is built from the title, so a title in which no character can be kept is refused
  // before a name is made.
  if (KeptNameCharacters(title).empty()) {
    ShowMessage(MessageId::InvalidFolderDescription);
    return;
  }
  if (const std::string problem = templateValueProblem(title); !problem.empty()) {
    ShowMessage(MessageId::UnsafeDescription, {quotedInMessage(title), problem});
    return;
  }
  // The title is fixed and only the drawn fraction r varies between candidate names, so folders
  // with similar titles can still get distinct type names.
  const std::string name = UnusedTypeName(
      session_.bdfDoc, [&](double r) { return FolderTypeName(title, r); }, draw);
  const std::string parent = view_.SelectedNodeKey();
  const std::string start = session_.StartTimeText();
  try {
    const DocumentType type = session_.bdfDoc.AddInheritedType(name, parent);
    type.SetParamDefValue("i__description", com::Variant(title));
    type.SetParamDefValue("i__lastupd", com::Variant(start));
    type.SetParamDefValue("i__type", com::Variant("2"));
    // This operation does not set i__icon, so the value is whatever the new type reports after
    // being added under its parent. The record keeps it as it is, even when empty; the "folder"
    // fallback below is for the tree alone.
    const std::string icon = type.ValueAsText("i__icon");
    session_.writeMergeRecord(merge::folderCreated(name, parent, title, icon, start));
    view_.AddQuickFind(title);
    const std::string image = icon.empty() ? "folder" : icon;
    // The standard folder image has its own selected form, "foldersel"; any other icon is used for
    // both states.
    view_.AddNode(parent, name, title, image, image == "folder" ? "foldersel" : image);
    session_.markDocumentChanged();
    view_.SelectNode(name);
    view_.RefreshNode(name, true);
  } catch (const EngineError& error) {
    ShowMessage(MessageId::FolderNotAdded, {std::to_string(error.number()), error.description()});
  }
}

void EditOperations::deleteBrowser() {
  const std::string key = view_.SelectedNodeKey();
  // The root and nodes that still have children are refused silently, so no child is left without
  // its parent in the tree.
  if (key.empty() || key == "DefaultBrowser" || view_.NodeHasChildren(key)) return;
  // Must be read before RemoveNode, after which the tree can no longer answer for this key; the
  // selection moves there afterwards.
  const std::string parent = view_.ParentKey(key);
  try {
    // The type is marked and not removed from the document, which is why loops over TypeNames have
    // to skip kind -1. Its name is also kept in the session's deletedTypes.
    session_.bdfDoc.Type(key).SetParamDefValue("i__type", com::Variant("-1"));
    session_.deletedTypes.push_back(key);
    session_.writeMergeRecord(merge::templateDeleted(key));
    view_.RemoveNode(key);
    session_.fillQuickFind("");
    view_.SelectNode(parent);
    session_.markDocumentChanged();
    view_.RefreshNode(parent, false);
  } catch (const EngineError& error) {
    ReportFailure("Deleting " + key, error);
  }
}

void EditOperations::setUserAgent() {
  const std::string key = view_.SelectedNodeKey();
  if (key.empty()) return;
  try {
    const DocumentType type = session_.bdfDoc.Type(key);
    const std::string current = type.UserAgent();
    std::string shown = current;
    std::string answer;
    for (;;) {
      const std::optional<std::string> typed =
          ui::GetUiServices().InputBoxWithHelp(UserAgentPrompt(), "Set matching user agent string", shown, 827);
      // Cancelling, an empty answer and the unchanged string all leave the document, the time
      // stamp and the merge records untouched.
      if (!typed || typed->empty() || *typed == current) return;
      // The component's reader would cut or stop at such a string: ask again with the text as typed.
      if (const std::string problem = MatchStringProblem(*typed); !problem.empty()) {
        ShowMessage(MessageId::InvalidMatchString, {problem});
        shown = *typed;
        continue;
      }
      answer = *typed;
      break;
    }
    const std::string start = session_.StartTimeText();
    type.SetParamDefValue("i__userAgent", com::Variant(answer));
    type.SetParamDefValue("i__lastupd", com::Variant(start));
    session_.writeMergeRecord(merge::userAgentSet(key, answer, start));
    // Both values written here are i__ properties, so the node's list needs refreshing only while
    // system properties are shown.
    if (view_.ShowSystemProperties()) view_.RefreshNode(key, true);
    view_.SetTitle("Browser: " + view_.SelectedNodeText() + "  (" + answer + ")");
    session_.markDocumentChanged();
  } catch (const EngineError& error) {
    ReportFailure("Setting the user agent string", error);
  }
}

// --- Filters ------------------------------------------------------------------------------------------

std::int32_t EditOperations::NewFilterId(const std::vector<FilterRow>& rows) const {
  // Draws until the id is free among the rows given, so the caller must pass the document's
  // current rows. Uniqueness matters because list keys and lookups rest on the id alone.
  for (;;) {
    const std::int32_t id = FilterIdFromDraw(Draw());
    bool taken = false;
    for (const FilterRow& row : rows) taken = taken || row.uId == id;
    if (!taken) return id;
  }
}

// Reads the fields as they stand in filterForm, so any correction to the input must be written
// into the form first. The priority becomes an integer here; callers that need the typed text take
// it from the form.
FilterRow EditOperations::RowFromForm(std::int32_t uId) const {
  FilterRow row;
  row.propToSet = filterForm.cbProperty.text;
  row.matchStr = filterForm.txMatchCond.text;
  row.valToSet = filterForm.txValueToSet.text;
  row.priority = PriorityFromText(filterForm.txPriority.text);
  row.uId = uId;
  row.filterType = filterTypeCode(filterForm.cbBasedOn.text);
  row.dataField = filterForm.txData.text;
  return row;
}

void EditOperations::addFilter() {
  FilterForm& form = filterForm;
  form.document = &session_.bdfDoc;
  form.propertyListChanged = &session_.propertyListChanged;
  form.caption = "Add New Filter";
  form.Canceled = true;
  forms_.ShowModal(form);
  if (form.Canceled) return;
  // Any spelling such as "TRUE" or "true" is stored as "True", and likewise for "False". The text
  // goes back into the form because RowFromForm reads it from there.
  const std::string lower = asciiLowered(form.txValueToSet.text);
  if (lower == "true") form.txValueToSet.text = "True";
  if (lower == "false") form.txValueToSet.text = "False";
  try {
    const FilterArray filters = session_.bdfDoc.Filters();
    const FilterRow row = RowFromForm(NewFilterId(filters.Rows()));
    filters.SetRow(filters.Add(), row, session_.bdfDoc.Version().structure > 2);
    MergeRecord record = merge::filterAdded(row);
    // Replaces the rounded priority in the record with the text as typed, so for "2.5" the record
    // says "2.5" while the document row holds 2. changeFilter does the same.
    record.fields[4] = form.txPriority.text;
    session_.writeMergeRecord(record);
    const FilterListItem item = ItemOfRow(row, form.txPriority.text);
    view_.AddFilterItem(item);
    view_.SelectFilterItem("");
    session_.markDocumentChanged();
    session_.setFilterMenuState();
    // The test is on text, not on the number: " 1 " counts as "1", but "1.0" asks for a sort.
    if (Trimmed(form.txPriority.text) != "1") session_.filtersNeedSort = true;
    view_.SelectFilterItem(item.key);
  } catch (const EngineError& error) {
    ReportFailure("Adding the filter", error);
  }
}

void EditOperations::changeFilter() {
  std::optional<FilterListItem> selected;
  for (const FilterListItem& item : view_.FilterItems())
    if (item.selected && !selected) selected = item;
  if (!selected) return;
  FilterForm& form = filterForm;
  form.document = &session_.bdfDoc;
  form.propertyListChanged = &session_.propertyListChanged;
  // The property choices are rebuilt before SetProperty picks the filter's current one from them.
  form.UpdateFilterPropertyList();
  form.SetProperty(selected->text);
  form.txMatchCond.text = selected->sub[0];
  form.txValueToSet.text = selected->sub[1];
  form.txPriority.text = selected->sub[2];
  // The list holds the type's word while the form works with display names, so it is translated
  // here, and RowFromForm turns the display name back into a code.
  form.SetBasedOn(filterTypeDisplayName(selected->sub[3]));
  form.txData.text = selected->sub[4];
  form.caption = "Change Existing Filter";
  form.opType.text = "change";
  // Kept before the form is shown and trimmed like the new text, so that added spaces alone do not
  // ask for a sort.
  const std::string oldPriority = Trimmed(selected->sub[2]);
  form.Canceled = true;
  forms_.ShowModal(form);
  if (form.Canceled) return;
  // A key that holds no number gives no id; the search below then runs past the last row and ends
  // in the not-found message.
  const std::optional<std::int32_t> id = FilterIdOfKey(selected->key);
  try {
    const FilterArray filters = session_.bdfDoc.Filters();
    const std::vector<FilterRow> rows = filters.Rows();
    std::size_t position = 0;
    while (position < rows.size() && (!id || rows[position].uId != *id)) ++position;
    if (position == rows.size()) {
      ShowMessage(MessageId::FilterNotFoundForChange);
      return;
    }
    // The id is taken over from the existing row, so the filter keeps its identity while every
    // other field comes from the form.
    const FilterRow row = RowFromForm(rows[position].uId);
    filters.SetRow(static_cast<std::int32_t>(position + 1), row, session_.bdfDoc.Version().structure > 2);
    MergeRecord record = merge::filterChanged(row);
    record.fields[4] = form.txPriority.text;
    session_.writeMergeRecord(record);
    FilterListItem item = ItemOfRow(row, form.txPriority.text);
    // Uses the key the list already has, since UpdateFilterItem finds the item by it.
    item.key = selected->key;
    view_.UpdateFilterItem(item);
    session_.markDocumentChanged();
    if (Trimmed(form.txPriority.text) != oldPriority) session_.filtersNeedSort = true;
  } catch (const EngineError& error) {
    ReportFailure("Changing the filter", error);
  }
}

// Lets an EngineError pass to the caller, which removeFilters catches. The rows are read afresh on
// every call, so several removals in a row each work with current positions.
bool EditOperations::removeFilterById(const std::string& key) {
  const std::optional<std::int32_t> id = FilterIdOfKey(key);
  const FilterArray filters = session_.bdfDoc.Filters();
  const std::vector<FilterRow> rows = filters.Rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!id || rows[i].uId != *id) continue;
    // A refused removal leaves the loop and ends in the same message as an unknown id, with the
    // list item and the merge records untouched.
    if (!filters.Remove(static_cast<std::int32_t>(i + 1))) break;
    session_.writeMergeRecord(merge::filterRemoved(*id));
    view_.RemoveFilterItem(key);
    return true;
  }
  ShowMessage(MessageId::FilterNotFoundForRemove);
  return false;
}

void EditOperations::removeFilters() {
  std::vector<std::string> keys;
  for (const FilterListItem& item : view_.FilterItems())
    if (item.selected) keys.push_back(item.key);
  if (keys.size() > 1 && ShowMessage(MessageId::RemoveFilters, {std::to_string(keys.size())}) != ui::kIdOk) return;
  try {
    // A filter that is not found is reported and the loop goes on, but an EngineError ends it and
    // leaves the remaining keys in place. Filters already removed stay removed, so the document is
    // marked changed in either case.
    for (const std::string& key : keys) removeFilterById(key);
  } catch (const EngineError& error) {
    ReportFailure("Removing the filters", error);
  }
  session_.markDocumentChanged();
  session_.setFilterMenuState();
}

}  // namespace qm::editor
