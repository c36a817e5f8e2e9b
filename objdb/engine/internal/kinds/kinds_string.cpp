// The text kinds (see kinds_string.h).
#include "objdb/engine/internal/values/automation_args.h"
#include "objdb/engine/internal/kinds/kinds_string.h"

#include "objdb/engine/internal/persist/id_sources.h"
#include "objdb/engine/internal/kinds/kinds_inst.h"
#include "objdb/engine/messages.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/persist/type_persist.h"
#include "objdb/engine/internal/values/value_storage.h"
#include "objdb/engine/internal/types/advise_holder.h"
#include "objdb/engine/internal/types/derived_types.h"
#include "objdb/engine/engine_dialogs.h"
#include "objdb/engine/view_services.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/ids.h"
#include "platform/base/utf8.h"
#include "platform/com/core/guid.h"
#include "platform/com/variant/variant.h"

#include <algorithm>
#include <cstring>

namespace qm::objdb::engine {

namespace {

// Holds text values as heap strings in value blocks and moves them between callers, streams and
// editors. A set or a read first settles the item's document id from the stack, then finds the
// block with that id and the instance data, and copies the text in or out. Variant calls go
// through the same text path, so the write check holds for them too. Streams know two forms, a
// byte count followed by the bytes, and lines closed by a repeated terminator; each has a writer
// and a reader that must change together.
constexpr CLSID kClsidString = *com::ParseGuid("{0A2E6C63-BDBD-11CE-B473-CAB837A117FF}");
constexpr CLSID kClsidFile = *com::ParseGuid("{8FFAC1A7-61D6-11D0-AE2E-000000000000}");
constexpr CLSID kClsidLongString = *com::ParseGuid("{0A2E6C78-BDBD-11CE-B473-CAB837A117FF}");
// Stops the build when a mistyped id no longer maps to its kind number.
static_assert(OvKindOf(kClsidString) == 4 && OvKindOf(kClsidFile) == 37 && OvKindOf(kClsidLongString) == 26);

// A stream length is read in pieces of this size, so a damaged count never allocates more than
// the stream gives.
constexpr ULONG kReadPiece = 64 * 1024;

// The cast holds only for a block made by NewValueBlock, which allocates exactly this type.
std::string* Text(void* block) {
  return static_cast<std::string*>(block);
}

// A short write counts as a failure even when the stream reports success. Size 0 succeeds without
// touching the stream.
bool WriteAll(IStream* stream, const void* bytes, ULONG size) {
  ULONG written = 0;
  return size == 0 || (SUCCEEDED(stream->Write(bytes, size, &written)) && written == size);
}

// A seek by zero from the current place reads the position without moving. The caller must check
// the result before using the position.
HRESULT Position(IStream* stream, ULONGLONG* at) {
  ULARGE_INTEGER now{};
  LARGE_INTEGER zero{};
  const HRESULT hr = stream->Seek(zero, STREAM_SEEK_CUR, &now);
  *at = now.QuadPart;
  return hr;
}

HRESULT MoveTo(IStream* stream, ULONGLONG at) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(at);
  return stream->Seek(to, STREAM_SEEK_SET, nullptr);
}

// Compares byte by byte. The cast to unsigned char is needed because tolower is undefined for
// negative values, which bytes above 127 would give where char is signed.
bool StartsWithNoCase(std::string_view text, std::string_view head) {
  if (text.size() < head.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(head[i])))
      return false;
  return true;
}

}  // namespace

// ---- Local string -------------------------------------------------------------------------------

FLocalStringType::FLocalStringType(IFType* root, DWORD flags) : FStoredType(root, flags) {}

HRESULT FLocalStringType::GetVarType(VARTYPE* out) {
  if (!out) return E_POINTER;
  *out = VT_BSTR;
  return S_OK;
}

HRESULT FLocalStringType::GetReserved(DWORD* out) {
  if (!out) return E_POINTER;
  *out = 1;  // SQL_C_CHAR
  return S_OK;
}

HRESULT FLocalStringType::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = CLSID_LocalString;
  return S_OK;
}

HRESULT FLocalStringType::EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode,
                                       DWORD_PTR b, DWORD_PTR* out) {
  // Only the in-place editor gets the parent, the mode and the output; the property editor works
  // from the stack and item alone.
  if (mode & kEditInPlace) return GetViewServices().ovInPlaceEditValue(stack, item, parent, a, mode, b, out);
  return GetViewServices().ovEditProperty(stack, item);
}

