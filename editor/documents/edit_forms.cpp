// The edit dialogs' models and the type names of new templates and folders.
#include "platform/base/ascii.h"
#include "editor/documents/edit_forms.h"

#include "component/core/definitions.h"
#include "editor/documents/data_file_export.h"
#include "editor/documents/editing_support.h"
#include "editor/messages.h"
#include "editor/documents/numeric_text.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <random>

namespace qm::editor {

using qm::text::asciiLowered;
using qm::text::equalsNoCase;

namespace {

// Compares the exact spelling of the boolean lists' entries, so "true" or "TRUE" typed in a text
// box does not match.
bool IsTrueOrFalse(std::string_view text) {
  return text == "True" || text == "False";
}

// The decimal digits of Int(r x 9000000 + 1000000): always seven.
std::string Suffix(double draw) {
  // A draw of 0 gives 1000000, 0.5 gives 5500000, and the largest draw below 1 still floors to
  // 9999999. A draw of 1 would give eight digits, hence the range asked of every draw source.
  const auto number = static_cast<long long>(std::floor(draw * 9000000.0 + 1000000.0));
  return std::to_string(number);
}

// The number at the start of a text, a point as the decimal separator (blanks first, a sign, digits, a
// fraction, an exponent); 0 when it starts with none.
double LeadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // The sign is taken by hand because std::from_chars accepts no leading "+". " -2.5abc" yields
  // -2.5: parsing stops at the first character that no longer fits.
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  double value = 0;
  const auto [end, error] = std::from_chars(text.data() + i, text.data() + text.size(), value);
  // A number beyond the range of double ends here too and counts as 0, which the priority check of
  // FilterForm::Ok refuses.
  if (error != std::errc()) return 0;
  (void)end;
  return negative ? -value : value;
}

}  // namespace

std::string MatchStringProblem(std::string_view match) {
  // Exactly the maximum length still passes, and so does an empty string. The first problem found
  // is the one told, worded to fit into the InvalidMatchString message.
  if (match.size() > component::core::kMaxMatchStringLength)
    return "it is longer than " + std::to_string(component::core::kMaxMatchStringLength) + " characters";
  if (match.find('<') != std::string_view::npos) return "it holds \"<\"";
  if (match.find_first_of("\r\n") != std::string_view::npos) return "it holds a line end";
  return {};
}

bool CheckNewPropertyName(const std::string& name, const std::vector<std::string>& taken) {
  bool used = false;
  for (const std::string& other : taken) used = used || equalsNoCase(other, name);
  // The broad refusals share one message without a reason. propertyNameProblem runs afterwards, so
  // its specific reason is shown just for a name that passed these.
  if (!isValidPropertyName(name) || used || isSystemProperty(name)) {
    ShowMessage(MessageId::InvalidPropertyName);
    return false;
  }
  if (const std::string problem = propertyNameProblem(name); !problem.empty()) {
    ShowMessage(MessageId::UnsafePropertyName, {name, problem});
    return false;
  }
  return true;
}

// --- PropForm -----------------------------------------------------------------------------------------

PropForm::PropForm() {
  comboDataType.items = {"String", "Boolean", "Integer", "Single", "Double", "DateTime"};
  cbDefaultValue.items = {"True", "False"};
  cbValue.items = {"True", "False"};
  cbDefaultValue.visible = false;
  cbValue.visible = false;
  lblDefaultValue.text = "&Default value:";
}

