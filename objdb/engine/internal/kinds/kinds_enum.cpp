// The enumeration kinds and their presenters (see kinds_enum.h).
#include "objdb/engine/internal/kinds/kinds_enum.h"

#include "objdb/engine/internal/values/automation_guard.h"

#include "objdb/engine/internal/values/automation_args.h"

#include "objdb/engine/messages.h"
#include "objdb/engine/view_services.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/ids.h"
#include "platform/base/utf8.h"
#include "platform/com/variant/safearray.h"
#include "platform/com/variant/variant.h"

#include <cstring>
#include <strings.h>

namespace qm::objdb::engine {

namespace {

// Implements enumerations kept as a list of name and number pairs, in a plain kind that holds one
// element and a flags kind that combines single-bit elements. The value is a four-byte integer in
// a block that the item's data points to; ParseText and FormatValue turn it to and from names, and
// the flags kind replaces just those steps and a few others. AddElement and SetElement keep names
// and numbers unique, and both loaders go through AddElement. The instance object gives scripts
// and text streams access to one value, while the presenters hold the dialogs' logic and store
// through the property.
constexpr CLSID kClsidStaticEnum = *com::ParseGuid("{8FFAC1A8-61D6-11D0-AE2E-000000000000}");
constexpr CLSID kClsidFlagsEnum = *com::ParseGuid("{8FFAC1AB-61D6-11D0-AE2E-000000000000}");
// The build stops if an id no longer maps to its kind number, so the ids and the numbering cannot
// drift apart.
static_assert(OvKindOf(kClsidStaticEnum) == 38 && OvKindOf(kClsidFlagsEnum) == 41);

// A stored element name is at most this long; a longer length in a stream is damage.
constexpr DWORD kMaxStoredName = 4096;
// SaveAsText writes this and LoadAsText looks for it at the start of the line. If it changes, text
// saved before loads as an empty list without an error.
constexpr const char* kCountLine = "Size of Static Enumerator list = ";

// Compares byte by byte without regard to case. The cast to unsigned char is needed because
// tolower is undefined for negative values, which bytes above 127 would be where char is signed.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A short read counts as a failure even when the stream reports success. A size of zero succeeds
// without touching the stream.
bool ReadExact(IStream* stream, void* into, ULONG size) {
  ULONG got = 0;
  return size == 0 || (SUCCEEDED(stream->Read(into, size, &got)) && got == size);
}

bool WriteExact(IStream* stream, const void* from, ULONG size) {
  ULONG written = 0;
  return size == 0 || (SUCCEEDED(stream->Write(from, size, &written)) && written == size);
}

// A copy of a stack and an item that keeps its own reference on the item's property.
void CopyPlace(OvStack* stack, OvStackItem* item, OvStack* stackCopy, bool* haveStack, OvStackItem* itemCopy) {
  *haveStack = stack && SUCCEEDED(ovobj::ovCopyStack(stack, stackCopy));
  if (item) *itemCopy = *item;
  // A presenter outlives the call that created it, so the copied item needs its own reference on
  // the property; ReleasePlace gives it back.
  if (itemCopy->object) itemCopy->object->AddRef();
}

// Undoes CopyPlace. The stack copy is cleared only if it was really made, which is why the flag is
// kept beside it.
void ReleasePlace(OvStack* stackCopy, bool haveStack, OvStackItem* itemCopy) {
  if (itemCopy->object) itemCopy->object->Release();
  itemCopy->object = nullptr;
  if (haveStack) ovobj::ovClearStack(stackCopy);
}

// The enumeration type of an item's property, or null.
FStaticEnumType* EnumTypeOf(OvStackItem* item) {
  if (!item || !item->object) return nullptr;
  // The cast also yields null for a property of some other kind of type, so callers need to test
  // just the one result.
  return dynamic_cast<FStaticEnumType*>(item->object->GetType());
}

}  // namespace

// Subtracting one flips the lowest set bit and those below it, so the AND is zero only if no other
// bit was set: 8 & 7 is 0, but 6 & 5 is 4. Zero has no bit and is refused. The work is done
// unsigned so that the top bit, a negative LONG, counts as a single bit without overflow.
bool IsSingleBit(LONG value) {
  const auto bits = static_cast<DWORD>(value);
  return bits != 0 && (bits & (bits - 1)) == 0;
}

// ---- Static enumeration --------------------------------------------------------------------------

FStaticEnumType::FStaticEnumType(IFType* root) : FIntType(root) {
  // The integer base is a system type; an enumeration is defined by its users, so the inherited
  // flag is taken off.
  flags_ &= ~OvTypeFlags::System;
}

// Keeps the list's rule that no number and no name, whatever its case, occurs twice; the lookups
// return the first match and depend on it. An empty name gives E_FAIL and a duplicate
// E_INVALIDARG, and the list is unchanged in both cases.
HRESULT FStaticEnumType::AddElement(LONG value, const char* name) {
  if (!name || !*name) return E_FAIL;
  if (IsElementValueUsed(value, -1, FALSE) || IsElementNameUsed(name, -1, FALSE)) return E_INVALIDARG;
  elements_.push_back({value, name});
  return S_OK;
}

HRESULT FStaticEnumType::RemoveElement(INT index) {
  if (index < 0 || index >= static_cast<INT>(elements_.size())) return E_INVALIDARG;
  // Later elements move down by one, so indexes held from before the call no longer fit.
  elements_.erase(elements_.begin() + index);
  return S_OK;
}

HRESULT FStaticEnumType::SetElement(INT index, LONG value, const char* name) {
  if (!name || !*name) return E_FAIL;
  if (index < 0 || index >= static_cast<INT>(elements_.size())) return E_INVALIDARG;
  // The element's own slot is left out of the check, so it can keep its name while its number
  // changes, or the other way round.
  if (IsElementValueUsed(value, index, TRUE) || IsElementNameUsed(name, index, TRUE)) return E_INVALIDARG;
  elements_[static_cast<std::size_t>(index)] = {value, name};
  return S_OK;
}

INT FStaticEnumType::FindElementByValue(LONG value) const {
  for (std::size_t i = 0; i < elements_.size(); ++i)
    if (elements_[i].value == value) return static_cast<INT>(i);
  return -1;
}

INT FStaticEnumType::FindElementByName(const char* name) const {
  if (!name) return -1;
  for (std::size_t i = 0; i < elements_.size(); ++i)
    if (SameName(elements_[i].name, name)) return static_cast<INT>(i);
  return -1;
}

// With skipFlag set, the element at skip is not compared; without it, skip is ignored and the
// whole list counts. A null or empty name is never in use, so callers must refuse it themselves.
BOOL FStaticEnumType::IsElementNameUsed(const char* name, INT skip, BOOL skipFlag) const {
  if (!name || !*name) return 0;
  for (std::size_t i = 0; i < elements_.size(); ++i)
    if (!(skipFlag && static_cast<INT>(i) == skip) && SameName(elements_[i].name, name)) return 1;
  return 0;
}

BOOL FStaticEnumType::IsElementValueUsed(LONG value, INT skip, BOOL skipFlag) const {
  for (std::size_t i = 0; i < elements_.size(); ++i)
    if (!(skipFlag && static_cast<INT>(i) == skip) && elements_[i].value == value) return 1;
  return 0;
}

HRESULT FStaticEnumType::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = kClsidStaticEnum;
  return S_OK;
}

