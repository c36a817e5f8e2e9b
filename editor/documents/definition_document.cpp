// Typed access to a definition document through its automation members.
#include "editor/documents/definition_document.h"

#include "objdb/helpers/ovobj.h"
#include "platform/com/core/bstr.h"
#include "platform/com/dispatch/dispatch_call.h"
#include "platform/com/dispatch/enum_variant.h"
#include "platform/com/core/error_info.h"
#include "platform/com/variant/ole_date.h"
#include "platform/com/variant/safearray.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <unistd.h>
#include <cstdio>
#include <utility>

namespace qm::editor {

namespace {

// Reaches a definition document through late-bound calls on its automation objects and turns the
// answers into plain C++ values. DefinitionDocument opens the root and finds types and the filter
// array from it; the type and filter wrappers then call members on their own objects. Most calls
// pass through Invoke, where a failed HRESULT becomes an EngineError with a run-time error number,
// and a result of the wrong shape is mostly raised as a type mismatch. Close withdraws the root
// from the running object table before letting go of it.
constexpr std::int32_t kTypeMismatch = 13;
// The moniker's "cannot open the file" (MK_E_CANTOPENFILE).
constexpr HRESULT kCantOpenFile = static_cast<HRESULT>(0x800401EA);

// One row of the translation table. ErrorNumberOf searches it in order, and several HRESULTs may
// share a number: a denied access, a sharing violation and a write-protected disk all become 70.
struct KnownError {
  HRESULT hr;
  std::int32_t number;
};

// HRESULTs that a late-bound caller reports under a run-time error number.
constexpr KnownError kKnownErrors[] = {
    {E_OUTOFMEMORY, 7},           {E_INVALIDARG, 5},
    {E_NOINTERFACE, 430},         {E_ACCESSDENIED, 70},
    {STG_E_ACCESSDENIED, 70},     {STG_E_FILENOTFOUND, 432},
    {STG_E_PATHNOTFOUND, 432},    {kCantOpenFile, 432},
    {MK_E_NOOBJECT, 432},         {MK_E_SYNTAX, 432},
    {REGDB_E_CLASSNOTREG, 429},   {DISP_E_UNKNOWNNAME, 438},
    {DISP_E_MEMBERNOTFOUND, 438}, {DISP_E_TYPEMISMATCH, kTypeMismatch},
    {DISP_E_BADVARTYPE, 458},     {DISP_E_OVERFLOW, 6},
    {DISP_E_BADINDEX, 9},         {DISP_E_PARAMNOTOPTIONAL, 449},
    {DISP_E_BADPARAMCOUNT, 450},  {DISP_E_PARAMNOTFOUND, 448},
    {DISP_E_DIVBYZERO, 11},       {STG_E_SHAREVIOLATION, 70},
    {STG_E_LOCKVIOLATION, 70},    {STG_E_DISKISWRITEPROTECTED, 70},
};

// Every number that kKnownErrors can produce has a text here, and so has 91, which is raised
// without any HRESULT. A number added there needs a row here too, or its message falls back to the
// general one.
struct ErrorText {
  std::int32_t number;
  const char* text;
};

constexpr ErrorText kErrorTexts[] = {
    {5, "Invalid procedure call or argument"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {9, "Subscript out of range"},
    {11, "Division by zero"},
    {13, "Type mismatch"},
    {70, "Permission denied"},
    {91, "Object variable or With block variable not set"},
    {429, "ActiveX component can't create object"},
    {430, "Class does not support Automation or does not support expected interface"},
    {432, "File name or class name not found during Automation operation"},
    {438, "Object doesn't support this property or method"},
    {448, "Named argument not found"},
    {449, "Argument not optional"},
    {450, "Wrong number of arguments or invalid property assignment"},
    {458, "Variable uses an Automation type not supported in Visual Basic"},
};

// Turns a failed call into an EngineError. The description comes from the first source that has
// one: the exception record, the thread's error object, then the texts of this file. The strings
// in `info` are freed here, so the caller must not use or free them afterwards.
[[noreturn]] void Fail(HRESULT hr, EXCEPINFO* info, std::string_view member) {
  std::string description;
  WORD code = 0;
  if (info) {
    // A server may postpone filling the record until asked, so this has to run before any field of
    // it is read.
    if (info->pfnDeferredFillIn) info->pfnDeferredFillIn(info);
    code = info->wCode;
    // DISP_E_EXCEPTION says only that the server raised something; the real cause is in scode.
    // With scode 0x800A01B6 and no wCode, the number below becomes 0x1B6, which is 438.
    if (info->scode != 0 && hr == DISP_E_EXCEPTION) hr = info->scode;
    if (info->bstrDescription) description = com::BstrToUtf8(info->bstrDescription);
    SysFreeString(info->bstrDescription);
    SysFreeString(info->bstrSource);
    SysFreeString(info->bstrHelpFile);
  }
  if (description.empty()) {
    com::ComPtr<IErrorInfo> error;
    // GetErrorInfo also takes the error object off the thread, so a later failure cannot pick up
    // this description again.
    if (GetErrorInfo(0, &error) == S_OK && error) {
      BSTR text = nullptr;
      if (SUCCEEDED(error->GetDescription(&text)) && text) description = com::BstrToUtf8(text);
      SysFreeString(text);
    }
  }
  const std::int32_t number = ErrorNumberOf(hr, code);
  // A file on a read-only file system is refused as any denied write is, in the system's own words.
  if (description.empty() && hr == STG_E_DISKISWRITEPROTECTED) description = kReadOnlyFileSystemText;
  if (description.empty()) description = ErrorTextOf(number);
  throw EngineError(number, std::move(description), std::string(member));
}

// The common path of the member calls. A missing object is reported as error 91 before anything is
// called, and a failed call leaves through Fail, so a returned Variant means that the call
// succeeded.
com::Variant Invoke(IDispatch* dispatch, std::string_view member, WORD flags,
                    std::initializer_list<com::Variant> args) {
  if (!dispatch) throw EngineError(91, ErrorTextOf(91), std::string(member));
  std::vector<VARIANT> values;
  values.reserve(args.size());
  // These are shallow copies whose strings and objects still belong to `args`, which outlives the
  // call. Clearing them here would release the contents twice.
  for (const com::Variant& arg : args) values.push_back(*arg.Get());
  com::Variant result;
  EXCEPINFO info{};
  // A property put has no result, so none is asked for and the returned Variant stays empty.
  const HRESULT hr =
      com::InvokeByName(dispatch, member, flags, values, flags & DISPATCH_PROPERTYPUT ? nullptr : result.Get(), &info);
  if (FAILED(hr)) Fail(hr, &info, member);
  return result;
}

// Reads the first dimension into one text per index, so positions are kept even where an element
// cannot be read. Only arrays of Variants and of BSTRs are fetched; elements of another type are
// left as empty Variants. A null array or one without readable bounds gives an empty list.
std::vector<std::string> TextsOfArray(SAFEARRAY* array) {
  std::vector<std::string> texts;
  LONG low = 0, high = -1;
  if (!array || FAILED(SafeArrayGetLBound(array, 1, &low)) || FAILED(SafeArrayGetUBound(array, 1, &high))) return texts;
  VARTYPE vt = VT_EMPTY;
  // An array whose type cannot be read yields no texts (vt stays VT_EMPTY).
  (void)SafeArrayGetVartype(array, &vt);
  for (LONG i = low; i <= high; ++i) {
    com::Variant element;
    if (vt == VT_VARIANT) {
      (void)SafeArrayGetElement(array, &i, element.ReleaseAndGetAddressOf());
    } else if (vt == VT_BSTR) {
      BSTR text = nullptr;
      (void)SafeArrayGetElement(array, &i, &text);
      element = com::Variant(static_cast<const OLECHAR*>(text));
      // SafeArrayGetElement hands out a copy of the string, which the caller owns.
      SysFreeString(text);
    }
    std::string text;
    (void)element.ToUtf8(&text);  // an element with no text form (Null, an object) reads as empty
    texts.push_back(std::move(text));
  }
  return texts;
}

// Up to `digits` significant digits, no exponent while it fits, a point whatever the locale.
std::string NumberText(double value, int digits) {
  // Handled first so that negative zero does not come out as "-0".
  if (value == 0) return "0";
  char text[64];
  // The general format changes to an exponent once the decimal exponent reaches `digits` or falls
  // below -4. At 15 digits 0.0001 stays as it is, while 0.00001 arrives as "1e-05" and leaves this
  // function as "1E-05".
  const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits);
  if (error != std::errc()) return "0";
  std::string out(text, end);
  // Without an exponent this is npos, and the substr below then takes the whole text as the
  // mantissa.
  const std::size_t exponent = out.find('e');
  std::string mantissa = out.substr(0, exponent);
  if (mantissa.find('.') != std::string::npos) {
    while (mantissa.back() == '0') mantissa.pop_back();
    if (mantissa.back() == '.') mantissa.pop_back();
  }
  if (exponent == std::string::npos) return mantissa;
  // The exponent as Automation writes it: "1.5E+20", "1.5E-08".
  std::string tail = out.substr(exponent + 1);
  const char sign = tail[0] == '-' ? '-' : '+';
  if (tail[0] == '-' || tail[0] == '+') tail.erase(0, 1);
  while (tail.size() < 2) tail.insert(0, "0");
  return mantissa + "E" + sign + tail;
}

}  // namespace

// The base class is initialised first, so the message is put together while `description` and
// `member` still hold their texts; the moves into the fields come after it.
EngineError::EngineError(std::int32_t number, std::string description, std::string member)
    : std::runtime_error(member + ": error " + std::to_string(number) + ": " + description),
      number_(number),
      description_(std::move(description)),
      member_(std::move(member)) {}

// The server's own 16-bit code wins, then the number carried inside an HRESULT of the form
// 0x800Annnn (0x800A000D gives 13), then the table. An HRESULT found nowhere is returned as it is:
// E_FAIL gives -2147467259, so callers must expect negative numbers.
std::int32_t ErrorNumberOf(HRESULT hr, WORD exceptionCode) {
  if (exceptionCode != 0) return exceptionCode;
  const auto code = static_cast<std::uint32_t>(hr);
  if ((code & 0xFFFF0000u) == 0x800A0000u) return static_cast<std::int32_t>(code & 0xFFFFu);
  for (const KnownError& known : kKnownErrors)
    if (known.hr == hr) return known.number;
  return static_cast<std::int32_t>(hr);
}

std::string ErrorTextOf(std::int32_t number) {
  for (const ErrorText& entry : kErrorTexts)
    if (entry.number == number) return entry.text;
  return "Automation error";
}

// ---- DocumentObject -------------------------------------------------------------------------------

com::Variant DocumentObject::Get(std::string_view member, std::initializer_list<com::Variant> args) const {
  // Both flags are passed because a member that takes arguments may be implemented as a method or
  // as a property with parameters, and the caller's syntax does not tell which.
  return Invoke(dispatch_.Get(), member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args);
}

void DocumentObject::Put(std::string_view member, const com::Variant& value) const {
  Invoke(dispatch_.Get(), member, DISPATCH_PROPERTYPUT, {value});
}

com::Variant DocumentObject::Call(std::string_view member, std::initializer_list<com::Variant> args) const {
  return Invoke(dispatch_.Get(), member, DISPATCH_METHOD, args);
}

// A member that answers with a null object is a type mismatch as well, so the wrappers built on
// this, such as Type, BaseType and Item, do not start out with a null pointer.
DocumentObject DocumentObject::GetObject(std::string_view member, std::initializer_list<com::Variant> args) const {
  com::Variant result = Get(member, args);
  if (result.Type() != VT_DISPATCH || !result->pdispVal)
    throw EngineError(kTypeMismatch, ErrorTextOf(kTypeMismatch), std::string(member));
  return DocumentObject(com::ComPtr<IDispatch>(result->pdispVal));
}

std::string DocumentObject::Name() const {
  std::string name;
  (void)Get("Name").ToUtf8(&name);  // a name with no text form reads as empty
  return name;
}

std::vector<std::string> DocumentObject::EnumerateTexts() const {
  if (!dispatch_) throw EngineError(91, ErrorTextOf(91), "_NewEnum");
  com::Variant enumerator;
  EXCEPINFO info{};
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // The enumerator has a fixed dispatch identifier, so no name lookup is needed. "_NewEnum" serves
  // only to name the member in errors.
  HRESULT hr = dispatch_->Invoke(DISPID_NEWENUM, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none,
                                 enumerator.ReleaseAndGetAddressOf(), &info, nullptr);
  if (FAILED(hr)) Fail(hr, &info, "_NewEnum");
  com::ComPtr<IEnumVARIANT> items;
  // Servers return the enumerator under either type. Reading punkVal is right for both, since the
  // two pointers share their place in the union and IDispatch derives from IUnknown.
  if ((enumerator.Type() != VT_UNKNOWN && enumerator.Type() != VT_DISPATCH) || !enumerator->punkVal ||
      FAILED(enumerator->punkVal->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(items.GetAddressOf()))))
    throw EngineError(kTypeMismatch, ErrorTextOf(kTypeMismatch), "_NewEnum");
  std::vector<std::string> texts;
  for (;;) {
    com::Variant item;
    ULONG fetched = 0;
    // Items are fetched singly; anything but S_OK with one item ends the list, and the texts read
    // up to then are returned.
    if (items->Next(1, item.ReleaseAndGetAddressOf(), &fetched) != S_OK || fetched != 1) break;
    std::string text;
    (void)item.ToUtf8(&text);  // an item with no text form reads as empty
    texts.push_back(std::move(text));
  }
  return texts;
}