// The document id is set before the lookup because ValueBlockOf takes it from the item. Without a
// stack, the id already in the item is used. The string still belongs to the value, so callers
// copy it and must not delete it.
std::string* FLocalStringType::TextOf(OvStack* stack, OvStackItem* item) {
  if (!item || !item->data) return nullptr;
  if (stack) ovobj::ovSetItemDocId(stack, item);
  return Text(ValueBlockOf(item->docId, item->data));
}

HRESULT FLocalStringType::StringToValue(OvStack* stack, OvStackItem* item, const char* text, BOOL newBlock,
                                        DWORD flag) {
  if (!item || !text) return E_INVALIDARG;
  // The write check: a Locked property, or a value whose holder is read-only, is not set.
  if (auto* property = dynamic_cast<FPropertyDesc*>(item->object)) {
    // Refusals come before NewValue, so a refused set leaves the old value in place.
    if (property->GetFlags() & OvPropFlags::Locked) return E_FAIL;
    // The holder can be checked only through a stack with a root; without one, the Locked flag is
    // the only bar.
    if (stack && stack->root && !CanWrite(property, stack)) return E_FAIL;
  }
  if (stack) ovobj::ovSetItemDocId(stack, item);
  if (newBlock) {
    const HRESULT hr = NewValue(stack, item);
    if (FAILED(hr)) return hr;
  }
  // The block is looked up after NewValue, so the text goes into the block the item has now and
  // not into an earlier one.
  void* block = ValueBlockOf(item->docId, item->data);
  if (!block) return E_FAIL;
  StringToBlock(stack, item, block, text, flag);
  return S_OK;
}

HRESULT FLocalStringType::ValueToString(OvStack* stack, OvStackItem* item, std::string* text, DWORD) {
  if (!text) return E_INVALIDARG;
  // Cleared first, so a failed read leaves an empty text and not the caller's old one.
  text->clear();
  std::string* value = TextOf(stack, item);
  if (!value) return E_FAIL;
  *text = *value;
  return S_OK;
}

// Pairs with FreeValueBlock, which deletes the block as the same std::string type; change both
// together.
void* FLocalStringType::NewValueBlock(OvStack*, OvStackItem*) {
  return new std::string;
}

void FLocalStringType::FreeValueBlock(OvStack*, OvStackItem*, void* block, DWORD) {
  delete Text(block);
}

// Copies the characters, so the two blocks stay independent and each is freed on its own. Both
// must exist already; with either missing, nothing is copied.
void FLocalStringType::CopyValueBlock(OvStack*, OvStackItem*, void* sourceBlock, OvStack*, OvStackItem*,
                                      void* targetBlock, BOOL) {
  if (sourceBlock && targetBlock) *Text(targetBlock) = *Text(sourceBlock);
}

// Writes a four-byte length and then the bytes with no closing zero, so "abc" takes 7 bytes. If
// the length cannot be written, the text is not tried, since its bytes would be read as a length.
void SaveCountedText(IStream* stream, const std::string& text) {
  if (!stream) return;
  const DWORD length = static_cast<DWORD>(text.size());
  if (!WriteAll(stream, &length, 4)) return;
  WriteAll(stream, text.data(), length);
}

// Fills a local string and moves it to the output only when all bytes have arrived. A stream that
// ends early gives an empty text and a report, never a partial value.
void LoadCountedText(IFType* reporter, IStream* stream, std::string* out) {
  if (!stream || !out) return;
  std::string& text = *out;
  DWORD length = 0;
  ULONG got = 0;
  if (FAILED(stream->Read(&length, 4, &got)) || got != 4) {
    text.clear();
    ReportText(reporter, "String value: the stream ends before its length\n");
    return;
  }
  std::string read;
  while (read.size() < length) {
    // The last piece is whatever remains: a length of 150000 is read as 65536, 65536 and 18928
    // bytes.
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(kReadPiece, length - read.size()));
    const std::size_t at = read.size();
    read.resize(at + piece);
    // Reset for each piece, so that a Read that fails without setting it does not add the previous
    // piece's count to the message below.
    got = 0;
    if (FAILED(stream->Read(read.data() + at, piece, &got)) || got != piece) {
      text.clear();
      ReportMessage(reporter, "String value: the stream ends after %zu of %u bytes\n", at + got,
                    static_cast<unsigned>(length));
      return;
    }
  }
  text = std::move(read);
}

void FLocalStringType::SaveValueBlock(IStream* stream, void* block) {
  if (block) SaveCountedText(stream, *Text(block));
}

void FLocalStringType::LoadValueBlock(IStream* stream, void* block) {
  if (block) LoadCountedText(this, stream, Text(block));
}