// Leading blanks are skipped but trailing ones are part of the name, so " Red" is found and "Red "
// is not. The value is written only on success; an unknown name leaves the caller's four bytes as
// they were.
HRESULT FStaticEnumType::ParseText(const char* text, void* value) {
  while (*text == ' ') ++text;
  const INT index = FindElementByName(text);
  if (index < 0) return E_INVALIDARG;
  std::memcpy(value, &elements_[static_cast<std::size_t>(index)].value, 4);
  return S_OK;
}

HRESULT FStaticEnumType::FormatValue(LONG value, std::string* text) {
  const INT index = FindElementByValue(value);
  // A number outside the list has no text, and the caller's string is left unchanged. Callers that
  // ignore the failure therefore start with an empty string.
  if (index < 0) return E_INVALIDARG;
  *text = elements_[static_cast<std::size_t>(index)].name;
  return S_OK;
}

HRESULT FStaticEnumType::ValueToString(OvStack*, OvStackItem* item, std::string* text, DWORD) {
  if (!text) return E_INVALIDARG;
  text->clear();
  if (!item || !item->data) return E_FAIL;
  LONG value;
  // The item's data is the address of the value, not the value itself, and the four bytes are
  // copied out so that the block needs no particular alignment.
  std::memcpy(&value, reinterpret_cast<const void*>(item->data), 4);
  return FormatValue(value, text);
}

HRESULT FStaticEnumType::GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* instance = new FStaticEnumInst(this, stack, item);
  const HRESULT hr = instance->QueryInterface(iid, out);
  // Gives up the reference from creation. After a successful query the caller's reference keeps
  // the object alive; after a failed one this call destroys it.
  instance->Release();
  return hr;
}

