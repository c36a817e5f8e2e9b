// The export of a definition document to the definitions data file that the detection component reads:
// the text layout (header with a random filler line, property declarations, every browser template flat
// with its inherited values, the filters, the version block), the scrambling, and the replacement of
// the target file through a synced temporary file in its folder, so that a failure leaves the old file.
#pragma once

#include "editor/documents/definition_document.h"

#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qm::editor {

// A value the data file cannot carry whole; the text names the template (or filter) and the property.
class ExportRefused : public std::runtime_error {
 public:
  static constexpr std::int32_t kNumber = 380;  // "Invalid property value"
  using std::runtime_error::runtime_error;
};

// Why the data file could not carry the text as a value of a browser template (a line end, "<", more
// characters than the component's reader takes), as the export words it ("holds \"<\""); empty when
// it can. The export refuses such a value; the dialogs refuse it where it is typed.
std::string templateValueProblem(std::string_view value);
// Why a property of that name would break the browser templates of the data file: a tag the export
// writes in every template itself (matchString, parentID, desc, in any case), a line at which the
// reader ends a template, or a name longer than a tag may be; empty when the name is safe.
std::string propertyNameProblem(std::string_view name);
// Why the data file could not carry the text as a filter's condition: a template value's problems, or
// more characters than the component's reader takes once its bracket escapes are converted.
std::string filterConditionProblem(std::string_view condition);

// The version as the export writes it: major, ".", minor with the mask "00" (5 -> "05"; a minor that is
// no number stays as it is; an empty one leaves the point alone).
std::string exportVersionText(std::string_view major, std::string_view minor);

// A filler of 10 to 250 characters from 32 to 120, never "<", ">" or "-".
std::string exportFiller(std::mt19937& random);

struct ExportSource {
  std::string major;  // the version pair (the session's, or the document's Internals)
  std::string minor;
  std::string filler;
};

// The unscrambled text of the data file, CR LF line ends. Throws EngineError for a failing member and
// ExportRefused for a value that the component's reader could not take whole.
std::string buildExportText(const DefinitionDocument& document, const ExportSource& source);

// The filters in priority order, highest first, equal priorities in their order.
std::vector<FilterRow> sortedFilterRows(std::vector<FilterRow> rows);

// Test seam: runs after the temporary file was written and synced, before it replaces the target.
using ExportWriteHook = std::function<void(const std::string& temporaryPath)>;
void setExportWriteHook(ExportWriteHook hook);

// Replaces `path` with `bytes`: a temporary file in the same folder (never through a link), synced,
// then renamed over the target. 0, or the errno of the failure (the old file then stays as it was).
int replaceFileAtomically(const std::string& path, const std::vector<unsigned char>& bytes);

}  // namespace qm::editor