void FLocalStringType::BlockToString(OvStack*, OvStackItem*, void* block, std::string* text, DWORD) {
  if (!text) return;
  if (block)
    *text = *Text(block);
  else
    text->clear();
}

void FLocalStringType::StringToBlock(OvStack*, OvStackItem*, void* block, const char* text, DWORD) {
  // A null text is stored as an empty one, since assigning a null pointer to std::string is
  // undefined.
  if (block) *Text(block) = text ? text : "";
}

// Must run before the dependents list or the advise holder is used, as both are created here and
// not in the constructor.
HRESULT FLocalStringType::Init() {
  dependents_ = std::make_unique<DerivedTypeList>(this);
  adviseHolder_ = std::make_unique<FAdviseHolder>(this);
  return S_OK;
}

// ---- String -------------------------------------------------------------------------------------

HRESULT FStringType::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = kClsidString;
  return S_OK;
}

HRESULT FStringType::InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS*, VARIANT* result,
                                   EXCEPINFO*) {
  if (!item || !result) return E_FAIL;
  // A local copy of the item takes the document id that ValueToString sets, so the caller's item
  // is left alone.
  OvStackItem value{item->object, item->data, -1, 0, item->docId};
  std::string text;
  if (FAILED(ValueToString(stack, &value, &text, 0))) return E_FAIL;
  // The old result is released only once the text has been read, so a failed read leaves it
  // untouched.
  VariantClear(result);
  const std::u16string wide = qm::text::narrowToUtf16(text);
  result->vt = VT_BSTR;
  // The length is passed explicitly, so a zero character inside the text does not cut it short.
  result->bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()), static_cast<UINT>(wide.size()));
  return result->bstrVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT FStringType::InvokePutImpl(OvStack* stack, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                   EXCEPINFO*, UINT* argErr, DWORD) {
  if (!item || !params || params->cArgs < 1 || !params->rgvarg) return E_INVALIDARG;
  std::string text;
  if (const HRESULT hr = ArgumentText(params->rgvarg[0], &text); FAILED(hr)) {
    // Index 0 names the one argument that is read, the new value.
    if (argErr) *argErr = 0;
    return hr;
  }
  // Writes into the existing block, with the same Locked and read-only checks as any other set.
  return StringToValue(stack, item, text.c_str(), FALSE, 0);
}

// ---- File ---------------------------------------------------------------------------------------

HRESULT FFileType::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = kClsidFile;
  return S_OK;
}

HRESULT FFileType::EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR, DWORD, DWORD_PTR,
                                DWORD_PTR* out) {
  if (out) *out = 0;
  CFileLinkDlg dialog(stack, item);
  // Closing the dialog without OK is S_FALSE, which still passes SUCCEEDED; callers that care must
  // compare with S_OK.
  if (GetViewServices().RunModalDialog(dialog, parent) != kIdOk) return S_FALSE;
  // Any success code from storing becomes S_OK, so S_FALSE keeps its one meaning of a cancelled
  // edit.
  return SUCCEEDED(dialog.Stored()) ? S_OK : dialog.Stored();
}

// ---- Long string --------------------------------------------------------------------------------

HRESULT FLongStringType::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = kClsidLongString;
  return S_OK;
}

HRESULT FLongStringType::GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!item || !item->data) return E_FAIL;
  auto* instance = new FLongStringInst(this, stack, item);
  const HRESULT hr = instance->QueryInterface(iid, out);
  // Drops the creating reference. After a successful QueryInterface the caller holds the only one;
  // after a failed one this frees the instance.
  instance->Release();
  return hr;
}

HRESULT FLongStringType::EditInstance(OvStack* stack, OvStackItem* item, OvWindow, DWORD_PTR, DWORD, DWORD_PTR,
                                      DWORD_PTR* out) {
  const DWORD_PTR result = GetViewServices().ovEditString(stack, item);
  if (out) *out = result;
  return S_OK;
}

namespace {

// Marks a terminator whose text has no line end of its own at the end: the line feed before the
// closing line was added by the writer. A reader that does not know the mark takes the whole line
// as the terminator all the same and reads the text with that line feed.
constexpr std::string_view kNoFinalLineEnd = " NoFinalLineEnd";

bool EndsWithNoCase(std::string_view text, std::string_view tail) {
  // The size test must come first, or the subtraction would wrap and substr would throw.
  return text.size() >= tail.size() && StartsWithNoCase(text.substr(text.size() - tail.size()), tail);
}

// Whether a line of the text, as the reader will see it, equals the terminator.
bool TextHoldsLine(const std::string& text, std::string_view terminator) {
  std::size_t from = 0;
  // Equality is let in so that the empty piece after a final line feed is tested too: "ab\n" gives
  // "ab" and then "", and from = 4 ends the loop.
  while (from <= text.size()) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    if (SameTerminator(std::string_view(text).substr(from, end - from), terminator)) return true;
    from = end + 1;
  }
  return false;
}

}  // namespace