// Swaps the two text boxes for the two True/False lists or back, carrying the values across. It
// also runs before the dialog is shown, while a caller fills it; the focus moves, and old booleans
// are cleared, just while it is visible.
void PropForm::SetDataType(const std::string& type) {
  comboDataType.text = type;
  if (type != "Boolean") {
    // Leaving Boolean by hand drops the True or False, which would otherwise stand in the text
    // boxes as a number or date. A type set before the dialog is shown keeps the texts already
    // loaded.
    if (lastType_ == "Boolean" && visible) {
      if (IsTrueOrFalse(cbDefaultValue.text)) txDefaultValue.text.clear();
      if (IsTrueOrFalse(cbValue.text)) txInitialValue.text.clear();
    }
    txDefaultValue.visible = txInitialValue.visible = true;
    cbDefaultValue.visible = cbValue.visible = false;
    if (visible) focus = txPropName.text.empty() ? "txPropName" : "txInitialValue";
  } else {
    // The two boxes treat an empty text differently: an empty default becomes "False", an empty
    // value becomes "True". "TRUE" turns into "True", and other text such as "5" becomes "False"
    // in both.
    cbDefaultValue.text = asciiLowered(txDefaultValue.text) == "true" ? "True" : "False";
    if (txDefaultValue.enabled) txDefaultValue.text = cbDefaultValue.text;
    const std::string value = asciiLowered(txInitialValue.text);
    cbValue.text = txInitialValue.text = value == "true" || value.empty() ? "True" : "False";
    cbDefaultValue.visible = cbValue.visible = true;
    txDefaultValue.visible = txInitialValue.visible = false;
    if (visible) focus = txPropName.text.empty() ? "txPropName" : "cbValue";
  }
  lastType_ = type;
}

// Works in one direction: "true" or "false" in any case switches to Boolean, where SetDataType
// respells it and moves the focus to a list. Other text leaves the chosen type alone.
void PropForm::SetValueText(const std::string& text) {
  txInitialValue.text = text;
  const std::string lower = asciiLowered(text);
  if (lower == "true" || lower == "false") SetDataType("Boolean");
}

std::string PropForm::Activate() {
  visible = true;
  // The default list stands in for the default text box, so it takes over whether that box may be
  // edited.
  cbDefaultValue.enabled = txDefaultValue.enabled;
  // The first control that can be edited gets the focus: the name, then the value box, and the
  // value list when the box is hidden or disabled.
  if (txPropName.enabled)
    focus = "txPropName";
  else if (txInitialValue.visible && txInitialValue.enabled)
    focus = "txInitialValue";
  else
    focus = "cbValue";
  return focus;
}

// A refusal leaves the dialog visible and `Canceled` as it was, so the user can correct the entry
// and press OK again.
bool PropForm::Ok() {
  if (txPropName.enabled && !CheckNewPropertyName(txPropName.text, existingNames)) {
    focus = "txPropName";
    return false;
  }
  // While the lists show, they hold the user's choice. It is copied back first because the checks
  // below, and the result, use the text boxes.
  if (cbValue.visible) {
    txDefaultValue.text = cbDefaultValue.text;
    txInitialValue.text = cbValue.text;
  }
  // Every later save would fail on a value the data file cannot carry: refuse it where it is typed, and
  // first, so that a value too long for any type is told by its length (the limit said), not its type.
  const std::string where = templateDescription.empty() ? "this browser" : "\"" + templateDescription + "\"";
  if (const std::string problem = templateValueProblem(txInitialValue.text); !problem.empty()) {
    ShowMessage(MessageId::UnsafePropertyValue,
                {quotedInMessage(txInitialValue.text), txPropName.text, where, problem});
    focus = cbValue.visible ? "cbValue" : "txInitialValue";
    return false;
  }
  if (const std::string problem = templateValueProblem(txDefaultValue.text);
      txDefaultValue.enabled && !problem.empty()) {
    ShowMessage(MessageId::UnsafePropertyValue, {quotedInMessage(txDefaultValue.text), txPropName.text,
                                                 "every other browser (the default value)", problem});
    focus = "txDefaultValue";
    return false;
  }
  // A value change checks against the property's own type, whatever the list shows.
  const std::string& type = ownType.empty() ? comboDataType.text : ownType;
  // Unlike the refusals above, a type mismatch leaves `focus` where it was.
  if (!isValidValueForType(txInitialValue.text, type)) {
    ShowMessage(MessageId::InvalidPropertyValue, {quotedInMessage(txInitialValue.text)});
    return false;
  }
  // A disabled default box only shows what the root template answers; it is neither typed nor stored,
  // so it is not checked.
  if (txDefaultValue.enabled && !isValidValueForType(txDefaultValue.text, type)) {
    ShowMessage(MessageId::InvalidPropertyDefault, {quotedInMessage(txDefaultValue.text)});
    return false;
  }
  Canceled = false;
  visible = false;
  return true;
}