// Has two forms. With one argument, a name is turned into its number and returned as an integer;
// with none, the result is an object that stands for the value and offers its members to the
// script.
HRESULT FStaticEnumType::InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS* params,
                                       VARIANT* result, EXCEPINFO*) {
  if (!item || !result) return E_FAIL;
  const UINT count = params ? params->cArgs : 0;
  if (count > 1) return E_FAIL;
  VariantClear(result);
  if (count == 1) {
    std::string text;
    const HRESULT hr = ArgumentText(params->rgvarg[0], &text);
    if (FAILED(hr)) return hr;
    StringToValue(stack, item, text.c_str(), FALSE, 0);
    if (!item->data) return E_FAIL;
    result->vt = VT_I4;
    std::memcpy(&result->lVal, reinterpret_cast<const void*>(item->data), 4);
    return S_OK;
  }
  IDispatch* object = nullptr;
  const HRESULT hr = GetInstanceObject(stack, item, IID_IDispatch, reinterpret_cast<void**>(&object));
  if (FAILED(hr)) return hr;
  result->vt = VT_DISPATCH;
  // The reference from GetInstanceObject passes to the result, so it is not released here.
  result->pdispVal = object;
  return S_OK;
}

HRESULT FStaticEnumType::InvokePutImpl(OvStack* stack, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS* params,
                                       VARIANT*, EXCEPINFO*, UINT*, DWORD) {
  if (!item || !params || params->cArgs < 1 || !params->rgvarg) return E_INVALIDARG;
  const VARIANT& argument = params->rgvarg[0];
  const bool byRef = (argument.vt & VT_BYREF) != 0;
  // Checked once for the whole switch, as the cases below follow this pointer without a test of
  // their own.
  if (byRef && !argument.byref) return E_FAIL;
  LONG value = 0;
  switch (argument.vt & ~VT_BYREF) {
    case VT_I2:
      value = byRef ? *static_cast<SHORT*>(argument.byref) : argument.iVal;
      break;
    case VT_BOOL:
      // A true VARIANT_BOOL is -1, so that is the number stored, not 1.
      value = byRef ? *static_cast<VARIANT_BOOL*>(argument.byref) : argument.boolVal;
      break;
    case VT_I4:
      value = byRef ? *static_cast<LONG*>(argument.byref) : argument.lVal;
      break;
    case VT_R4:
      // The fraction is cut off towards zero, not rounded: 2.9 becomes 2 and -2.9 becomes -2. The
      // same holds for the double below.
      value = static_cast<LONG>(byRef ? *static_cast<FLOAT*>(argument.byref) : argument.fltVal);
      break;
    case VT_R8:
      value = static_cast<LONG>(byRef ? *static_cast<DOUBLE*>(argument.byref) : argument.dblVal);
      break;
    case VT_BSTR: {
      std::string text;
      static_cast<void>(ArgumentText(argument, &text));  // a string reads as itself
      // The put answers S_OK whether or not the text named an element; an unknown name keeps the
      // property's value (the block handed in may be a new one).
      if (!item->data) return S_OK;
      if (FAILED(StringToValue(stack, item, text.c_str(), FALSE, 0)) && item->object) {
        OvValue current = 0;
        if (SUCCEEDED(item->object->GetValue(stack, &current, item->element, item->valueNo)) && current) {
          // Only the four bytes are copied, into the block the caller handed in. The value fetched
          // from the property is then given back to it, since the property decides how it is
          // freed.
          std::memcpy(reinterpret_cast<void*>(item->data), reinterpret_cast<const void*>(current), 4);
          item->object->ReleaseValue(stack, current);
        }
      }
      return S_OK;
    }
    default:
      return E_FAIL;
  }
  if (item->data) std::memcpy(reinterpret_cast<void*>(item->data), &value, 4);
  return S_OK;
}

HRESULT FStaticEnumType::EditType(OvWindow parent, DWORD_PTR, DWORD, DWORD_PTR, DWORD_PTR* out) {
  if (out) *out = 0;
  // The dialog gets the type itself, not a copy, so its changes take effect as they are made. The
  // answer is S_OK however it was closed.
  CEnumTypeDialog dialog(this, IsFlags());
  GetViewServices().RunModalDialog(dialog, parent);
  return S_OK;
}

