// The file-name prompt and the export of a data format to a text file.
#include "objdb/views/models/file_prompt.h"

#include "platform/storage/storage.h"
#include "platform/ui/ui_services.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstring>

namespace qm::objdb::views {

namespace {

constexpr DWORD kOfnOwnFlags = ui::kOfnHideReadOnly | ui::kOfnOverwritePrompt;

// An id other than kIdsSaveFile gets "Open", so the prompt has a title for whatever id comes in.
std::string TitleOf(UINT titleId) {
  return titleId == kIdsSaveFile ? "Save As" : "Open";
}

void ReportSaveFailure(const std::string& path, int error) {
  ui::MessageBoxRequest request;
  request.title = "Save To File";
  request.text = "Could not write the file " + path + ": " + std::strerror(error) + ".";
  request.icon = ui::Icon::Error;
  ui::GetUiServices().MessageBox(request);
}

}  // namespace

BOOL PromptFileName(std::string* fileName, UINT titleId, DWORD extraFlags, BOOL open) {
  if (!fileName) return 0;
  ui::FilePrompt prompt;
  prompt.title = TitleOf(titleId);
  prompt.initialName = *fileName;
  prompt.filters = {{"Common Files (*.dtl;*.dtx)", "*.dtl;*.dtx"},
                    {"Binary Files (*.dtl)", "*.dtl"},
                    {"Text Files (*.dtx)", "*.dtx"},
                    {"All Files (*.*)", "*.*"}};
  // The text export's own extension, so that its file is not taken for a library.
  prompt.defaultExtension = *fileName == "*.txt" ? "txt" : "dtl";
  prompt.flags = kOfnOwnFlags | extraFlags;
  ui::UiServices& services = ui::GetUiServices();
  // `open` alone decides which prompt runs; the title id only sets the words above it, so a caller
  // must pass the two in agreement.
  auto chosen = open ? services.PromptOpenFile(prompt) : services.PromptSaveFile(prompt);
  if (!chosen) return 0;
  *fileName = *chosen;
  return 1;
}

HGLOBAL GetFormatText(IUnknown* object, const char*, CLIPFORMAT format) {
  if (!object) return nullptr;
  IDataObject* data = nullptr;
  if (FAILED(object->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(&data))) || !data) return nullptr;
  IStream* stream = nullptr;
  // FALSE keeps the memory block alive when the stream is released; that is what allows the block
  // to be handed to the caller below.
  if (FAILED(CreateStreamOnHGlobal(nullptr, FALSE, &stream)) || !stream) {
    data->Release();
    return nullptr;
  }
  FORMATETC formatEtc{format, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
  STGMEDIUM medium{};
  medium.tymed = TYMED_ISTREAM;
  medium.pstm = stream;
  medium.pUnkForRelease = nullptr;
  // What the object writes, if anything, is the text; its answer does not matter.
  (void)data->GetDataHere(&formatEtc, &medium);
  data->Release();
  // The NUL goes in at the stream's current position, after whatever the object wrote. An object
  // that writes nothing thus gives an empty string.
  const char nul = 0;
  (void)stream->Write(&nul, 1, nullptr);
  HGLOBAL block = nullptr;
  if (FAILED(GetHGlobalFromStream(stream, &block))) block = nullptr;
  stream->Release();
  return block;
}

BOOL SaveTextToFile(HGLOBAL block) {
  std::string path = "*.txt";
  if (!PromptFileName(&path, kIdsSaveFile, kPromptSaveFlags, FALSE)) return 1;
  const SIZE_T size = block ? GlobalSize(block) : 0;
  const char* text = size ? static_cast<const char*>(GlobalLock(block)) : nullptr;
  // The search for the NUL is bounded by the block's size, since a block need not hold one. A
  // 16-byte block starting "abc" and a NUL gives 3.
  const std::size_t length = text ? strnlen(text, size) : 0;
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file) {
    // errno is saved before the unlock and the message, since either call may change it.
    const int error = errno;
    if (text) GlobalUnlock(block);
    ReportSaveFailure(path, error);
    return 0;
  }
  // An empty text counts as written without calling fwrite, because `text` may be null here.
  const bool written = length == 0 || std::fwrite(text, 1, length, file) == length;
  int error = written ? 0 : errno;
  // Buffered text may reach the disk only at the close, so a full disk can show up here first. An
  // earlier write error is kept, and EIO stands in where errno stayed 0.
  if (std::fclose(file) != 0 && written) error = errno ? errno : EIO;
  if (text) GlobalUnlock(block);
  if (!written || error) {
    ReportSaveFailure(path, error ? error : EIO);
    return 0;
  }
  return 1;
}

}  // namespace qm::objdb::views
