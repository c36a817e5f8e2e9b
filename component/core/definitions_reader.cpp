// The section readers of the definitions data file (see definitions_reader.h).
#include "component/core/definitions_reader.h"

#include "platform/base/utf8.h"

#include <array>

namespace qm::component::core {

namespace {

using proptext::containsLower;
using proptext::findLower;
using proptext::lowerAsciiCopy;

constexpr std::array kIssueTexts = {
    std::string_view("line longer than 1999 characters; its block was skipped"),
    std::string_view("property declaration skipped"),
    std::string_view("line out of place among the property declarations, passed over"),
    std::string_view("browser template skipped"),
    std::string_view("filter skipped"),
    std::string_view("line out of place among the filters, passed over"),
    std::string_view("text longer than its limit cut"),
    std::string_view("too many problems in the definitions data file; no more are reported"),
    std::string_view("line longer than 1999 characters; read whole, its value cut"),
};
static_assert(kIssueTexts.size() == static_cast<std::size_t>(DataFileIssue::LongTemplateLine) + 1);

// A tag line: "<" tag ">" value "</" tag ">". The value runs to the closing tag at the end of the line,
// so a "<" inside a value survives; a line without that closing tag takes the value up to the next "<".
struct TagLine {
  std::string_view tag;
  std::string_view value;
};

TagLine splitTagLine(std::string_view line) {
  const std::size_t open = line.find('<');
  if (open == std::string_view::npos) return {};
  const std::size_t close = line.find('>', open + 1);
  if (close == std::string_view::npos) return {};
  TagLine parts;
  parts.tag = line.substr(open + 1, close - open - 1);
  const std::string_view rest = line.substr(close + 1);
  const std::size_t closingLength = parts.tag.size() + 3;  // "</" tag ">"
  if (rest.size() >= closingLength) {
    const std::string_view closing = rest.substr(rest.size() - closingLength);
    if (closing.starts_with("</") && closing.ends_with('>') &&
        proptext::equalsIgnoreAsciiCase(closing.substr(2, parts.tag.size()), parts.tag)) {
      parts.value = rest.substr(0, rest.size() - closingLength);
      return parts;
    }
  }
  const std::size_t next = rest.find('<');
  if (next != std::string_view::npos) parts.value = rest.substr(0, next);
  return parts;
}

// True when the line, after leading blanks, starts with `lowerMarker` in any case.
bool startsWithLower(std::string_view line, std::string_view lowerMarker) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return findLower(line.substr(i, lowerMarker.size()), lowerMarker) == 0;
}

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
std::string_view cutText(std::string_view text, std::size_t limit) {
  return qm::text::utf8Prefix(text, limit);
}

// The text after `lowerMarker` in `line` up to the next double quote; nothing when either is missing.
std::optional<std::string_view> quotedAfter(std::string_view line, std::string_view lowerMarker) {
  const std::size_t at = findLower(line, lowerMarker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + lowerMarker.size();
  const std::size_t end = line.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return line.substr(start, end - start);
}

template <PropKind K>
void assignFromText(PropFieldType<K>& field, std::string_view value) {
  if constexpr (K == PropKind::Integer)
    field = readDecimalInteger(value);
  else if constexpr (K == PropKind::Boolean)
    field = TextToFlag(value.empty() ? '\0' : value.front());
  else if constexpr (K == PropKind::Double)
    field = readDecimalDouble(value);
  else if constexpr (K == PropKind::Character)
    field = value.empty() ? '\0' : value.front();
  else if constexpr (K == PropKind::Text)
    field.assign(value);
}

// Stores a template's value in the record's field, which is the property's current value. Returns false
// for the ids whose template values the file format also keeps in DynamicProps (a filter on such a
// property changes it only when the template gave it, see SetPropertyFromText).
bool setTemplateField(CPropvalues& record, std::int32_t id, std::string_view value) {
  switch (id) {
#define QM_TEMPLATE_FIELD(pid, name, kind, def, source, ...)                                            \
  case pid:                                                                                             \
    if constexpr (PropKind::kind != PropKind::None) assignFromText<PropKind::kind>(record.name, value); \
    return PropSource::source == PropSource::Field;
    QM_BUILTIN_PROPERTIES(QM_TEMPLATE_FIELD)
#undef QM_TEMPLATE_FIELD
    default:
      return false;
  }
}

bool isPassedOverTemplateTag(std::string_view lowerTag) {
  return lowerTag == "parentid" || lowerTag == "desc" || lowerTag == "sslciphersuite";
}

}  // namespace

std::string_view dataFileIssueText(DataFileIssue issue) {
  return kIssueTexts[static_cast<std::size_t>(issue)];
}

std::string formatDataFileReport(const DataFileReport& report) {
  return "Definitions data file, " + formatDataFileProblem(report);
}

std::string formatDataFileProblem(const DataFileReport& report) {
  std::string text = "line " + std::to_string(report.line) + ": ";
  text += dataFileIssueText(report.issue);
  if (!report.detail.empty()) {
    text += " (";
    text += report.detail;
    text += ")";
  }
  return text;
}

DefinitionsReader::DefinitionsReader(CDataFile& file, const DataFileReporter& reporter)
    : file_(file), reporter_(reporter) {
  definitions_.Properties = PropertyRegistry::withBuiltins();
}

void DefinitionsReader::report(DataFileIssue issue, std::size_t line, std::string_view detail) {
  ++problems_;
  if (issue == DataFileIssue::BadDeclaration || issue == DataFileIssue::BadTemplate ||
      issue == DataFileIssue::BadFilter)
    ++skippedBlocks_;
  if (!reporter_ || reported_ > kMaxDataFileReports) return;
  if (reported_++ == kMaxDataFileReports) {
    reporter_(DataFileReport{DataFileIssue::TooManyIssues, line, {}});
    return;
  }
  reporter_(DataFileReport{issue, line, detail});
}

void DefinitionsReader::readAll() {
  skipToBrowserInfo();
  ReadPropertyDeclarations();
  ReadTemplates();
  ReadBddInfo();
}

void DefinitionsReader::skipToBrowserInfo() {
  while (auto line = file_.ReadLine()) {
    if (!line->tooLong && proptext::equalsIgnoreAsciiCase(line->text, "<browserinfo>")) return;
  }
}

void DefinitionsReader::ReadPropertyDeclarations() {
  std::optional<std::string> pendingName;
  std::size_t pendingLine = 0;
  bool skippingBlock = false;  // after a bad line, up to the block's "</property>"
  auto dropPending = [&](std::string_view reason) {
    if (pendingName) report(DataFileIssue::BadDeclaration, pendingLine, *pendingName + ": " + std::string(reason));
    pendingName.reset();
  };

  while (auto line = file_.ReadLine()) {
    const std::string_view text = line->text;
    if (line->tooLong) {
      report(DataFileIssue::LineTooLong, line->number, {});
      dropPending("a line of the block is too long");
      skippingBlock = true;
      continue;
    }
    if (containsLower(text, "<browsertemplate")) {
      dropPending("no type line");
      file_.unreadLine();
      return;
    }
    if (containsLower(text, "<property name=\"")) {
      dropPending("no type line");
      skippingBlock = false;
      auto name = quotedAfter(text, "<property name=\"");
      if (!name || name->empty() || name->size() > kMaxDeclaredNameLength) {
        report(DataFileIssue::BadDeclaration, line->number,
               !name           ? "no closing quote"
               : name->empty() ? "empty name"
                               : "name longer than 199 characters");
        skippingBlock = true;
        continue;
      }
      pendingName = std::string(*name);
      pendingLine = line->number;
      continue;
    }
    if (containsLower(text, "</property>")) {
      if (pendingName) dropPending("no type line");
      skippingBlock = false;
      continue;
    }
    if (skippingBlock) continue;
    if (containsLower(text, "<type>")) {
      if (!pendingName) {
        report(DataFileIssue::StrayDeclarationLine, line->number, "type line without a property name");
        continue;
      }
      const std::int32_t type = readDecimalInteger(splitTagLine(text).value);
      if (type < kPropertyTypeInteger || type > kPropertyTypeOther) {
        dropPending("unknown type " + std::to_string(type));
        continue;
      }
      // A name that is already a property (a built-in, or declared earlier in the file) is passed over.
      const std::string lower = lowerAsciiCopy(*pendingName);
      if (definitions_.Properties.FindPropertyId(lower) == 0) {
        const auto id = static_cast<std::int32_t>(kFirstCustomId + definitions_.Properties.customCount());
        definitions_.Properties.registerProperty(*pendingName, id, type);
      }
      pendingName.reset();
      continue;
    }
    report(DataFileIssue::StrayDeclarationLine, line->number, text.empty() ? "empty line" : cutText(text, 60));
  }
  dropPending("no type line");
}

void DefinitionsReader::ReadTemplates() {
  constexpr std::string_view kOpening = "<browsertemplate name=\"";
  while (auto line = file_.ReadLine()) {
    if (!containsLower(line->text, kOpening)) {
      file_.unreadLine();
      break;
    }
    auto name = quotedAfter(line->text, kOpening);
    if (!name) {
      report(DataFileIssue::BadTemplate, line->number, "no closing quote after the name");
      ReadTemplate({}, 0);  // consumes the block; a nameless template is never kept
      continue;
    }
    if (name->size() > kMaxTemplateNameLength) {
      // The name is cut as the reader's name buffer cuts it; the template itself is kept.
      report(DataFileIssue::ValueCut, line->number, "template name longer than 200 characters");
      name = cutText(*name, kMaxTemplateNameLength);
    }
    ReadTemplate(std::string(*name), line->number);
  }
  SortBrowserList(definitions_.BrowserList);
  ReadFilters();
  SortFilterLists(definitions_);
}

void DefinitionsReader::ReadTemplate(std::string name, std::size_t openingLine) {
  const bool keep = openingLine != 0;
  dbBrowsers browser;
  browser.Values.InternalName = name;
  bool haveMatchString = false;
  std::string problem;
  auto finish = [&](std::size_t line) {
    if (!keep) return;
    if (problem.empty() && !haveMatchString) problem = "no matchString line";
    if (!problem.empty()) {
      report(DataFileIssue::BadTemplate, line, name + ": " + problem);
      return;
    }
    definitions_.BrowserList.push_back(std::move(browser));
  };

  while (auto line = file_.ReadLine()) {
    const std::string_view text = line->text;
    // The reader holds the whole line, so an over-long one is read like any other: a description or any
    // other tag the component passes over is skipped alone, and a property's value is cut below.
    if (line->tooLong) report(DataFileIssue::LongTemplateLine, line->number, name);
    // Only a line that starts with the closing tag closes the block: a value may quote it.
    if (startsWithLower(text, "</browsertemplate>")) return finish(line->number);
    // A block that another block's opening line interrupts has lost its closing line. Only line starts
    // count, so a value that quotes such a line cannot end the block.
    if (startsWithLower(text, "<browsertemplate name=\"") || startsWithLower(text, "<filter id") ||
        startsWithLower(text, "<bddinfo>") || startsWithLower(text, "</browserinfo>")) {
      file_.unreadLine();
      problem = "no closing line";
      return finish(openingLine);
    }
    if (!problem.empty()) continue;
    const TagLine parts = splitTagLine(text);
    if (parts.tag.empty() || parts.tag.size() > kMaxTagLength) continue;  // names no property
    // Tags fit a small buffer; values are decoded only when they hold an entity.
    std::array<char, kMaxTagLength> lowerTagBuffer;
    for (std::size_t i = 0; i < parts.tag.size(); ++i) lowerTagBuffer[i] = proptext::lowerAscii(parts.tag[i]);
    const std::string_view lowerTag(lowerTagBuffer.data(), parts.tag.size());
    std::string decoded;
    std::string_view value = parts.value;
    if (value.find('&') != std::string_view::npos) value = decoded = decodeTemplateValue(value);

    if (lowerTag == "matchstring") {
      if (haveMatchString) {
        problem = "two matchString lines";
        continue;
      }
      haveMatchString = true;
      const std::string_view cut = cutText(value, kMaxMatchStringLength);
      browser.MatchString = cut.empty() ? std::string("*") : lowerAsciiCopy(ConvertBracketEscapes(cut));
      continue;
    }
    const std::int32_t id = definitions_.Properties.FindPropertyId(lowerTag);
    if (id == 0 || isPassedOverTemplateTag(lowerTag)) continue;
    if (value.size() > kMaxValueLength) {
      if (!line->tooLong) report(DataFileIssue::ValueCut, line->number, name + ": " + std::string(parts.tag));
      value = cutText(value, kMaxValueLength);
    }
    if (setTemplateField(browser.Values, id, value)) continue;
    CDynamicProp prop;
    prop.PropertyId = id;
    prop.PropertyType = definitions_.Properties.FindPropertyType(lowerTag);
    prop.PropertyName = std::string(parts.tag);
    prop.LowerName = std::string(lowerTag);
    prop.PropertyValue = std::string(value);
    browser.Values.DynamicProps.set(std::move(prop));
  }
  problem = "no closing line";
  finish(openingLine);
}

void DefinitionsReader::ReadFilters() {
  // The filter being read; `open` is false before the first "<filter id" line and after each block.
  struct Pending {
    bool open = false;
    dbFilters filter;
    std::size_t line = 0;
    bool havePriority = false, haveProperty = false, haveType = false;
    std::string problem;
  } current;
  auto drop = [&](std::string_view reason) {
    if (current.open) report(DataFileIssue::BadFilter, current.line, reason);
    current = Pending{};
  };

  while (auto line = file_.ReadLine()) {
    const std::string_view text = line->text;
    if (line->tooLong) {
      report(DataFileIssue::LineTooLong, line->number, {});
      if (current.open && current.problem.empty()) current.problem = "a line of the block is too long";
      continue;
    }
    if (startsWithLower(text, "</browserinfo>") || startsWithLower(text, "<bddinfo>")) break;
    if (startsWithLower(text, "</filter>")) {
      if (!current.open) {
        report(DataFileIssue::StrayFilterLine, line->number, "closing line without a filter");
        continue;
      }
      if (current.problem.empty()) {
        if (!current.havePriority)
          current.problem = "no priority line";
        else if (!current.haveProperty)
          current.problem = "no property line";
        else if (!current.haveType)
          current.problem = "no type line";
      }
      if (!current.problem.empty()) {
        const std::string reason = std::move(current.problem);
        drop(reason);
        continue;
      }
      AddToFilterList(definitions_, std::move(current.filter));
      current = Pending{};
      continue;
    }
    if (startsWithLower(text, "<filter id")) {
      drop("no closing line");
      current.open = true;
      current.line = line->number;
      continue;
    }
    const TagLine parts = splitTagLine(text);
    if (parts.tag.empty()) continue;  // an empty line or one without a tag
    if (!current.open) {
      report(DataFileIssue::StrayFilterLine, line->number, "tag line outside a filter");
      continue;
    }
    if (!current.problem.empty()) continue;
    const std::string lowerTag = lowerAsciiCopy(parts.tag);
    std::string_view value = parts.value;
    const bool keptAsWritten = lowerTag == "valuetoset" || lowerTag == "datafield";
    if (keptAsWritten && value.size() > kMaxValueLength) {
      report(DataFileIssue::ValueCut, line->number, parts.tag);
      value = cutText(value, kMaxValueLength);
    }
    dbFilters& filter = current.filter;
    if (lowerTag == "priority") {
      filter.Priority = readDecimalInteger(value);
      current.havePriority = true;
    } else if (lowerTag == "property") {
      filter.PropertyId = definitions_.Properties.FindPropertyId(lowerAsciiCopy(value));
      current.haveProperty = true;
    } else if (lowerTag == "condition") {
      filter.Condition = ConvertBracketEscapes(lowerAsciiCopy(value));
      if (filter.Condition.size() > kMaxConditionLength) current.problem = "condition longer than 83 characters";
    } else if (lowerTag == "valuetoset") {
      filter.ValueToSet.assign(value);
    } else if (lowerTag == "type") {
      const int type = filterTypeOf(value);
      if (type < 0) current.problem = "unknown type \"" + std::string(cutText(value, kMaxValueLength)) + "\"";
      filter.Type = static_cast<std::int16_t>(type);
      current.haveType = true;
    } else if (lowerTag == "datafield") {
      filter.DataField.assign(value);
    }
  }
  drop("no closing line");
}

void DefinitionsReader::ReadBddInfo() {
  while (auto line = file_.ReadLine()) {
    const std::string_view text = line->text;
    if (line->tooLong) {
      report(DataFileIssue::LineTooLong, line->number, {});
      continue;
    }
    if (containsLower(text, "</browserinfo>") || containsLower(text, "</bddinfo>")) return;
    if (containsLower(text, "<bddinfo>")) continue;
    std::optional<std::string>* target = nullptr;
    if (containsLower(text, "<bddversion"))
      target = &definitions_.BddVersion;
    else if (containsLower(text, "<bdddate"))
      target = &definitions_.BddDate;
    if (!target) continue;
    std::string_view value = splitTagLine(text).value;
    if (value.size() > kMaxValueLength) {
      report(DataFileIssue::ValueCut, line->number, target == &definitions_.BddVersion ? "BDDVersion" : "BDDDate");
      value = cutText(value, kMaxValueLength);
    }
    *target = std::string(value);
  }
}

DefinitionsLoad loadDefinitions(CDataFile& file, const DataFileReporter& reporter) {
  DefinitionsLoad load;
  load.code = file.Load();
  if (load.code != kDataFileLoaded) return load;
  DefinitionsReader reader(file, reporter);
  reader.readAll();
  load.problems = reader.problems();
  load.skippedBlocks = reader.skippedBlocks();
  load.definitions = std::make_shared<const DefinitionsSnapshot>(reader.take());
  return load;
}

DefinitionsLoad loadDefinitionsFile(const std::string& path, const DataFileReporter& reporter) {
  CDataFile file = CDataFile::fromFile(path);
  return loadDefinitions(file, reporter);
}

DefinitionsLoad loadDefinitionsBytes(std::span<const unsigned char> scrambled, const DataFileReporter& reporter) {
  CDataFile file = CDataFile::fromScrambledBytes(scrambled);
  return loadDefinitions(file, reporter);
}

DefinitionsLoad loadDefinitionsText(std::string_view plain, const DataFileReporter& reporter) {
  CDataFile file = CDataFile::fromPlainText(plain);
  return loadDefinitions(file, reporter);
}

}  // namespace qm::component::core
