// The type's text body through IDataObject, and the line helpers of the text readers (see
// type_persist.h).
#include "objdb/engine/internal/persist/type_persist.h"
#include "objdb/engine/internal/types/format_enum.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_levels.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/engine/messages.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "platform/storage/storage.h"

#include <cctype>
#include <cstring>

namespace qm::objdb::engine {

namespace {

// Writes and reads a type's body as CF_TEXT on an IStream, and supplies the line reading that the
// text loaders share. GetData makes a stream and hands it to GetDataHere, which checks the format
// and calls WriteBody; SetData goes the other way through ReadBody. Both bodies keep one order:
// the type's own text, nested types, then the properties or, for a non-object type without a
// folder, one default value line. The stream position is shared state, so a reader that meets a
// line it does not own must seek back. BlockLines and SkipBlock build on the line helpers to pass
// over blocks.
constexpr DWORD kAspectNestedDeclarations = 0x2000;
constexpr DWORD kAspectNestedBodies = 0x1000;

// The length of `prefix` when the line starts with it, else npos.
std::size_t PrefixLength(std::string_view line, const char* prefix, bool ignoreCase) {
  std::size_t i = 0;
  for (; prefix[i]; ++i) {
    // The view need not end in a null, so its size is tested before line[i] is read; a line
    // shorter than the prefix is no match.
    if (i == line.size()) return std::string_view::npos;
    const unsigned char a = static_cast<unsigned char>(line[i]);
    const unsigned char b = static_cast<unsigned char>(prefix[i]);
    // The same bytes match in either case: the locale's folding only for the others.
    if (a != b && (!ignoreCase || std::tolower(a) != std::tolower(b))) return std::string_view::npos;
  }
  return i;
}

bool SamePrefix(std::string_view line, const char* prefix, bool ignoreCase) {
  return PrefixLength(line, prefix, ignoreCase) != std::string_view::npos;
}

bool HasNestedTypes(FObjectType* type) {
  FTypePalette* palette = AsTypePalette(type->OwnPalette());
  if (!palette) return false;
  // A palette can have slots that hold nothing, so the count alone does not answer: the first
  // filled slot does.
  for (std::size_t i = 0; i < palette->SlotCount(); ++i)
    if (palette->Slot(i)) return true;
  return false;
}

HRESULT CheckFormat(FORMATETC* format) {
  if (format->cfFormat != CF_TEXT) return DV_E_FORMATETC;
  if (format->lindex != -1) return DV_E_LINDEX;
  // Tested as a bit, so a caller may offer several media as long as a stream is among them;
  // SetData is stricter and wants exactly TYMED_ISTREAM.
  if (!(format->tymed & TYMED_ISTREAM)) return DV_E_TYMED;
  return S_OK;
}

// The line "Default Value = V": the first word after the equals sign.
std::string DefaultValueText(const std::string& line) {
  // For "Default Value = 25\r\n" the equals sign is at 14 and the word starts at 16, giving "25".
  // A missing sign or nothing after it gives an empty string, which ReadBody takes as "keep the
  // present default".
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) return {};
  std::size_t from = line.find_first_not_of(" \t", equals + 1);
  if (from == std::string::npos) return {};
  const std::size_t to = line.find_first_of(" \t\r\n", from);
  return line.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

}  // namespace

ULONGLONG TextPosition(IStream* stream) {
  ULARGE_INTEGER here{};
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &here);
  return here.QuadPart;
}

void SetTextPosition(IStream* stream, ULONGLONG position) {
  stream->Seek(LARGE_INTEGER{static_cast<LONGLONG>(position)}, STREAM_SEEK_SET, nullptr);
}

namespace {

bool IsAssertLine(std::string_view line) {
  constexpr std::string_view kAssert = "ASSERT";
  if (!line.starts_with(kAssert)) return false;
  // The word must end here, so "ASSERT x" is passed over while "ASSERTION" is an ordinary line.
  return line.size() == kAssert.size() || line[kAssert.size()] == ' ' || line[kAssert.size()] == '\t';
}

}  // namespace