// Writes the terminator line, the text, and the same terminator line again. The opening copy tells
// the reader what to look for and whether the last line feed belongs to the text.
HRESULT SaveLongStringText(IStream* stream, const std::string& text) {
  if (!stream) return E_INVALIDARG;
  // An empty text counts as having no line end, so it is stored as one bare CR LF that the reader
  // removes again.
  const bool noFinalLineEnd = text.empty() || text.back() != '\n';
  // The terminator is one that no line of the text equals, so that the text ends only at it.
  std::string terminator;
  // The mark is added inside the loop because the test must see the terminator exactly as it will
  // be written.
  do {
    terminator = "Terminator = " + com::GuidToString(NewEngineGuid());
    if (noFinalLineEnd) terminator += kNoFinalLineEnd;
  } while (TextHoldsLine(text, terminator));
  terminator += "\n";
  HRESULT hr = ovobj::ovWriteLine(stream, terminator.c_str());
  if (FAILED(hr)) return hr;
  // The text goes as a file written in text mode holds it, each LF as CR LF (a CR LF of the text
  // as CR CR LF), so that the reader, which turns each CR LF back into LF, gives the text as it was.
  std::string lines;
  lines.reserve(text.size() + text.size() / 16 + 2);
  for (const char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  // The closing terminator must start on a line of its own: "a\nb" goes out as "a\r\nb\r\n".
  if (noFinalLineEnd) lines += "\r\n";
  if (!WriteAll(stream, lines.data(), static_cast<ULONG>(lines.size()))) return STG_E_WRITEFAULT;
  return ovobj::ovWriteLine(stream, terminator.c_str());
}

// Scans line by line for the closing terminator, then goes back and reads the bytes between as one
// block. The output text is set only on success; on failure just the error, if wanted, is filled.
HRESULT LoadLongStringText(IStream* stream, std::string* text, std::string* error) {
  if (!stream || !text) return E_INVALIDARG;
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return E_FAIL;
  };
  constexpr const char* kNoTerminator = "Long String does not have a Terminator at the end of string\n";
  std::string terminator;
  ovobj::ovReadLineNoBlanks(stream, &terminator);
  if (terminator.empty()) return fail(kNoTerminator);
  ULONGLONG start = 0;
  if (FAILED(Position(stream, &start))) return fail(kNoTerminator);
  // Every line is read whole (blank ones too), so the text ends exactly where the closing line begins.
  for (;;) {
    // Taken ahead of each line, so at the match it marks the end of the text, and its distance
    // from the start is the length in bytes.
    ULONGLONG before = 0;
    if (FAILED(Position(stream, &before))) return fail(kNoTerminator);
    std::string line;
    ovobj::ovReadLine(stream, &line);
    // A read that gives nothing is taken as the end of the stream; without this test a missing
    // terminator would loop forever.
    if (line.empty()) return fail(kNoTerminator);
    // The writer rejects terminators with this same comparison, so both sides must keep agreeing
    // on what counts as equal.
    if (!SameTerminator(line, terminator)) continue;
    ULONGLONG after = 0;
    // Noted before going back, so that the stream can be left just past the closing line for
    // whatever is read next.
    Position(stream, &after);
    std::string read(static_cast<std::size_t>(before - start), '\0');
    ULONG got = 0;
    if (FAILED(MoveTo(stream, start)) || FAILED(stream->Read(read.data(), static_cast<ULONG>(read.size()), &got)) ||
        got != read.size())
      return fail(kNoTerminator);
    // The closing line's indentation is no part of the text.
    MoveTo(stream, after);
    // Read as a text-mode file reads: CR LF becomes LF.
    std::size_t kept = 0;
    // Drops a CR only when an LF follows directly, compacting in place since kept never passes i.
    // For "a\r\r\nb\r\n" the first CR stays and the result is "a\r\nb\n", 5 of 7 bytes.
    for (std::size_t i = 0; i < read.size(); ++i)
      if (read[i] != '\r' || i + 1 == read.size() || read[i + 1] != '\n') read[kept++] = read[i];
    read.resize(kept);
    // The writer's own line feed goes again when the mark says the text had none.
    if (EndsWithNoCase(terminator, kNoFinalLineEnd) && !read.empty() && read.back() == '\n') read.pop_back();
    *text = std::move(read);
    return S_OK;
  }
}

}  // namespace qm::objdb::engine