// ---- DocumentType ---------------------------------------------------------------------------------

com::Variant DocumentType::Value(std::string_view property) const {
  // On a type, "Path" with a property's name yields that property's value; on the root the same
  // member finds types, as DefinitionDocument::Type uses it.
  return Get("Path", {com::Variant(std::string(property))});
}

std::string DocumentType::ValueAsText(std::string_view property) const {
  return ValueText(*Value(property).Get());
}

DocumentType DocumentType::BaseType() const {
  return DocumentType(com::ComPtr<IDispatch>(GetObject("getbasetype").dispatch()));
}

std::string DocumentType::PropertyType(std::string_view property) const {
  std::string name;
  (void)Call("GetPropertyType", {com::Variant(std::string(property))}).ToUtf8(&name);  // none reads as empty
  return name;
}

namespace {
// Reads a yes-or-no result. One that has no boolean form counts as a refusal, so callers see false
// for a change that was turned down, while a call that failed outright still throws from Invoke.
bool Answer(const com::Variant& result) {
  bool value = false;
  return SUCCEEDED(result.ToBool(&value)) && value;
}
}  // namespace

bool DocumentType::AddParameter(std::string_view name, std::string_view typeName) const {
  return Answer(Call("AddParameter", {com::Variant(std::string(name)), com::Variant(std::string(typeName))}));
}