// A static enumeration edits in place with edit flag 4 (the cell rectangle in `a`, the control id in
// `b`); otherwise, and always for a flags enumeration, in the Select Element dialog.
HRESULT FStaticEnumType::EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode,
                                      DWORD_PTR b, DWORD_PTR* out) {
  if (out) *out = 0;
  // A list that drops down can offer just one choice, so a flags enumeration goes to the dialog
  // even when in-place editing is asked for.
  if (!IsFlags() && (mode & kEditInPlace)) {
    CEnumDropDown list(stack, item, a, b);
    GetViewServices().RunModalDialog(list, parent);
    return S_OK;
  }
  CSelectElementDialog dialog(stack, item, IsFlags());
  GetViewServices().RunModalDialog(dialog, parent);
  return S_OK;
}

// Writes the count, then for each element its number, the length of its name with the closing
// zero, and the name. An element 5 "Red" takes 12 bytes: four for the number, four for the length
// 4, and "Red" with its zero. LoadPropertyDescs depends on this exact layout.
HRESULT FStaticEnumType::SavePropertyDescs(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  const DWORD count = static_cast<DWORD>(elements_.size());
  if (!WriteExact(stream, &count, 4)) return STG_E_WRITEFAULT;
  for (const EnumElement& element : elements_) {
    const DWORD length = static_cast<DWORD>(element.name.size() + 1);
    if (!WriteExact(stream, &element.value, 4) || !WriteExact(stream, &length, 4) ||
        !WriteExact(stream, element.name.c_str(), length))
      return STG_E_WRITEFAULT;
  }
  return S_OK;
}

// Adds what it reads to the elements already present, without clearing the list first. When it
// fails part of the way, the elements read up to then remain.
HRESULT FStaticEnumType::LoadPropertyDescs(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  DWORD count = 0;
  if (!ReadExact(stream, &count, 4)) {
    ReportText(this, "Enumerator list: the stream ends before the element count\n");
    return STG_E_READFAULT;
  }
  for (DWORD i = 0; i < count; ++i) {
    LONG value = 0;
    DWORD length = 0;
    if (!ReadExact(stream, &value, 4) || !ReadExact(stream, &length, 4)) {
      ReportMessage(this, "Enumerator list: the stream ends at element %u of %u\n", i + 1, count);
      return STG_E_READFAULT;
    }
    // Tested before the string is allocated, so a damaged length cannot ask for a huge block. Zero
    // is damage too, because the stored length includes the closing zero.
    if (length == 0 || length > kMaxStoredName) {
      ReportMessage(this, "Enumerator list: element %u has a name length of %u\n", i + 1, length);
      return STG_E_READFAULT;
    }
    std::string name(length, '\0');
    if (!ReadExact(stream, name.data(), length)) {
      ReportMessage(this, "Enumerator list: the stream ends inside the name of element %u\n", i + 1);
      return STG_E_READFAULT;
    }
    // Cuts the name at its first zero byte, which drops the stored terminator. Otherwise the zero
    // would be part of the string and no lookup by name would match.
    name.resize(std::strlen(name.c_str()));
    static_cast<void>(AddElement(value, name.c_str()));  // a duplicate is dropped
  }
  return S_OK;
}

HRESULT FStaticEnumType::SaveAsText(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  HRESULT hr = ovobj::ovWriteLine(stream, (kCountLine + std::to_string(elements_.size()) + "\n").c_str());
  for (const EnumElement& element : elements_) {
    // A failed write, including that of the count line, stops the loop before the next one; a
    // failure on the last line is caught by the return below.
    if (FAILED(hr)) return hr;
    hr = ovobj::ovWriteLine(stream, (std::to_string(element.value) + " " + element.name + "\n").c_str());
  }
  return hr;
}