// The result points either into the stream's own memory or into `buffer`, so it must be used
// before the buffer is reused or the stream's contents change. An empty view means that no further
// line was found.
std::string_view NextTextLineView(IStream* stream, std::string* buffer) {
  std::string_view rest;
  if (FAILED(qm::storage::PeekMemoryStream(stream, &rest))) {
    ovobj::ovReadLineNoBlanks(stream, buffer);
    return *buffer;
  }
  // A memory stream (every text a document reads is one) is scanned in place, line by line as
  // ovReadLineNoBlanks reads: indentation (tabs and blanks) off, the line end (LF, a CR before
  // it or at the text's end) off, empty and ASSERT lines passed over.
  std::size_t at = 0;
  std::string_view found;
  while (at < rest.size()) {
    const std::size_t end = rest.find('\n', at);
    const std::size_t stop = end == std::string_view::npos ? rest.size() : end;
    std::size_t from = at;
    while (from < stop && (rest[from] == '\t' || rest[from] == ' ')) ++from;
    // Set before the line is judged, so that a skipped line is consumed too. With "\n\tName\r\nX"
    // the first pass moves to 1, the second to 8 and finds "Name"; the stream is then left at "X".
    at = end == std::string_view::npos ? rest.size() : end + 1;
    std::string_view text = rest.substr(from, stop - from);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (!text.empty() && !IsAssertLine(text)) {
      found = text;
      break;
    }
  }
  // `rest` begins at the current position, so the distance scanned is a relative move. It is made
  // even when no line was found, which leaves the stream at its end.
  if (at) stream->Seek(LARGE_INTEGER{static_cast<LONGLONG>(at)}, STREAM_SEEK_CUR, nullptr);
  if (!found.empty()) ovobj::ovNoteTextLineRead(stream);
  return found;
}

void ReadTextLine(IStream* stream, std::string* line) {
  std::string buffer;
  const std::string_view text = NextTextLineView(stream, &buffer);
  // Equal data pointers mean that the line was read into the local buffer, which can be handed
  // over without a copy; otherwise the view lies in the stream's memory and must be copied.
  if (text.data() == buffer.data())
    line->swap(buffer);
  else
    line->assign(text);
}

std::string NextTextLine(IStream* stream) {
  std::string buffer;
  const std::string_view line = NextTextLineView(stream, &buffer);
  if (line.data() == buffer.data()) return buffer;
  return std::string(line);
}

std::string FirstWord(const std::string& line) {
  return std::string(FirstWordView(line));
}

// Returns a part of the caller's own characters, valid as long as they are; a blank line gives an
// empty view. FirstWord is the copying form.
std::string_view FirstWordView(std::string_view line) {
  std::size_t from = 0;
  while (from < line.size() && (line[from] == ' ' || line[from] == '\t')) ++from;
  std::size_t to = from;
  while (to < line.size() && line[to] != ' ' && line[to] != '\t' && line[to] != '\r' && line[to] != '\n') ++to;
  return line.substr(from, to - from);
}

bool StartsWithKeyword(std::string_view line, const char* keyword, bool ignoreCase) {
  const std::size_t n = PrefixLength(line, keyword, ignoreCase);
  if (n == std::string_view::npos) return false;
  // The keyword must be a whole word: "End" matches "End" and "End N" but not "Ending". The size
  // test comes first because line[n] does not exist when the line is just the keyword.
  return line.size() == n || line[n] == ' ' || line[n] == '\t' || line[n] == '\r' || line[n] == '\n';
}

// Blanks go only from the front and line ends only from the back, so blanks after the text stay
// and count when SameTerminator compares lengths.
std::string_view TrimmedTextLine(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

bool IsLongTextTerminator(std::string_view line) {
  // "Terminator = " and a braced GUID (38 characters), perhaps followed by more words.
  constexpr std::string_view kHead = "Terminator = {";
  line = TrimmedTextLine(line);
  if (line.size() < kHead.size() + 37 || line.substr(0, kHead.size()) != kHead) return false;
  // The head already holds the opening brace, so 36 characters of the GUID follow it and the
  // closing brace is at 14 + 36 = 50. A line of 51 characters is thus the shortest accepted.
  if (line[kHead.size() + 36] != '}') return false;
  return line.size() == kHead.size() + 37 || line[kHead.size() + 37] == ' ';
}

bool SameTerminator(std::string_view line, std::string_view terminator) {
  line = TrimmedTextLine(line);
  terminator = TrimmedTextLine(terminator);
  if (line.size() != terminator.size()) return false;
  for (std::size_t i = 0; i < line.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(terminator[i])))
      return false;
  return true;
}

// On success the stream stands just after the closing line. When none is found the position is put
// back, so the body can still be read as ordinary lines.
bool SkipLongText(IStream* stream, std::string_view terminator) {
  const ULONGLONG start = TextPosition(stream);
  std::string line;
  for (;;) {
    // Raw lines, blank ones included: the body's lines are not the text's own.
    ovobj::ovReadLine(stream, &line);
    if (line.empty()) break;
    if (SameTerminator(line, terminator)) return true;
  }
  SetTextPosition(stream, start);
  return false;
}