void PropForm::Cancel() {
  Canceled = true;
  visible = false;
}

// --- Type names ---------------------------------------------------------------------------------------

std::string KeptNameCharacters(std::string_view description) {
  // "My Browser 5.5" keeps "mybrowser55". Blanks, punctuation and bytes outside ASCII vanish, so
  // different descriptions can keep the same characters; the random suffix tells their type names
  // apart.
  std::string kept;
  for (char c : asciiLowered(std::string(description)))
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) kept += c;
  return kept;
}

// "5 Star" with a draw of 0.5 becomes "A5star5500000". The "A" goes in before the cut to 20
// characters, so a name has at most 27.
std::string TemplateTypeName(std::string_view description, double draw) {
  std::string name = KeptNameCharacters(description);
  if (name.empty()) return {};
  if (name[0] >= '0' && name[0] <= '9') name.insert(0, "A");
  return name.substr(0, 20) + Suffix(draw);
}

std::string FolderTypeName(std::string_view description, double draw) {
  const std::string kept = KeptNameCharacters(description);
  if (kept.empty()) return {};
  std::string name = kept.substr(0, 20) + Suffix(draw);
  // The "x" is added after the cut, so a folder name can reach 28 characters, one more than a
  // template's. "5 Star" with a draw of 0.5 becomes "x5star5500000".
  if (name[0] < 'a' || name[0] > 'z') name.insert(0, "x");
  return name;
}