HRESULT FStaticEnumType::LoadAsText(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  std::string line;
  // Indentation is tabs as written, or blanks where an editor turned the tabs into them.
  auto dropIndent = [](std::string* text) { text->erase(0, std::min(text->find_first_not_of(" \t"), text->size())); };
  ovobj::ovReadLine(stream, &line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  dropIndent(&line);
  // The old list goes before the count line is checked, so text without a list leaves the type
  // empty instead of keeping its former elements.
  elements_.clear();
  if (line.rfind(kCountLine, 0) != 0) return S_OK;  // no list: an empty one
  LONG count = 0;
  // A count that is not a number, or is negative, is treated like a missing list. Past this point
  // the text has promised a number of elements, so a bad line is an error.
  if (FAILED(simple_text::ParseInteger(line.substr(std::strlen(kCountLine)), &count)) || count < 0) return S_OK;
  // Reports the line at fault both to the message list and to the event log, and returns E_FAIL so
  // that callers can return its result directly.
  auto fail = [&](const std::string& bad, const char* why) {
    const std::string buffer = "Current buffer: " + bad + "\n";
    const char* texts[] = {"FStaticEnumType :: LoadAsText failed\n", buffer.c_str(), why};
    FormatMessageList(this, 3, texts);
    ovobj::ovReportErrorToEventLog(0, 3, texts);
    return E_FAIL;
  };
  for (LONG i = 0; i < count; ++i) {
    ovobj::ovReadLine(stream, &line);
    // Tested before the line break is stripped: an empty string means the stream gave nothing,
    // while a line with only a break is reported below as malformed.
    if (line.empty()) return fail("", "The stream ends inside the enumerator list\n");
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    dropIndent(&line);
    // The value, one blank, and the name to the end of the line.
    const std::size_t blank = line.find(' ');
    LONG value = 0;
    // For "4 Dark Blue" the blank is at 1, the number is 4 and the name is "Dark Blue", inner
    // blank included. A line without a blank, with a bad number or with nothing after the blank is
    // refused.
    if (blank == std::string::npos || FAILED(simple_text::ParseInteger(line.substr(0, blank), &value)) ||
        blank + 1 >= line.size())
      return fail(line, "An enumerator element line is not a value and a name\n");
    static_cast<void>(AddElement(value, line.c_str() + blank + 1));  // a duplicate is dropped, as above
  }
  return S_OK;
}

// ---- Flags enumeration -----------------------------------------------------------------------------

HRESULT FFlagsEnumType::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = kClsidFlagsEnum;
  return S_OK;
}

HRESULT FFlagsEnumType::ParseText(const char* text, void* value) {
  // The word for zero, matched without regard to case and before the elements are looked up.
  // FormatValue writes the same word, so zero survives a round trip.
  if (strcasecmp(text, "None") == 0) {
    std::memset(value, 0, 4);
    return S_OK;
  }
  // The whole text is read: a long list of names loses none of them.
  LONG bits = 0;
  std::string_view rest(text);
  while (!rest.empty()) {
    // Commas and blanks both separate names, in any number, so "ReadOnly, Bookmark" and "ReadOnly
    // Bookmark" give the same bits. Text with no names at all gives zero.
    const std::size_t start = rest.find_first_not_of(", ");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find_first_of(", "), rest.size());
    const std::string piece(rest.substr(0, end));
    rest.remove_prefix(end);
    const INT index = FindElementByName(piece.c_str());
    // One unknown name refuses the whole text. The bits are gathered in a local and copied out at
    // the end, so the caller's value is not half changed.
    if (index < 0) return E_INVALIDARG;
    bits |= elements_[static_cast<std::size_t>(index)].value;
  }
  std::memcpy(value, &bits, 4);
  return S_OK;
}

HRESULT FFlagsEnumType::FormatValue(LONG value, std::string* text) {
  text->clear();
  if (value == 0) {
    *text = "None";
    return S_OK;
  }
  const auto bits = static_cast<DWORD>(value);
  // Names come out from the lowest bit up, whatever their order in the list. With 1 "A" and 4 "C",
  // the value 5 gives "A, C".
  for (int bit = 0; bit < 32; ++bit) {
    const DWORD mask = 1u << bit;
    if (!(bits & mask)) continue;
    const INT index = FindElementByValue(static_cast<LONG>(mask));
    // A bit that no element names is left out of the text, so 7 with the same two elements also
    // gives "A, C". If none of the bits has a name, the text is empty and the call still succeeds.
    if (index < 0) continue;
    *text += elements_[static_cast<std::size_t>(index)].name;
    *text += ", ";
  }
  // Takes off the last separator. The test is needed because an empty text would make the size
  // wrap around.
  if (!text->empty()) text->resize(text->size() - 2);
  return S_OK;
}

HRESULT FFlagsEnumType::ValueToString(OvStack*, OvStackItem* item, std::string* text, DWORD) {
  if (!text) return E_INVALIDARG;
  text->clear();
  if (!item || !item->data) return E_INVALIDARG;
  LONG value;
  std::memcpy(&value, reinterpret_cast<const void*>(item->data), 4);
  return FormatValue(value, text);
}

// ---- Instance object ------------------------------------------------------------------------------

HRESULT FStaticEnumInst::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  // Only the first name is resolved, since the members take no named arguments. The numbers given
  // out here are the ones Invoke tests for, next to 0 for the value itself.
  if (!names || !ids || count < 1 || !names[0]) return E_INVALIDARG;
  const std::string name = qm::text::utf16ToUtf8(reinterpret_cast<const char16_t*>(names[0]));
  if (strcasecmp(name.c_str(), "validstrings") == 0) {
    ids[0] = 1;
    return S_OK;
  }
  if (strcasecmp(name.c_str(), "AsString") == 0) {
    ids[0] = 2;
    return S_OK;
  }
  return E_FAIL;
}

