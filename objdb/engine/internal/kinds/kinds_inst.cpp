// The light instance objects of the built-in kinds (see kinds_inst.h).
#include "objdb/engine/internal/kinds/kinds_inst.h"

#include "objdb/engine/internal/kinds/kinds_more.h"
#include "objdb/engine/internal/kinds/kinds_string.h"
#include "objdb/engine/internal/persist/type_persist.h"
#include "objdb/engine/internal/types/format_enum.h"
#include "objdb/engine/messages.h"
#include "objdb/helpers/ovobj.h"
#include "platform/storage/storage.h"

#include <cstring>

namespace qm::objdb::engine {

namespace {

// Lets one value of a property be read and written as text through IDataObject. The base object
// copies the caller's stack and item when it is made, checks the requested format, and then hands
// a stream to the kind's own SaveAsText or LoadAsText. A value read through the property must be
// given back afterwards, so FetchValue and GiveBackValue are used as a pair. The long string adds
// a raw text format to the text lines, and the resource string carries a single id line.
constexpr DWORD kAspectAll = 0x1000;

// The order of the tests decides which error a caller sees when several fields are wrong. Aspect
// and medium are bit masks, so one matching bit is enough: a tymed of 5 (global memory 1 plus
// stream 4) passes.
HRESULT CheckFormat(const FORMATETC* format) {
  if (!(format->dwAspect & (DVASPECT_CONTENT | kAspectAll))) return DV_E_DVASPECT;
  if (format->cfFormat != CF_TEXT) return DV_E_FORMATETC;
  if (format->lindex != -1) return DV_E_LINDEX;
  if (!(format->tymed & TYMED_ISTREAM)) return DV_E_TYMED;
  return S_OK;
}

}  // namespace

// Takes a reference on the type and on the item's property, but copies only the item's data word,
// not the block behind it. If there is no stack, or copying it fails, haveStack_ stays false and
// Stack() answers null.
FSimpleInst::FSimpleInst(IFType* type, OvStack* stack, OvStackItem* item) : type_(type) {
  if (type_) type_->AddRef();
  haveStack_ = stack && SUCCEEDED(ovobj::ovCopyStack(stack, &stack_));
  if (item) item_ = *item;
  if (item_.object) item_.object->AddRef();
}

// The type is released last because an owned value is freed through it.
FSimpleInst::~FSimpleInst() {
  if (item_.object) item_.object->Release();
  if (haveStack_) ovobj::ovClearStack(&stack_);
  if (ownsValue_ && type_) {
    OvStackItem value{nullptr, item_.data, -1, 0, 0};
    type_->FreeValue(nullptr, &value);
  }
  if (type_) type_->Release();
}

// Accepts the value once, and only when it is the very block in item_.data, of the same type, with
// no property behind it and value number 0. S_OK moves ownership here and the destructor frees the
// block; S_FALSE leaves it with the caller.
HRESULT FSimpleInst::TakeValue(IFType* type, OvValue value) {
  if (ownsValue_ || !value || type != type_ || value != item_.data || item_.object || item_.valueNo) return S_FALSE;
  ownsValue_ = true;
  return S_OK;
}

HRESULT FSimpleInst::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
    *out = static_cast<IDispatch*>(this);
  } else if (IsEqualIID(iid, IID_IDataObject)) {
    // Each face is made on first request and kept, so later queries get the same pointer. The
    // reference is counted on this object whichever pointer is handed out.
    if (!dataFace_) dataFace_ = std::make_unique<DataFaceOf<FSimpleInst>>(this);
    *out = static_cast<IDataObject*>(dataFace_.get());
  } else if (IsEqualIID(iid, IID_IFValueOwner)) {
    if (!ownerFace_) ownerFace_ = std::make_unique<ValueOwnerFaceOf<FSimpleInst>>(this);
    *out = static_cast<IFValueOwner*>(ownerFace_.get());
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG FSimpleInst::AddRef() {
  return ++refCount_;
}

ULONG FSimpleInst::Release() {
  // The count is kept in a local because refCount_ is gone once the object is deleted.
  const ULONG left = --refCount_;
  if (left == 0) delete this;
  return left;
}

HRESULT FSimpleInst::GetTypeInfoCount(UINT* count) {
  if (count) *count = 0;
  return S_OK;
}

HRESULT FSimpleInst::GetTypeInfo(UINT, LCID, ITypeInfo** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

HRESULT FSimpleInst::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
  return E_NOTIMPL;
}

HRESULT FSimpleInst::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

// Starts from the item's own data and asks the property when there is both a property and a stack.
// A successful fetch counts even if it yields 0; without one, a zero value is E_FAIL.
HRESULT FSimpleInst::FetchValue(OvValue* out, bool* fetched) {
  *out = item_.data;
  *fetched = false;
  if (item_.object && haveStack_ && SUCCEEDED(item_.object->GetValue(&stack_, out, item_.element, item_.valueNo)))
    *fetched = true;
  return *out || *fetched ? S_OK : E_FAIL;
}

// Takes the flag FetchValue set. It is true only when there was a property and a stack, so
// item_.object needs no check of its own.
void FSimpleInst::GiveBackValue(OvValue value, bool fetched) {
  if (fetched) item_.object->ReleaseValue(&stack_, value);
}

const char* FSimpleInst::PropertyName() const {
  const char* name = item_.object ? item_.object->GetName() : nullptr;
  return name ? name : "";
}

HRESULT FSimpleInst::GetData(FORMATETC* format, STGMEDIUM* medium) {
  if (!format || !medium) return E_INVALIDARG;
  const HRESULT hr = CheckFormat(format);
  if (FAILED(hr)) return hr;
  IStream* stream = nullptr;
  // TRUE makes the stream free its memory on its last release, so the receiver only has to release
  // the medium.
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) || !stream) return E_UNEXPECTED;
  STGMEDIUM made{};
  made.tymed = TYMED_ISTREAM;
  made.pstm = stream;
  const HRESULT written = GetDataHere(format, &made);
  if (FAILED(written)) {
    stream->Release();
    return written;
  }
  // Writing left the position at the end; without this the receiver would read nothing.
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  *medium = made;
  return S_OK;
}