double DrawFraction() {
  static std::mt19937_64 generator = [] {
    std::random_device device;
    // The clock makes seeds differ between runs even on a platform whose random_device repeats its
    // sequence. The device's bits go into the upper half, leaving the fast-changing low clock bits
    // as they are.
    const auto clock = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    return std::mt19937_64(clock ^ (static_cast<std::uint64_t>(device()) << 32));
  }();
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

std::string UnusedTypeName(const DefinitionDocument& document, const std::function<std::string(double)>& make,
                           const std::function<double()>& draw) {
  // The document's names are read and lower-cased once, not on each attempt. The candidate is
  // lowered as well, since a template name may begin with a capital "A".
  std::vector<std::string> used;
  for (const std::string& name : document.TypeNames()) used.push_back(asciiLowered(name));
  std::string name;
  // Nine million suffixes: a free one turns up at once unless the document is full of them.
  for (int attempt = 0; attempt < 100000; ++attempt) {
    // An empty `draw` falls back to the program's generator. The bound on attempts also ends the
    // loop when a replaced draw keeps returning one value that is taken.
    name = make(draw ? draw() : DrawFraction());
    bool taken = false;
    for (const std::string& other : used) taken = taken || other == asciiLowered(name);
    if (!taken) break;
  }
  return name;
}

// --- BrowForm -----------------------------------------------------------------------------------------

BrowForm::BrowForm(const DefinitionDocument* doc) : document(doc) {
  // This control is a result, not an input: Ok leaves the new type name in it for the caller.
  txGeneratedName.visible = false;
}

void BrowForm::LoadBrowserParents() {
  // The list holds descriptions, not type names, so a choice has to be mapped back through the
  // document. The previous choice is cleared with the entries, and without a document the list
  // stays empty.
  cbParent.items.clear();
  cbParent.text.clear();
  if (!document) return;
  for (const std::string& name : document->TypeNames()) {
    if (!isUserType(name)) continue;
    const DocumentType type = document->Type(name);
    if (type.TemplateKind() == -1) continue;
    cbParent.items.push_back(type.Description());
  }
}

std::string BrowForm::Activate() {
  visible = true;
  focus = "txDescription";
  return focus;
}

// Nothing is written to the document here. The checks run from the description to the match
// string, and the type name is drawn last, so a refused attempt uses up no draw.
bool BrowForm::Ok() {
  const std::string& description = txDescription.text;
  if (description.empty()) {
    ShowMessage(MessageId::DescriptionRequired);
    return false;
  }
  if (document && descriptionExists(description, *document)) {
    ShowMessage(MessageId::BrowserDescriptionExists);
    focus = "txDescription";
    return false;
  }
  const std::string kept = KeptNameCharacters(description);
  // Refuses "I__x" in any case, "***" because no character is kept, and "5.5" because it keeps
  // "55", a plain number. With `kept` not empty, TemplateTypeName below cannot return an empty
  // name.
  if ((description.size() >= 3 && asciiLowered(description.substr(0, 3)) == "i__") || kept.empty() ||
      NumberFromText(kept).has_value()) {
    ShowMessage(MessageId::InvalidBrowserDescription);
    return false;
  }
  if (const std::string problem = templateValueProblem(description); !problem.empty()) {
    ShowMessage(MessageId::UnsafeDescription, {quotedInMessage(description), problem});
    focus = "txDescription";
    return false;
  }
  // The component's reader cuts a longer match string and stops at "<" or a line end: refuse it here,
  // before it reaches the document.
  if (const std::string problem = MatchStringProblem(txUserAgent.text); !problem.empty()) {
    ShowMessage(MessageId::InvalidMatchString, {problem});
    focus = "txUserAgent";
    return false;
  }
  auto make = [&](double r) { return TemplateTypeName(description, r); };
  txGeneratedName.text = document ? UnusedTypeName(*document, make, draw) : make(draw ? draw() : DrawFraction());
  visible = false;
  Canceled = false;
  return true;
}

void BrowForm::Cancel() {
  Canceled = true;
  visible = false;
}

// --- FilterForm ---------------------------------------------------------------------------------------

FilterForm::FilterForm() {
  // SetBasedOn and Activate compare with the first entry by its text, so a change of that wording
  // must be made there too. The data field starts disabled, as it is for that entry.
  cbBasedOn.items = {"Browser user agent", "Server environment variable", "Cookie value", "Client certificate"};
  cbValueToSet.items = {"True", "False"};
  cbValueToSet.visible = false;
  txData.enabled = lblData.enabled = false;
  lblData.text = "Data field:";
  opType.visible = false;
}

void FilterForm::UpdateFilterPropertyList() {
  // The flag belongs to the caller and is shared through the pointer: the list is rebuilt when it
  // is set, then the flag is cleared. A rebuild also empties the chosen property, which Activate
  // allows for.
  if (!propertyListChanged || !*propertyListChanged || !document) return;
  cbProperty.items.clear();
  cbProperty.text.clear();
  for (const std::string& name : document->DefaultBrowser().PropertyNames())
    if (name.compare(0, 3, "i__") != 0) cbProperty.items.push_back(name);
  *propertyListChanged = false;
}

void FilterForm::SetProperty(const std::string& property) {
  cbProperty.text = property;
  if (visible) focus = "txMatchCond";
  std::string type;
  // A property the default browser cannot answer for gets an empty type: the label shows "()" and
  // the plain text box is used.
  try {
    if (document && !property.empty()) type = document->DefaultBrowser().PropertyType(property);
  } catch (const EngineError&) {
    type.clear();
  }
  lblDataType.text = "(" + type + ")";
  if (lblDataType.text == "(Boolean)") {
    txValueToSet.visible = false;
    cbValueToSet.visible = true;
    // The list takes over an exact "True" or "False" and starts at "True" for an empty box. Other
    // text leaves the list's entry as it was.
    if (IsTrueOrFalse(txValueToSet.text))
      cbValueToSet.text = txValueToSet.text;
    else if (txValueToSet.text.empty())
      cbValueToSet.text = "True";
  } else {
    txValueToSet.visible = true;
    cbValueToSet.visible = false;
  }
}

void FilterForm::SetBasedOn(const std::string& displayName) {
  cbBasedOn.text = displayName;
  const bool data = displayName != "Browser user agent";
  lblData.enabled = txData.enabled = data;
  // Choosing a source with a data field empties that field, so code filling in an existing filter
  // has to set txData after this call.
  if (data) txData.text.clear();
}

std::string FilterForm::Activate() {
  visible = true;
  // Both are saved before the list is rebuilt, because the rebuild clears the property. A change
  // puts them back through SetProperty, which also restores the type label and the matching value
  // control.
  const std::string property = cbProperty.text;
  const std::string priority = txPriority.text;
  UpdateFilterPropertyList();
  const bool change = opType.text == "change";
  if (!change) {
    focus = "cbProperty";
  } else {
    SetProperty(property);
    txPriority.text = priority;
    focus = "txMatchCond";
  }
  // A new filter starts on the first property if none is chosen. SetProperty moves the focus to
  // the condition once the dialog is visible, so it is set back to the property list.
  if (!change && cbProperty.text.empty() && !cbProperty.items.empty()) {
    SetProperty(cbProperty.items.front());
    focus = "cbProperty";
  }
  // Applies while no source has been chosen yet; later new filters start with the priority and
  // source of the previous use.
  if (cbBasedOn.text.empty() && !change) {
    txPriority.text = "1";
    SetBasedOn("Browser user agent");
  }
  // Close leaves the flag alone, so presetting it makes the close box count as a cancel. The mode
  // in opType is used up here: a caller must set "change" again before each change.
  Canceled = true;
  opType.text.clear();
  if (cbBasedOn.text.empty()) SetBasedOn("Browser user agent");
  if (cbBasedOn.text == "Browser user agent") txData.text.clear();
  return focus;
}

bool FilterForm::Ok() {
  if (cbValueToSet.visible) txValueToSet.text = cbValueToSet.text;
  // NumberFromText judges whether the priority is a number and LeadingNumber supplies its size:
  // "0" and "-1" are refused, "0.5" passes.
  if (cbProperty.text.empty() || txMatchCond.text.empty() || txValueToSet.text.empty() ||
      !NumberFromText(txPriority.text) || LeadingNumber(txPriority.text) <= 0) {
    ShowMessage(MessageId::InvalidFilterInput);
    return false;
  }
  std::string type;
  try {
    if (document) type = document->DefaultBrowser().PropertyType(cbProperty.text);
  } catch (const EngineError&) {
    type.clear();
  }
  // Every later save would fail on a text the data file cannot carry: refuse it where it is typed, before
  // the value's type is checked (a value too long for any type is told by its length).
  struct Field {
    const char* label;
    const FormControl& box;
    const char* control;
    std::string problem;
  };
  // All three problems are worked out up front, and the loop reports the first in this order:
  // condition, value, data field. The boxes are held by reference, so the message quotes the
  // current text.
  const Field fields[] = {
      {"condition", txMatchCond, "txMatchCond", filterConditionProblem(txMatchCond.text)},
      {"value to set", txValueToSet, "txValueToSet", templateValueProblem(txValueToSet.text)},
      {"data field", txData, "txData", templateValueProblem(txData.text)},
  };
  for (const Field& field : fields) {
    if (field.problem.empty()) continue;
    ShowMessage(MessageId::UnsafeFilterField,
                {field.label, quotedInMessage(field.box.text), cbProperty.text, field.problem});
    focus = field.control;
    return false;
  }
  // A lone "*" is accepted as the value for a property of any type.
  if (txValueToSet.text != "*" && !isValidValueForType(txValueToSet.text, type)) {
    ShowMessage(MessageId::InvalidFilterValue, {quotedInMessage(txValueToSet.text)});
    focus = "txValueToSet";
    return false;
  }
  // A condition without "*" is allowed but must be confirmed. The question comes last, so it is
  // asked about an otherwise valid filter, and any answer but Yes returns to the condition box.
  if (txMatchCond.text.find('*') == std::string::npos) {
    const int answer = ShowMessage(MessageId::ExactFilterCondition);
    focus = "txMatchCond";
    if (answer != ui::kIdYes) return false;
  }
  Canceled = false;
  visible = false;
  return true;
}

void FilterForm::Cancel() {
  Canceled = true;
  visible = false;
}

}  // namespace qm::editor