HRESULT FStaticEnumInst::ReadValue(LONG* out) {
  OvValue value = 0;
  bool fetched = false;
  if (FAILED(FetchValue(&value, &fetched)) || !value) return E_FAIL;
  // The number is copied out before the value is given back, as the block may be freed by that
  // call.
  std::memcpy(out, reinterpret_cast<const void*>(value), 4);
  GiveBackValue(value, fetched);
  return S_OK;
}

// A new value from text, handed to the property (which keeps its own copy).
HRESULT FStaticEnumInst::WriteText(const char* text) {
  alignas(8) BYTE block[4] = {};
  HRESULT hr = enumType_->ParseText(text, block);
  if (FAILED(hr)) return hr;
  // With a property and a stack, the store goes through SetValue so that the property can check it
  // and tell others. Without them, the item's own block is the only place to write, and its
  // absence is a failure.
  if (item_.object && Stack())
    return item_.object->SetValue(Stack(), reinterpret_cast<OvValue>(block), item_.element, item_.valueNo, TRUE);
  if (!item_.data) return E_FAIL;
  std::memcpy(reinterpret_cast<void*>(item_.data), block, 4);
  return S_OK;
}

HRESULT FStaticEnumInst::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                EXCEPINFO* excepInfo, UINT*) {
  // The body runs inside a guard that turns a failed allocation into an error result, so that no
  // exception leaves through the COM interface.
  return AnswerOutOfMemory(nullptr, excepInfo, [&]() -> HRESULT {
    if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return S_OK;
    if (id == 0) {
      if (!result) return E_FAIL;
      if (params && params->cArgs >= 1) {
        std::string text;
        // Automation passes arguments in reverse order, so the first one is the last in the array.
        HRESULT hr = ArgumentText(params->rgvarg[params->cArgs - 1], &text);
        if (FAILED(hr)) return hr;
        hr = WriteText(text.c_str());
        if (FAILED(hr)) return hr;
      }
      // The value is read back even after a write, so the caller sees what the property really
      // holds.
      LONG value = 0;
      const HRESULT hr = ReadValue(&value);
      if (FAILED(hr)) return hr;
      VariantClear(result);
      result->vt = VT_I4;
      result->lVal = value;
      return S_OK;
    }
    if (id == 1) {
      if (!result) return E_FAIL;
      const auto& elements = enumType_->Elements();
      SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(elements.size()));
      if (!array) return E_OUTOFMEMORY;
      for (std::size_t i = 0; i < elements.size(); ++i) {
        com::Variant name(elements[i].name);
        LONG index = static_cast<LONG>(i);
        // The array stores its own copy of the variant, so the local name can go at the end of the
        // turn. On a failure the array has not yet been handed over and must be destroyed here.
        if (const HRESULT hr = SafeArrayPutElement(array, &index, name.Get()); FAILED(hr)) {
          SafeArrayDestroy(array);
          return hr;
        }
      }
      // The result is replaced only once the array is complete; the failures above leave it as the
      // caller passed it.
      VariantClear(result);
      result->vt = VT_ARRAY | VT_VARIANT;
      result->parray = array;
      return S_OK;
    }
    if (id == 2) {
      if (!result) return E_FAIL;
      LONG value = 0;
      std::string text;
      if (SUCCEEDED(ReadValue(&value))) enumType_->FormatValue(value, &text);
      VariantClear(result);
      // A value that cannot be read or has no name gives an empty variant and success, not an
      // error.
      if (text.empty()) return S_OK;
      com::Variant(text).Detach(result);
      return S_OK;
    }
    return E_FAIL;
  });
}

HRESULT FStaticEnumInst::SaveAsText(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  LONG value = 0;
  std::string text;
  // A value without a name is written as an empty text after the " = ", so the line is still there
  // for the loader to find.
  if (SUCCEEDED(ReadValue(&value))) enumType_->FormatValue(value, &text);
  return ovobj::ovWriteLine(stream, (std::string(PropertyName()) + " = " + text + "\n").c_str());
}