HRESULT FSimpleInst::GetDataHere(FORMATETC* format, STGMEDIUM* medium) {
  if (!format || !medium) return E_INVALIDARG;
  const HRESULT hr = CheckFormat(format);
  if (FAILED(hr)) return hr;
  // Here the stream is the caller's, so the text goes in at its current position and is not
  // rewound.
  if (medium->tymed != TYMED_ISTREAM || !medium->pstm) return E_INVALIDARG;
  return SaveAsText(medium->pstm);
}

HRESULT FSimpleInst::QueryGetData(FORMATETC* format) {
  return format ? CheckFormat(format) : E_INVALIDARG;
}

HRESULT FSimpleInst::GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) {
  return TypePersistence::GetCanonicalFormatEtc(in, out);
}

HRESULT FSimpleInst::SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) {
  if (!format || !medium) return E_INVALIDARG;
  const HRESULT hr = CheckFormat(format);
  if (FAILED(hr)) return hr;
  if (medium->tymed != TYMED_ISTREAM || !medium->pstm) return E_INVALIDARG;
  const HRESULT read = LoadAsText(medium->pstm);
  // The medium is released even when reading failed. The rejections above return before this point
  // and leave it with the caller.
  if (release) ReleaseStgMedium(medium);
  return read;
}

HRESULT FSimpleInst::EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) {
  return TypePersistence::EnumFormatEtc(direction, out);
}

// ---- Long string ------------------------------------------------------------------------------------

CLIPFORMAT NonEmbeddedTextFormat() {
  // Registering a name that is already known returns its existing number, so one call per process
  // is enough.
  static const auto format = static_cast<CLIPFORMAT>(RegisterClipboardFormatA("Non-embedded Text"));
  return format;
}

namespace {

// The long string's formats: the text lines (CF_TEXT) or the raw text, on a stream.
HRESULT CheckLongStringFormat(const FORMATETC* format) {
  if (!(format->dwAspect & (DVASPECT_CONTENT | kAspectAll))) return DV_E_DVASPECT;
  if (format->cfFormat != CF_TEXT && format->cfFormat != NonEmbeddedTextFormat()) return DV_E_FORMATETC;
  if (format->lindex != -1) return DV_E_LINDEX;
  if (!(format->tymed & TYMED_ISTREAM)) return DV_E_TYMED;
  return S_OK;
}

}  // namespace

HRESULT FLongStringInst::ValueText(std::string* text) {
  text->clear();
  OvValue value = 0;
  bool fetched = false;
  // A long string that has no value yet is the empty text.
  if (FAILED(FetchValue(&value, &fetched))) return S_OK;
  OvStackItem at{item_.object, value, -1, 0, item_.docId};
  // The result is held back so that the value is returned to the property whether or not the
  // conversion worked.
  const HRESULT hr = type_->ValueToString(Stack(), &at, text, 0);
  GiveBackValue(value, fetched);
  return hr;
}