std::string_view BlockLines::NextView() {
  std::string_view line = NextTextLineView(stream_, &buffer_);
  // A terminator line right after a Begin line opens a long text: its body is no block's lines.
  // Without a closing line it is taken as an ordinary line, and the reader of the value says why.
  if (afterBegin_ && IsLongTextTerminator(line)) SkipLongText(stream_, line);
  // The flag lasts for one line only: a terminator line counts just directly after its Begin, and
  // the same words deeper in a block are ordinary text.
  afterBegin_ = StartsWithKeyword(line, "Begin", true);
  return line;
}

void SkipBlock(IStream* stream) {
  // The caller has already read the Begin line, hence the starting depth of 1. An inner "Begin B",
  // "End B" and the outer "End A" take it to 2, 1 and 0.
  BlockLines lines(stream, true);
  // Iterative, so that deep nesting in a hostile text cannot exhaust the stack.
  for (std::size_t depth = 1; depth > 0;) {
    const std::string_view line = lines.NextView();
    // The text ended before the block was closed; returning here keeps the loop from running
    // forever.
    if (line.empty()) return;
    const std::string_view word = FirstWordView(line);
    if (SamePrefix(word, "End", true) && word.size() == 3)
      --depth;
    else if (SamePrefix(word, "Begin", true) && word.size() == 5)
      ++depth;
  }
}

HRESULT TypePersistence::QueryGetData(FORMATETC* format) {
  if (!format) return E_INVALIDARG;
  if (!(format->dwAspect & DVASPECT_CONTENT)) return DV_E_DVASPECT;
  return CheckFormat(format);
}

HRESULT TypePersistence::GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) {
  if (!out || !in) return E_INVALIDARG;
  *out = *in;
  // The text does not depend on a target device, so a request with one is the same as a request
  // without.
  out->ptd = nullptr;
  return in->lindex == -1 ? DATA_S_SAMEFORMATETC : DV_E_LINDEX;
}

HRESULT TypePersistence::EnumFormatEtc(DWORD, IEnumFORMATETC** out) {
  if (!out) return E_POINTER;
  const FORMATETC text{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
  return CreateFormatEnumerator(1, &text, out);
}

HRESULT TypePersistence::GetData(FTypeBase* type, FORMATETC* format, STGMEDIUM* medium) {
  if (!format || !medium) return E_INVALIDARG;
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) || !stream) return E_UNEXPECTED;
  // GetDataHere refuses a medium that is not already a stream, so these fields are filled before
  // the call. With no pUnkForRelease, ReleaseStgMedium releases the stream itself, and the caller
  // owns it on success.
  medium->tymed = TYMED_ISTREAM;
  medium->pstm = stream;
  medium->pUnkForRelease = nullptr;
  const HRESULT hr = GetDataHere(type, format, medium);
  if (FAILED(hr)) {
    stream->Release();
    // The stream is gone, so the medium is emptied to keep the caller from releasing it a second
    // time.
    medium->pstm = nullptr;
    medium->tymed = TYMED_NULL;
  }
  return hr;
}

HRESULT TypePersistence::GetDataHere(FTypeBase* type, FORMATETC* format, STGMEDIUM* medium) {
  if (!format || !medium) return E_INVALIDARG;
  HRESULT hr = CheckFormat(format);
  if (FAILED(hr)) return hr;
  if (medium->tymed != TYMED_ISTREAM || !medium->pstm) return E_INVALIDARG;
  // Without the content bit there is nothing to write: the call succeeds and leaves the stream
  // untouched, whereas QueryGetData refuses such an aspect.
  if (!(format->dwAspect & DVASPECT_CONTENT)) return S_OK;
  return WriteBody(type, format, medium->pstm);
}