HRESULT FStaticEnumInst::LoadAsText(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  std::string line;
  ovobj::ovReadLineNoBlanks(stream, &line);
  // The value text runs to the end of the line: "ReadOnly, Bookmark" stays whole.
  const std::size_t equals = line.find(" = ");
  if (equals == std::string::npos) return E_FAIL;
  // A text that names no element leaves the value as it is, as a put of such a text does: the
  // writer gives a value outside the list an empty text, and the document must still read back.
  const char* text = line.c_str() + equals + 3;
  if (FAILED(WriteText(text))) ReportMessage(type_, "Invalid string \"%s\" for property %s\n", text, PropertyName());
  return S_OK;
}

// ---- Presenters -------------------------------------------------------------------------------------

EnumTypePresenter::EnumTypePresenter(FStaticEnumType* type, bool flagsMode) : type_(type), flagsMode_(flagsMode) {
  Refill();
  // Refill may have picked the first row; the dialog is meant to open with none selected.
  selection_ = -1;
}

void EnumTypePresenter::SetNameEdit(std::string text) {
  // The limit is in bytes. The value field below stops at 15, which is still enough for the
  // longest LONG, "-2147483648", at 11.
  if (text.size() > 127) text.resize(127);
  name_ = std::move(text);
}

void EnumTypePresenter::SetValueEdit(std::string text) {
  if (text.size() > 15) text.resize(15);
  value_ = std::move(text);
}

void EnumTypePresenter::ClickRow(INT row) {
  // A click outside the rows keeps the selection and both fields.
  if (row < 0 || row >= static_cast<INT>(rows_.size())) return;
  selection_ = row;
  name_ = rows_[static_cast<std::size_t>(row)].name;
  value_ = rows_[static_cast<std::size_t>(row)].value;
}

void EnumTypePresenter::Refill() {
  rows_.clear();
  for (const EnumElement& element : type_->Elements()) rows_.push_back({element.name, std::to_string(element.value)});
  // The selection moves up one row after a change and stops at the first: 2 becomes 1, and 0 stays
  // 0 while there are rows. Deleting the last remaining row leaves it at -1, which Delete and
  // SetElement refuse.
  --selection_;
  if (selection_ < 0 && !rows_.empty()) selection_ = 0;
}

// Hands the message back so that callers can report and return in one step. An empty string from
// Add, Delete or Modify means nothing was refused.
std::string EnumTypePresenter::Refuse(const char* message) {
  ReportText(type_, message);
  return message;
}

std::string EnumTypePresenter::Add() {
  if (value_.empty()) return {};
  LONG value = 0;
  const bool number = SUCCEEDED(simple_text::ParseInteger(value_, &value));
  // A flags element must be one bit, because FormatValue looks elements up bit by bit: an element
  // with the value 6 would never be named.
  if (!number || (flagsMode_ && !IsSingleBit(value)))
    return Refuse("Unable to add the item. Element name/value may be incorrect");
  if (FAILED(type_->AddElement(value, name_.c_str())))
    return Refuse("Unable to add the item. May be specified name/value are duplicated");
  Refill();
  // The fields are emptied only after success, so that a refused entry can be corrected instead of
  // typed again.
  name_.clear();
  value_.clear();
  return {};
}

std::string EnumTypePresenter::Delete() {
  if (selection_ < 0 || selection_ >= static_cast<INT>(rows_.size())) return Refuse("Unable to delete the item.");
  // The rows are built in the order of the type's list, so a row number is also the element's
  // index. Refill must follow every change to keep it so.
  if (FAILED(type_->RemoveElement(selection_))) return Refuse("Unable to delete the item.");
  Refill();
  name_.clear();
  value_.clear();
  return {};
}

std::string EnumTypePresenter::Modify() {
  if (name_.empty()) return Refuse("Unable to modify item.  Name not set.");
  if (value_.empty()) return Refuse("Unable to modify item.  Value not set.");
  LONG value = 0;
  const bool number = SUCCEEDED(simple_text::ParseInteger(value_, &value));
  if (!number || (flagsMode_ && !IsSingleBit(value)))
    return Refuse("Unable to modify the item. Element value may be incorrect");
  // With no row selected the index is -1, which SetElement refuses, so this message covers that
  // case too.
  if (FAILED(type_->SetElement(selection_, value, name_.c_str())))
    return Refuse("Unable to modify the item. Name or Value may already exist");
  Refill();
  name_.clear();
  value_.clear();
  return {};
}

