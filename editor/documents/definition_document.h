// A browser definition file as the editor sees it: an object database root document bound by file name
// through a file moniker, and typed access to the members the editor calls by name on it and on its
// types (templates, folders, DefaultBrowser, Internals) and on the rows of its FiltersArray. Every call
// goes through the document's automation members, as a script would; a failing call throws EngineError
// with the number and description a late-bound caller gets.
#pragma once

#include "platform/com/variant/dispatch.h"
#include "platform/com/core/unknown.h"
#include "platform/com/variant/variant.h"

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qm::editor {

// A failing call into the object database: the error number a late-bound caller sees (432 for a file
// that cannot be bound, 70 for a refused access, 438 for a missing member, the HRESULT itself when it
// has no such number), its description, and the member that failed.
class EngineError : public std::runtime_error {
 public:
  EngineError(std::int32_t number, std::string description, std::string member);
  std::int32_t number() const { return number_; }
  const std::string& description() const { return description_; }
  const std::string& member() const { return member_; }

 private:
  std::int32_t number_;
  std::string description_;
  std::string member_;
};

// The error number of a failed automation call: the code of the exception information when it has one,
// the low word of a control's or interface's own error, the run-time error number of the well-known
// HRESULTs, else the HRESULT as a signed number.
std::int32_t ErrorNumberOf(HRESULT hr, WORD exceptionCode = 0);
// The run-time error text of such a number ("Permission denied" for 70), or "Automation error".
std::string ErrorTextOf(std::int32_t number);
// The system's words for a write refused because the file system is mounted read-only (error 70 too).
inline constexpr const char kReadOnlyFileSystemText[] = "Read-only file system";

// An object of the document reached through automation (a type, the array of filter rows, a row).
class DocumentObject {
 public:
  DocumentObject() = default;
  explicit DocumentObject(com::ComPtr<IDispatch> dispatch) : dispatch_(std::move(dispatch)) {}

  IDispatch* dispatch() const { return dispatch_.Get(); }
  explicit operator bool() const { return static_cast<bool>(dispatch_); }

  // A member read (property get or method call with arguments), a property write, and a method call.
  com::Variant Get(std::string_view member, std::initializer_list<com::Variant> args = {}) const;
  void Put(std::string_view member, const com::Variant& value) const;
  com::Variant Call(std::string_view member, std::initializer_list<com::Variant> args = {}) const;
  // The result as an object; EngineError (13, type mismatch) when it is none.
  DocumentObject GetObject(std::string_view member, std::initializer_list<com::Variant> args = {}) const;

  // The member `Name`.
  std::string Name() const;
  // What enumerating the object yields, as texts (a type's property names; the names of `types`).
  std::vector<std::string> EnumerateTexts() const;

 protected:
  com::ComPtr<IDispatch> dispatch_;
};

// A type of the document: DefaultBrowser, a template, a folder or Internals.
class DocumentType : public DocumentObject {
 public:
  using DocumentObject::DocumentObject;

  // The property names in the type's order, hidden ones left out.
  std::vector<std::string> PropertyNames() const { return EnumerateTexts(); }
  // The value the type answers for the property, its own or inherited (member `Path`).
  com::Variant Value(std::string_view property) const;
  // The value as text, as the editor writes values into files (see ValueText).
  std::string ValueAsText(std::string_view property) const;
  DocumentType BaseType() const;
  std::string PropertyType(std::string_view property) const;
  bool AddParameter(std::string_view name, std::string_view typeName) const;
  bool SetParamDefValue(std::string_view property, const com::Variant& value) const;
  bool Rename(std::string_view oldName, std::string_view newName) const;
  bool DeleteProperty(std::string_view name) const;

  // The template properties: i__type (0 browser, 2 folder, -1 deleted), i__description, i__userAgent,
  // i__icon.
  std::int32_t TemplateKind() const;
  std::string Description() const { return ValueAsText("i__description"); }
  std::string UserAgent() const { return ValueAsText("i__userAgent"); }
};

// The array type of the document's property FiltersArray (the rows of Filters). The rows are a property
// of the document rather than the value of the array type itself.
inline constexpr std::string_view kFilterRowsType = "FiltersRows";

// One row of FiltersArray, its seven columns in the order of the element type.
struct FilterRow {
  std::string propToSet;
  std::string matchStr;
  std::string valToSet;
  std::int32_t priority = 0;
  std::int32_t uId = 0;
  std::int32_t filterType = 0;
  std::string dataField;
  bool operator==(const FilterRow&) const = default;
};

// The array of filter rows (FiltersArray's value).
class FilterArray : public DocumentObject {
 public:
  using DocumentObject::DocumentObject;

  // The rows as `valuearray` gives them; a row of a structure below 3 leaves filterType 0 and
  // dataField empty.
  std::vector<FilterRow> Rows() const;
  std::int32_t Count() const;
  // Appends a row with default values and answers its 1-based position.
  std::int32_t Add() const;
  bool Remove(std::int32_t position) const;
  void RemoveAll() const;
  DocumentObject Item(std::int32_t position) const;
  // Writes the columns of the row at the 1-based position; the last two only when `withType`.
  void SetRow(std::int32_t position, const FilterRow& row, bool withType) const;
};

// The version numbers and last update of the document (type Internals).
struct DocumentVersion {
  std::int16_t major = 0;
  std::int16_t minor = 0;
  std::int16_t structure = 0;
};

class DefinitionDocument {
 public:
  DefinitionDocument() = default;
  explicit DefinitionDocument(com::ComPtr<IDispatch> root) : root_(std::move(root)) {}

  // Binds the file by name through a file moniker (a document already open in the process is shared).
  static DefinitionDocument Open(const std::string& path);

  explicit operator bool() const { return static_cast<bool>(root_); }
  IDispatch* dispatch() const { return root_.Get(); }
  DocumentObject Root() const { return DocumentObject(root_); }

  // The names of `types` (kinds: 1 own, 2 base libraries, 4 attached libraries), in document order.
  std::vector<std::string> TypeNames(std::int32_t kinds = 7) const;
  // The type of that name (member `Path`); EngineError when it names none.
  DocumentType Type(std::string_view name) const;
  // A path from the root ("Type" or "Type.property") resolved by `Path`.
  com::Variant PathValue(std::string_view path) const;
  DocumentType DefaultBrowser() const;
  DocumentType Internals() const;
  FilterArray Filters() const;
  DocumentVersion Version() const;
  void SetVersion(std::int16_t major, std::int16_t minor) const;
  // BDFLastUpdate as the document holds it.
  com::Variant LastUpdate() const;
  DocumentType AddInheritedType(std::string_view name, std::string_view parent) const;
  bool DeleteProperty(std::string_view name) const;
  // Saves under its own name (empty path) or another.
  void Save(const std::string& path = {}) const;
  // Closes the document and lets it go from the running object table.
  void Close();

 private:
  com::ComPtr<IDispatch> root_;
};

// A value as text the way the editor writes values into files: texts as stored, Booleans "True" or
// "False", whole numbers in decimal, singles with up to 7 and doubles with up to 15 significant digits
// and a decimal point whatever the locale, dates "12/14/2026" or "12/14/2026 3:04:05 PM" (no time at
// midnight); empty and null, and a date-time never set (day 0), give nothing.
std::string ValueText(const VARIANT& value);

}  // namespace qm::editor
