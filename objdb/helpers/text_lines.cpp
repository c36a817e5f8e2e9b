// .dtx text lines: writing with one tab of indentation per Begin/End nesting level, and reading
// lines back without what the writer added (indentation, the line end). The nesting level is kept
// per stream. Not here: what the lines say (each engine part reads and writes its own).
#include "objdb/helpers/ovobj.h"
#include "platform/base/thread_annotations.h"
#include "platform/com/runtime/storage.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace qm::ovobj {

namespace {

// Nesting levels of the streams being written, dropped when a text is back at level 0. A line
// written at the start of a stream begins a new text at level 0, so a stream object whose address
// is reused never inherits the level of a text that was abandoned halfway.
class TextDepths {
 public:
  int Get(IStream* stream, bool atStart) {
    qm::MutexLock lock(mutex_);
    if (atStart) depths_.erase(stream);
    auto it = depths_.find(stream);
    return it == depths_.end() ? 0 : it->second;
  }
  void Set(IStream* stream, int depth) {
    qm::MutexLock lock(mutex_);
    if (depth == 0)
      depths_.erase(stream);
    else
      depths_[stream] = depth;
  }
  void Forget(IStream* stream) {
    qm::MutexLock lock(mutex_);
    depths_.erase(stream);
  }

 private:
  qm::Mutex mutex_;
  std::unordered_map<IStream*, int> depths_ GUARDED_BY(mutex_);
};

TextDepths& Depths() {
  static TextDepths depths;
  return depths;
}

bool AtStreamStart(IStream* stream) {
  ULARGE_INTEGER position{};
  return SUCCEEDED(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &position)) && position.QuadPart == 0;
}

// The text whose line reads are watched on this thread (ovWatchTextReads), and where its last line
// read ended.
struct WatchedText {
  IStream* stream = nullptr;
  ULONGLONG lastLineEnd = 0;
};
thread_local WatchedText watched;

constexpr char kTabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";

// Reads one raw line into `line`, its LF included when there was one, without its indentation (tabs,
// and with `blanks` also blanks); false at the end of the stream. Seekable streams are read in
// blocks and the surplus given back; others byte by byte.
bool ReadRawLine(IStream* stream, std::string* line, bool blanks) {
  line->clear();
  ULARGE_INTEGER start{};
  const bool seekable = SUCCEEDED(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &start));
  char block[128];
  bool sawText = false;
  bool read = false;
  for (;;) {
    // Most lines are short: a first small read, then whole blocks for the rest of a long line.
    const ULONG want = !seekable ? 1 : read ? ULONG{sizeof block} : ULONG{48};
    ULONG got = 0;
    HRESULT hr = stream->Read(block, want, &got);
    if (FAILED(hr) || got == 0) return read;
    read = true;
    const char* end = static_cast<const char*>(std::memchr(block, '\n', got));
    const char* from = block;
    if (line->empty() && !sawText) {
      const char* stop = end ? end : block + got;
      while (from < stop && (*from == '\t' || (blanks && *from == ' '))) ++from;
      sawText = from < stop;
    }
    if (!end) {
      line->append(from, block + got - from);
      if (got < want) return true;  // the stream ended without a line end
      continue;
    }
    const ULONG used = static_cast<ULONG>(end - block) + 1;
    line->append(from, block + used - from);
    if (used < got) {
      LARGE_INTEGER back{-static_cast<LONGLONG>(got - used)};
      if (FAILED(stream->Seek(back, STREAM_SEEK_CUR, nullptr))) {
        line->append(block + used, got - used);  // cannot give it back: keep it rather than lose it
      }
    }
    return true;
  }
}

// Drops the line end a writer adds: LF or CR LF.
void DropLineEnd(std::string* line) {
  if (!line->empty() && line->back() == '\n') line->pop_back();
  if (!line->empty() && line->back() == '\r') line->pop_back();
}

bool IsAssertLine(const std::string& line) {
  constexpr std::string_view kAssert = "ASSERT";
  if (line.empty() || line[0] != 'A' || !std::string_view(line).starts_with(kAssert)) return false;
  return line.size() == kAssert.size() || line[kAssert.size()] == ' ' || line[kAssert.size()] == '\t';
}

}  // namespace

HRESULT ovWriteLine(IStream* stream, const char* line) {
  if (!stream || !line) return E_INVALIDARG;
  std::string_view text = line;
  int depth = Depths().Get(stream, AtStreamStart(stream));
  if (text.starts_with("End")) --depth;
  // Indentation failures are not reported; the line's own write is.
  for (int left = depth; left > 0;) {
    const int n = left < 16 ? left : 16;
    (void)stream->Write(kTabs, static_cast<ULONG>(n), nullptr);
    left -= n;
  }
  if (text.starts_with("Begin")) ++depth;
  Depths().Set(stream, depth);
  HRESULT hr;
  if (text.ends_with("\n") && !text.ends_with("\r\n")) {
    // Files are written with CR LF.
    hr = stream->Write(text.data(), static_cast<ULONG>(text.size() - 1), nullptr);
    if (SUCCEEDED(hr)) hr = stream->Write("\r\n", 2, nullptr);
  } else {
    hr = stream->Write(text.data(), static_cast<ULONG>(text.size()), nullptr);
  }
  return hr;
}

void ovResetTextDepth(IStream* stream) {
  Depths().Forget(stream);
}

IStream* ovWatchTextReads(IStream* stream) {
  IStream* before = watched.stream;
  watched = WatchedText{stream, 0};
  return before;
}

void ovNoteTextLineRead(IStream* stream) {
  if (!stream || stream != watched.stream) return;
  ULARGE_INTEGER here{};
  if (SUCCEEDED(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &here))) watched.lastLineEnd = here.QuadPart;
}

ULONGLONG ovLastTextLineEnd() {
  return watched.lastLineEnd;
}

void ovReadLine(IStream* stream, std::string* line) {
  if (!line) return;
  line->clear();
  if (!stream || !ReadRawLine(stream, line, false)) return;
  ovNoteTextLineRead(stream);
  const bool hadLineEnd = !line->empty() && line->back() == '\n';
  DropLineEnd(line);
  if (hadLineEnd) line->push_back('\n');
  if (line->empty()) line->push_back('\n');  // an indentation-only last line still is a line
}

void ovReadLineNoBlanks(IStream* stream, std::string* line) {
  if (!line) return;
  line->clear();
  if (!stream) return;
  while (ReadRawLine(stream, line, true)) {
    DropLineEnd(line);
    if (!line->empty() && !IsAssertLine(*line)) {
      ovNoteTextLineRead(stream);
      return;
    }
  }
  line->clear();
}

}  // namespace qm::ovobj