SelectElementPresenter::SelectElementPresenter(OvStack* stack, OvStackItem* holder, bool flagsMode)
    : flagsMode_(flagsMode) {
  CopyPlace(stack, holder, &stack_, &haveStack_, &holder_);
  // Taken from the copied item, whose reference keeps the property alive for as long as the
  // presenter. If it is not an enumeration, the rows stay empty and Ok has nothing to store.
  type_ = EnumTypeOf(&holder_);
  if (!type_) return;
  for (const EnumElement& element : type_->Elements()) rows_.push_back({element.name, std::to_string(element.value)});
  if (flagsMode_ && holder_.data) {
    LONG value = 0;
    std::memcpy(&value, reinterpret_cast<const void*>(holder_.data), 4);
    // Zero has no row of its own in a flags list, so it is shown by the separate None choice.
    noneChecked_ = value == 0;
  }
}

SelectElementPresenter::~SelectElementPresenter() {
  ReleasePlace(&stack_, haveStack_, &holder_);
}

// False means that no usable row is selected in the single-choice mode. Once a store has been
// tried the answer is true even if it was refused; the refusal shows only in beeped_.
bool SelectElementPresenter::Ok() {
  if (!type_) return true;
  std::string text;
  if (!flagsMode_) {
    if (selected_.empty()) return false;
    const INT row = selected_.front();
    if (row < 0 || row >= static_cast<INT>(rows_.size())) return false;
    text = rows_[static_cast<std::size_t>(row)].name;
  } else if (noneChecked_) {
    text = "None";
  } else {
    for (INT row : selected_) {
      if (row < 0 || row >= static_cast<INT>(rows_.size())) continue;
      // Joined with the separator that FormatValue uses and ParseText splits at. With no rows
      // selected the text is empty, which ParseText reads as zero.
      if (!text.empty()) text += ", ";
      text += rows_[static_cast<std::size_t>(row)].name;
    }
  }
  OvStack* stack = haveStack_ ? &stack_ : nullptr;
  if (FAILED(type_->StringToValue(stack, &holder_, text.c_str(), FALSE, 0))) {
    beeped_ = true;
    return true;
  }
  if (holder_.object && stack &&
      FAILED(holder_.object->SetValue(stack, holder_.data, holder_.element, holder_.valueNo, TRUE)))
    beeped_ = true;
  return true;
}

EnumDropDownPresenter::EnumDropDownPresenter(OvStack* stack, OvStackItem* holder) {
  CopyPlace(stack, holder, &stack_, &haveStack_, &holder_);
  type_ = EnumTypeOf(&holder_);
  if (!type_) return;
  for (const EnumElement& element : type_->Elements()) items_.push_back(element.name);
  std::string current;
  // Finds the row of the current value by its name. A value outside the list has no text, so no
  // row is looked up for it.
  if (SUCCEEDED(type_->ValueToString(haveStack_ ? &stack_ : nullptr, &holder_, &current, 0)))
    selected_ = type_->FindElementByName(current.c_str());
}

EnumDropDownPresenter::~EnumDropDownPresenter() {
  ReleasePlace(&stack_, haveStack_, &holder_);
}

HRESULT EnumDropDownPresenter::Commit() {
  // Nothing chosen is not an error: S_FALSE passes the FAILED test in Command, so the list closes
  // without a beep.
  if (!type_ || selected_ < 0 || selected_ >= static_cast<INT>(items_.size())) return S_FALSE;
  OvStack* stack = haveStack_ ? &stack_ : nullptr;
  OvStackItem made = holder_;
  // The pointer is cleared so that the conversion makes a new block. The copied item still points
  // to the value being edited, which must not change before the property accepts the store.
  made.data = 0;
  HRESULT hr = type_->StringToValue(stack, &made, items_[static_cast<std::size_t>(selected_)].c_str(), TRUE, 0);
  if (FAILED(hr)) {
    beeped_ = true;
    return hr;
  }
  if (holder_.object && stack) hr = holder_.object->SetValue(stack, made.data, holder_.element, holder_.valueNo, TRUE);
  // Freed only after SetValue has read it, and on refusal as well, since the block belongs to this
  // call.
  type_->FreeValue(stack, &made);
  if (FAILED(hr)) beeped_ = true;  // the property refused the value
  return hr;
}

void CEnumDropDown::Open() {
  items_ = presenter_.Items();
  selected_ = presenter_.Selected();
  Select(selected_);
}

void CEnumDropDown::Command(int id) {
  if (id == kIdOk && selected_ >= 0) {
    presenter_.Choose(selected_);
    beeped_ = FAILED(presenter_.Commit());  // a refused conversion or a refused store
  }
  // Any id other than OK closes the list as a cancel. OK with nothing selected still ends as OK,
  // but without a store.
  End(id == kIdOk ? kIdOk : kIdCancel);
}

}  // namespace qm::objdb::engine