HRESULT TypePersistence::WriteBody(FTypeBase* type, FORMATETC* format, IStream* stream) {
  HRESULT hr = type->SaveAsText(stream);
  if (FAILED(hr)) return hr;
  PropertyFolder* folder = type->Folder();
  if (auto* object = dynamic_cast<FObjectType*>(type)) {
    hr = ovobj::ovWriteLine(stream, "\n");
    if (FAILED(hr)) return hr;
    if (HasNestedTypes(object)) {
      FORMATETC nested = *format;
      STGMEDIUM medium{};
      medium.tymed = TYMED_ISTREAM;
      medium.pstm = stream;
      // The declarations of the nested types come before their bodies, in two passes over the same
      // stream.
      for (DWORD aspect : {kAspectNestedDeclarations, kAspectNestedBodies}) {
        nested.dwAspect = aspect;
        hr = object->OwnPalette()->GetTextHere(&nested, &medium);
        if (FAILED(hr)) return hr;
      }
    }
    // An object type ends here even without a folder, so it never gets a default value line.
    return folder ? PropertyPersistence::SaveAsText(folder, stream) : S_OK;
  }
  if (folder) return PropertyPersistence::SaveAsText(folder, stream);
  std::string text;
  if (type->defaultValue_) {
    OvStackItem item{type->typeDesc_, type->defaultValue_, -1, 0, type->docId_};
    type->ValueToString(type->ownStackReady_ ? &type->ownStack_ : nullptr, &item, &text, type->DefaultValueTextFlag());
  }
  // ReadBody takes a single line, so a break inside the value would leave its tail to be read as
  // some other line.
  if (text.find_first_of("\r\n") != std::string::npos) {
    ReportMessage(type, "The default value of type %s holds a line break and cannot be one line of text\n",
                  type->GetTypeName());
    return E_FAIL;
  }
  return ovobj::ovWriteLine(stream, ("Default Value = " + text + "\n").c_str());
}

HRESULT TypePersistence::SetData(FTypeBase* type, FORMATETC* format, STGMEDIUM* medium, BOOL release) {
  if (!format || !medium) return E_INVALIDARG;
  if (format->cfFormat != CF_TEXT) return DV_E_FORMATETC;
  if (format->lindex != -1) return DV_E_LINDEX;
  if (format->tymed != TYMED_ISTREAM) return DV_E_TYMED;
  if (medium->tymed != TYMED_ISTREAM || !medium->pstm) return E_INVALIDARG;
  HRESULT hr = S_OK;
  if (format->dwAspect & DVASPECT_CONTENT) hr = ReadBody(type, format, medium->pstm);
  // On failure the medium remains the caller's to release, even when `release` was asked for.
  if (release && SUCCEEDED(hr)) ReleaseStgMedium(medium);
  return hr;
}

HRESULT TypePersistence::ReadBody(FTypeBase* type, FORMATETC* format, IStream* stream) {
  HRESULT hr = type->LoadAsText(stream);
  if (FAILED(hr)) return hr;
  PropertyFolder* folder = type->Folder();
  if (auto* object = dynamic_cast<FObjectType*>(type)) {
    if (object->OwnPalette()) {
      com::ComPtr<IDataObject> data;
      hr = object->OwnPalette()->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(data.GetAddressOf()));
      if (FAILED(hr) || !data) {
        const char* texts[] = {"FObjectType :: SetData failed\n",
                               "QueryInterface for IID_IDataObject on the type palette failed\n"};
        ovobj::ovReportErrorToEventLog(0, 2, texts);
        return FAILED(hr) ? hr : E_NOINTERFACE;
      }
      FORMATETC nested = *format;
      nested.dwAspect = kAspectNestedBodies;
      STGMEDIUM medium{};
      medium.tymed = TYMED_ISTREAM;
      medium.pstm = stream;
      // FALSE keeps ownership of the stream here: the properties are still to be read from it, and
      // it belongs to the caller's medium.
      hr = data->SetData(&nested, &medium, FALSE);
      if (FAILED(hr)) return hr;
    }
    return folder ? PropertyPersistence::LoadAsText(folder, stream) : S_OK;
  }
  if (folder) return PropertyPersistence::LoadAsText(folder, stream);
  ULARGE_INTEGER start{};
  // Remembered because the line read next may belong to whoever called, and reading it moves the
  // stream.
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &start);
  std::string line;
  ovobj::ovReadLineNoBlanks(stream, &line);
  if (!StartsWithKeyword(line, "Default Value", false)) {
    // Not this body's line: the caller reads it.
    stream->Seek(LARGE_INTEGER{static_cast<LONGLONG>(start.QuadPart)}, STREAM_SEEK_SET, nullptr);
    return S_OK;
  }
  const std::string text = DefaultValueText(line);
  if (text.empty()) return S_OK;
  OvStackItem item{type->typeDesc_, type->defaultValue_, -1, 0, type->docId_};
  hr = type->StringToValue(type->ownStackReady_ ? &type->ownStack_ : nullptr, &item, text.c_str(), FALSE,
                           type->DefaultValueTextFlag());
  // The default is replaced only after a successful conversion.
  if (SUCCEEDED(hr)) type->defaultValue_ = item.data;
  return hr;
}

}  // namespace qm::objdb::engine