HRESULT FLongStringInst::StoreText(const std::string& text) {
  OvValue value = 0;
  bool fetched = false;
  // Unlike ValueText, which reads a missing value as empty text, storing needs a value to write to
  // and fails without one.
  if (FAILED(FetchValue(&value, &fetched))) return E_FAIL;
  OvStackItem at{item_.object, value, -1, 0, item_.docId};
  const HRESULT hr = type_->StringToValue(Stack(), &at, text.c_str(), FALSE, 0);
  GiveBackValue(value, fetched);
  return hr;
}

HRESULT FLongStringInst::SaveAsText(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  std::string text;
  const HRESULT hr = ValueText(&text);
  if (FAILED(hr)) return hr;
  return SaveLongStringText(stream, text);
}

HRESULT FLongStringInst::LoadAsText(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  std::string text, error;
  // A failed read returns before StoreText, so the value keeps its former text.
  if (FAILED(LoadLongStringText(stream, &text, &error))) {
    const std::string head = std::string("LongString :: LoadAsText failed for ") + PropertyName() + "\n";
    ReportText(type_, error.c_str());
    const char* texts[] = {error.c_str(), head.c_str()};
    ovobj::ovReportErrorToEventLog(3, 2, texts);
    return E_FAIL;
  }
  return StoreText(text);
}

HRESULT FLongStringInst::GetDataHere(FORMATETC* format, STGMEDIUM* medium) {
  if (!format || !medium) return E_INVALIDARG;
  const HRESULT hr = CheckLongStringFormat(format);
  if (FAILED(hr)) return hr;
  if (medium->tymed != TYMED_ISTREAM || !medium->pstm) return E_INVALIDARG;
  if (format->cfFormat == CF_TEXT) return SaveAsText(medium->pstm);
  std::string text;
  const HRESULT got = ValueText(&text);
  if (FAILED(got)) return got;
  ULONG written = 0;
  const HRESULT wrote = medium->pstm->Write(text.data(), static_cast<ULONG>(text.size()), &written);
  if (FAILED(wrote)) return wrote;
  // A stream may accept fewer bytes without failing, so a short write is turned into an error
  // here.
  return written == text.size() ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT FLongStringInst::QueryGetData(FORMATETC* format) {
  return format ? CheckLongStringFormat(format) : E_INVALIDARG;
}

HRESULT FLongStringInst::SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) {
  if (!format || !medium) return E_INVALIDARG;
  const HRESULT hr = CheckLongStringFormat(format);
  if (FAILED(hr)) return hr;
  if (medium->tymed != TYMED_ISTREAM || !medium->pstm) return E_INVALIDARG;
  HRESULT read = S_OK;
  if (format->cfFormat == CF_TEXT) {
    read = LoadAsText(medium->pstm);
  } else {
    // The raw text is all the rest of the stream.
    std::string text;
    char chunk[4096];
    // A read may return less than a full chunk, so only zero bytes or a failure ends the loop. For
    // instance, 10000 bytes can arrive as 4096, 4096 and 1808, followed by 0.
    for (;;) {
      ULONG got = 0;
      read = medium->pstm->Read(chunk, sizeof chunk, &got);
      if (FAILED(read) || got == 0) break;
      text.append(chunk, got);
    }
    // Text gathered before a failed read is dropped and not stored in part.
    if (SUCCEEDED(read)) read = StoreText(text);
  }
  if (release) ReleaseStgMedium(medium);
  return read;
}

HRESULT FLongStringInst::EnumFormatEtc(DWORD, IEnumFORMATETC** out) {
  const FORMATETC format{NonEmbeddedTextFormat(), nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
  return CreateFormatEnumerator(1, &format, out);
}

// ---- Resource ----------------------------------------------------------------------------------------

HRESULT FResourceInst::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

HRESULT FResourceInst::SaveAsText(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  OvValue value = 0;
  bool fetched = false;
  if (FAILED(FetchValue(&value, &fetched))) return E_FAIL;
  DWORD id = 0;
  // The value word is the address of the 4-byte id. It is copied out before the value goes back to
  // the property.
  std::memcpy(&id, reinterpret_cast<const void*>(value), 4);
  GiveBackValue(value, fetched);
  return ovobj::ovWriteLine(stream, ResourceIdLine(id).c_str());
}

// Writes through the property, not into item_.data, so without a property or a stack the id is
// read and dropped. The answer is S_OK in that case too.
HRESULT FResourceInst::LoadAsText(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  std::string line;
  ovobj::ovReadLineNoBlanks(stream, &line);
  DWORD id = ParseResourceIdLine(line);
  // An unreadable or zero id leaves the value as it is.
  if (id && item_.object && Stack())
    item_.object->SetValue(Stack(), reinterpret_cast<OvValue>(&id), item_.element, item_.valueNo, TRUE);
  return S_OK;
}

}  // namespace qm::objdb::engine