bool DocumentType::SetParamDefValue(std::string_view property, const com::Variant& value) const {
  return Answer(Call("SetParamDefValue", {com::Variant(std::string(property)), value}));
}

bool DocumentType::Rename(std::string_view oldName, std::string_view newName) const {
  return Answer(Call("Rename", {com::Variant(std::string(oldName)), com::Variant(std::string(newName))}));
}

bool DocumentType::DeleteProperty(std::string_view name) const {
  return Answer(Call("deleteProperty", {com::Variant(std::string(name))}));
}

std::int32_t DocumentType::TemplateKind() const {
  LONG kind = 0;
  if (FAILED(Value("i__type").ToInt32(&kind))) throw EngineError(kTypeMismatch, ErrorTextOf(kTypeMismatch), "i__type");
  return kind;
}

// ---- FilterArray ----------------------------------------------------------------------------------

std::vector<FilterRow> FilterArray::Rows() const {
  com::Variant all = Get("valuearray");
  std::vector<FilterRow> rows;
  // A result that is no array of Variants means no filters. That differs from an entry inside the
  // array that is not itself an array, which is an error below.
  if (all.Type() != (VT_ARRAY | VT_VARIANT) || !all->parray) return rows;
  LONG low = 0, high = -1;
  // A failed bound leaves the defaults, which give no rows.
  (void)SafeArrayGetLBound(all->parray, 1, &low);
  (void)SafeArrayGetUBound(all->parray, 1, &high);
  for (LONG i = low; i <= high; ++i) {
    com::Variant entry;
    (void)SafeArrayGetElement(all->parray, &i, entry.ReleaseAndGetAddressOf());
    if (!(entry.Type() & VT_ARRAY) || !entry->parray)
      throw EngineError(kTypeMismatch, ErrorTextOf(kTypeMismatch), "valuearray");
    LONG columnLow = 0, columnHigh = -1;
    (void)SafeArrayGetLBound(entry->parray, 1, &columnLow);
    (void)SafeArrayGetUBound(entry->parray, 1, &columnHigh);
    // Columns are counted from the row's own lower bound: in a row with bounds 1 to 7, column 3 is
    // read at index 4. A column past the upper bound yields an empty Variant, so a row of only
    // five columns gets filterType 0 and an empty dataField.
    auto column = [&](LONG index) {
      com::Variant value;
      LONG at = columnLow + index;
      if (at <= columnHigh) (void)SafeArrayGetElement(entry->parray, &at, value.ReleaseAndGetAddressOf());
      return value;
    };
    auto text = [&](LONG index) {
      std::string out;
      (void)column(index).ToUtf8(&out);  // a missing or Null column reads as empty
      return out;
    };
    auto number = [&](LONG index) {
      LONG out = 0;
      com::Variant value = column(index);
      // An empty column keeps 0, but a filled one that is not numeric throws, so that a damaged
      // priority or type is not passed on as 0.
      if (!value.IsEmpty() && FAILED(value.ToInt32(&out)))
        throw EngineError(kTypeMismatch, ErrorTextOf(kTypeMismatch), "valuearray");
      return static_cast<std::int32_t>(out);
    };
    // The fields are matched by position alone, so these indexes must follow the column order of
    // "valuearray".
    FilterRow row;
    row.propToSet = text(0);
    row.matchStr = text(1);
    row.valToSet = text(2);
    row.priority = number(3);
    row.uId = number(4);
    row.filterType = number(5);
    row.dataField = text(6);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::int32_t FilterArray::Count() const {
  LONG count = 0;
  if (FAILED(ovobj::ovGetElementCount(dispatch_.Get(), &count)))
    throw EngineError(kTypeMismatch, ErrorTextOf(kTypeMismatch), "Count");
  return count;
}

std::int32_t FilterArray::Add() const {
  LONG position = -1;
  // A result that is not a number leaves -1 (no position).
  (void)Call("Add").ToInt32(&position);
  return position;
}

bool FilterArray::Remove(std::int32_t position) const {
  return Answer(Call("Remove", {com::Variant(static_cast<int>(position))}));
}

void FilterArray::RemoveAll() const {
  Call("RemoveAll");
}

DocumentObject FilterArray::Item(std::int32_t position) const {
  return GetObject("Item", {com::Variant(static_cast<int>(position))});
}

// Writes the element member by member, so an exception from one Put leaves the members before it
// already changed. Without `withType` the stored filterType and DataField keep their values, and
// those in `row` are ignored.
void FilterArray::SetRow(std::int32_t position, const FilterRow& row, bool withType) const {
  const DocumentObject element = Item(position);
  element.Put("propToSet", com::Variant(row.propToSet));
  element.Put("matchStr", com::Variant(row.matchStr));
  element.Put("valToSet", com::Variant(row.valToSet));
  element.Put("priority", com::Variant(static_cast<int>(row.priority)));
  element.Put("uId", com::Variant(static_cast<int>(row.uId)));
  if (withType) {
    element.Put("filterType", com::Variant(static_cast<int>(row.filterType)));
    element.Put("DataField", com::Variant(row.dataField));
  }
}

// ---- DefinitionDocument ---------------------------------------------------------------------------

DefinitionDocument DefinitionDocument::Open(const std::string& path) {
  // A file that cannot be read is refused as the file moniker refuses it, before any class is looked up.
  if (::access(path.c_str(), R_OK) != 0) {
    // errno has to be read before any other call can change it. A denied read gives 70; any other
    // cause, such as a file that does not exist, gives 432.
    const std::int32_t number = errno == EACCES || errno == EPERM ? 70 : 432;
    throw EngineError(number, ErrorTextOf(number), "GetObject");
  }
  com::ComPtr<IDispatch> root;
  const HRESULT hr = ovobj::ovOpenRoot(path.c_str(), IID_IDispatch, reinterpret_cast<void**>(root.GetAddressOf()));
  if (FAILED(hr) || !root) {
    // A success code without a root is treated as E_FAIL, because ErrorNumberOf(S_OK) would give 0
    // and the error would look like none.
    const std::int32_t number = ErrorNumberOf(FAILED(hr) ? hr : E_FAIL);
    throw EngineError(number, ErrorTextOf(number), "GetObject");
  }
  return DefinitionDocument(std::move(root));
}

// "types" may answer with an array of names or with a collection object, which is then enumerated.
// Anything else is a type mismatch.
std::vector<std::string> DefinitionDocument::TypeNames(std::int32_t kinds) const {
  com::Variant names = Root().Get("types", {com::Variant(static_cast<int>(kinds))});
  if (names.Type() & VT_ARRAY) return TextsOfArray(names->parray);
  if (names.Type() == VT_DISPATCH && names->pdispVal)
    return DocumentObject(com::ComPtr<IDispatch>(names->pdispVal)).EnumerateTexts();
  throw EngineError(kTypeMismatch, ErrorTextOf(kTypeMismatch), "types");
}

// A name that does not lead to an object throws, so the caller need not test the result for null.
DocumentType DefinitionDocument::Type(std::string_view name) const {
  return DocumentType(com::ComPtr<IDispatch>(Root().GetObject("Path", {com::Variant(std::string(name))}).dispatch()));
}

com::Variant DefinitionDocument::PathValue(std::string_view path) const {
  return Root().Get("Path", {com::Variant(std::string(path))});
}

DocumentType DefinitionDocument::DefaultBrowser() const {
  return Type("DefaultBrowser");
}

DocumentType DefinitionDocument::Internals() const {
  return Type("Internals");
}

FilterArray DefinitionDocument::Filters() const {
  return FilterArray(com::ComPtr<IDispatch>(Root().GetObject("FiltersArray").dispatch()));
}

DocumentVersion DefinitionDocument::Version() const {
  const DocumentType internals = Internals();
  auto number = [&](const char* name) {
    LONG value = 0;
    if (FAILED(internals.Value(name).ToInt32(&value)))
      throw EngineError(kTypeMismatch, ErrorTextOf(kTypeMismatch), name);
    return static_cast<std::int16_t>(value);
  };
  return DocumentVersion{number("BDFMajorVer"), number("BDFMinorver"), number("BDFStructure")};
}

// The numbers are handed over as plain decimal text, 5 as "5" without padding. The minor number is
// tried only after the major was accepted, so a refusal of the minor leaves the new major stored.
// BDFStructure is not touched.
void DefinitionDocument::SetVersion(std::int16_t major, std::int16_t minor) const {
  const DocumentType internals = Internals();
  if (!internals.SetParamDefValue("BDFMajorVer", com::Variant(std::to_string(major))) ||
      !internals.SetParamDefValue("BDFMinorver", com::Variant(std::to_string(minor))))
    throw EngineError(ErrorNumberOf(E_FAIL), "The version could not be stored.", "SetParamDefValue");
}

com::Variant DefinitionDocument::LastUpdate() const {
  return Internals().Value("BDFLastUpdate");
}

DocumentType DefinitionDocument::AddInheritedType(std::string_view name, std::string_view parent) const {
  return DocumentType(com::ComPtr<IDispatch>(
      Root()
          .GetObject("AddInheritedType", {com::Variant(std::string(name)), com::Variant(std::string(parent))})
          .dispatch()));
}

bool DefinitionDocument::DeleteProperty(std::string_view name) const {
  return Answer(Root().Call("deleteProperty", {com::Variant(std::string(name))}));
}

// An empty path calls "save" without an argument instead of passing an empty string. Only a
// Boolean answer other than VARIANT_TRUE counts as a refusal; a save that returns no Boolean is
// taken as done, since its failures arrive as exceptions.
void DefinitionDocument::Save(const std::string& path) const {
  com::Variant result = path.empty() ? Root().Call("save") : Root().Call("save", {com::Variant(path)});
  if (result.Type() == VT_BOOL && result->boolVal != VARIANT_TRUE)
    throw EngineError(ErrorNumberOf(E_FAIL), "The document could not be saved.", "save");
}

// May be called again, as the second call finds no root. The revocation is looked up by name
// first, so a root that lacks the member is simply released, and it has to come before the Reset
// that drops the pointer it is called on.
void DefinitionDocument::Close() {
  if (!root_) return;
  DISPID id = 0;
  if (SUCCEEDED(com::GetDispId(root_.Get(), std::string_view("RevokeFromROT"), &id)))
    // Closing: nothing is left to do should the revocation fail.
    (void)com::InvokeDispatch(root_.Get(), id, DISPATCH_METHOD, {}, nullptr);
  root_.Reset();
}

// ---- Values as text -------------------------------------------------------------------------------

std::string ValueText(const VARIANT& value) {
  const VARIANT* v = &value;
  while (v->vt == (VT_VARIANT | VT_BYREF) && v->pvarVal) v = v->pvarVal;
  switch (v->vt) {
    case VT_EMPTY:
    case VT_NULL:
      return {};
    case VT_BOOL:
      return v->boolVal ? "True" : "False";
    case VT_I1:
      return std::to_string(v->cVal);
    case VT_UI1:
      return std::to_string(v->bVal);
    case VT_I2:
      return std::to_string(v->iVal);
    case VT_UI2:
      return std::to_string(v->uiVal);
    case VT_I4:
    case VT_INT:
      return std::to_string(v->lVal);
    case VT_UI4:
    case VT_UINT:
      return std::to_string(v->ulVal);
    case VT_I8:
      return std::to_string(v->llVal);
    // A float holds about seven significant digits. Printed with 15, a stored 0.1 would read as
    // 0.100000001490116.
    case VT_R4:
      return NumberText(v->fltVal, 7);
    case VT_R8:
      return NumberText(v->dblVal, 15);
    case VT_DATE:
      // The store holds a date-time never set as day 0 (30 December 1899, midnight), which no date-time
      // the editor takes reaches: it reads as empty, as an unset value of every other kind.
      return v->date == 0.0 ? std::string() : com::FormatOleDate(v->date);
    // Strings arrive here, as do the types without a case of their own. A value with no text form
    // throws, unlike in the list readers above, where it reads as empty.
    default: {
      com::Variant copy(*v);
      std::string text;
      if (FAILED(copy.ToUtf8(&text))) throw EngineError(kTypeMismatch, ErrorTextOf(kTypeMismatch), "value");
      return text;
    }
  }
}

}  // namespace qm::editor
