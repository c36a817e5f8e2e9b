// The document's resource library lists as the root keeps and saves them: one library per
// language and numbered common libraries. Libraries are never loaded here; the lists are only
// carried through both file forms unchanged.
#pragma once

#include "objdb/engine/stream_reader.h"
#include "objdb/helpers/ovobj.h"
#include "platform/com/bstr.h"
#include "platform/com/storage.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace qm::objdb::engine {

class ResourceDllList {
 public:
  struct Common {
    std::u16string name;  // at most 127 characters
    WORD id = 0;
  };

  std::map<WORD, std::string>& Locales() { return locales_; }
  std::vector<Common>& Commons() { return commons_; }
  DWORD NextCommonId() const { return nextCommonId_; }

  // Loaded libraries are forgotten; the lists stay.
  void Clear() {}

  // The binary block of the root descriptor.
  HRESULT Save(IStream* stream) const {
    std::string out;
    PutDword(&out, nextCommonId_);
    const std::size_t count = locales_.size();
    if (count < 0xFFFF) {
      PutWord(&out, static_cast<WORD>(count));
    } else {
      PutWord(&out, 0xFFFF);
      PutDword(&out, static_cast<DWORD>(count));
    }
    for (const auto& [language, name] : locales_) {
      PutDword(&out, language);
      if (name.size() < 0xFF) {
        out += static_cast<char>(name.size());
      } else if (name.size() < 0xFFFE) {
        out += '\xFF';
        PutWord(&out, static_cast<WORD>(name.size()));
      } else {
        out += '\xFF';
        PutWord(&out, 0xFFFF);
        PutDword(&out, static_cast<DWORD>(name.size()));
      }
      out += name;
    }
    PutDword(&out, static_cast<DWORD>(commons_.size()));
    for (const Common& common : commons_) {
      char field[256] = {};
      for (std::size_t i = 0; i < common.name.size() && i < 127; ++i) {
        field[2 * i] = static_cast<char>(common.name[i] & 0xFF);
        field[2 * i + 1] = static_cast<char>(common.name[i] >> 8);
      }
      out.append(field, sizeof field);
      PutWord(&out, common.id);
    }
    ULONG written = 0;
    HRESULT hr = stream->Write(out.data(), static_cast<ULONG>(out.size()), &written);
    if (SUCCEEDED(hr) && written != out.size()) hr = STG_E_WRITEFAULT;
    return hr;
  }

  // Reads and checks the whole block before the lists change.
  HRESULT Load(IStream* stream) {
    StreamReader r(stream);
    DWORD next = 0, count = 0, commonCount = 0;
    WORD shortCount = 0;
    HRESULT hr = r.Dword(&next, "the next common resource library id");
    if (SUCCEEDED(hr)) hr = r.Word(&shortCount, "the locale resource library count");
    count = shortCount;
    if (SUCCEEDED(hr) && shortCount == 0xFFFF) hr = r.Dword(&count, "the locale resource library count");
    if (SUCCEEDED(hr) && !r.Holds(count, 5))
      hr = r.Fail(STG_E_READFAULT, "The locale resource library count %u is more than the stream holds\n",
                  static_cast<unsigned>(count));
    std::map<WORD, std::string> locales;
    for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) {
      DWORD language = 0, length = 0;
      BYTE shortLength = 0;
      hr = r.Dword(&language, "a locale resource library's language");
      if (SUCCEEDED(hr)) hr = r.Bytes(&shortLength, 1, "a locale resource library's name");
      length = shortLength;
      if (SUCCEEDED(hr) && shortLength == 0xFF) {
        WORD mid = 0;
        hr = r.Word(&mid, "a locale resource library's name");
        length = mid;
        if (SUCCEEDED(hr) && mid == 0xFFFF) hr = r.Dword(&length, "a locale resource library's name");
      }
      std::string name;
      if (SUCCEEDED(hr) && !r.Holds(length, 1))
        hr = r.Fail(STG_E_READFAULT, "The stream ends inside a locale resource library's name\n");
      if (SUCCEEDED(hr)) {
        name.resize(length);
        if (length) hr = r.Bytes(name.data(), length, "a locale resource library's name");
      }
      if (SUCCEEDED(hr)) locales[static_cast<WORD>(language)] = name;
    }
    if (SUCCEEDED(hr)) hr = r.Dword(&commonCount, "the common resource library count");
    if (SUCCEEDED(hr) && !r.Holds(commonCount, 258))
      hr = r.Fail(STG_E_READFAULT, "The common resource library count %u is more than the stream holds\n",
                  static_cast<unsigned>(commonCount));
    std::vector<Common> commons;
    for (DWORD i = 0; SUCCEEDED(hr) && i < commonCount; ++i) {
      unsigned char field[256];
      WORD id = 0;
      hr = r.Bytes(field, sizeof field, "a common resource library's name");
      if (SUCCEEDED(hr)) hr = r.Word(&id, "a common resource library's id");
      if (FAILED(hr)) break;
      Common common;
      for (std::size_t k = 0; k + 1 < sizeof field; k += 2) {
        const char16_t c = static_cast<char16_t>(field[k] | (field[k + 1] << 8));
        if (!c) break;
        common.name += c;
      }
      common.id = id;
      commons.push_back(std::move(common));
    }
    if (FAILED(hr)) return hr;
    nextCommonId_ = next;
    locales_ = std::move(locales);
    commons_ = std::move(commons);
    return S_OK;
  }

  // The two text blocks of the root's own text.
  HRESULT SaveAsText(IStream* stream) const {
    HRESULT hr = ovobj::ovWriteLine(stream, "\n");
    if (SUCCEEDED(hr)) hr = ovobj::ovWriteLine(stream, "Begin Locale Resource Dlls\n");
    for (const auto& [language, name] : locales_) {
      if (FAILED(hr)) break;
      hr = ovobj::ovWriteLine(stream, (name + ", " + std::to_string(language) + "\n").c_str());
    }
    if (SUCCEEDED(hr)) hr = ovobj::ovWriteLine(stream, "End Locale Resource Dlls\n");
    if (SUCCEEDED(hr)) hr = ovobj::ovWriteLine(stream, "\n");
    if (SUCCEEDED(hr)) hr = ovobj::ovWriteLine(stream, "Begin Common Resource Dlls\n");
    if (SUCCEEDED(hr))
      hr = ovobj::ovWriteLine(
          stream, ("Next Common Resource Dll Id: " + std::to_string(static_cast<int>(nextCommonId_)) + "\n").c_str());
    for (const Common& common : commons_) {
      if (FAILED(hr)) break;
      hr = ovobj::ovWriteLine(stream, (Utf16ToUtf8(common.name) + ", " + std::to_string(common.id) + "\n").c_str());
    }
    if (SUCCEEDED(hr)) hr = ovobj::ovWriteLine(stream, "End Common Resource Dlls\n");
    return hr;
  }

  HRESULT LoadAsText(IStream* stream) {
    ULONGLONG mark = Position(stream);
    std::string line = NextLine(stream);
    if (!Begins(line, "Begin Locale Resource Dlls")) {
      Seek(stream, mark);
      return S_OK;
    }
    line = NextLine(stream);
    if (Begins(line, "Current Locale: ")) {
      NextLine(stream);
      line = NextLine(stream);
    }
    locales_.clear();
    while (!line.empty() && !Begins(line, "End Locale Resource Dlls")) {
      std::string name;
      int number = 0;
      Split(line, &name, &number);
      locales_[static_cast<WORD>(number)] = name;
      line = NextLine(stream);
    }
    mark = Position(stream);
    line = NextLine(stream);
    if (!Begins(line, "Begin Common Resource Dlls")) {
      Seek(stream, mark);
      return S_OK;
    }
    line = NextLine(stream);
    const char* label = "Next Common Resource Dll Id: ";
    if (line.compare(0, std::strlen(label), label) == 0)
      nextCommonId_ = static_cast<DWORD>(std::atoi(line.c_str() + std::strlen(label)));
    line = NextLine(stream);
    commons_.clear();
    while (!line.empty() && !Begins(line, "End Common Resource Dlls")) {
      Common common;
      std::string name;
      int number = 0;
      Split(line, &name, &number);
      common.name = Utf8ToUtf16(name);
      common.id = static_cast<WORD>(number);
      commons_.push_back(std::move(common));
      line = NextLine(stream);
    }
    return S_OK;
  }

 private:
  static void PutWord(std::string* out, WORD v) {
    out->push_back(static_cast<char>(v & 0xFF));
    out->push_back(static_cast<char>(v >> 8));
  }
  static void PutDword(std::string* out, DWORD v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  static ULONGLONG Position(IStream* stream) {
    ULARGE_INTEGER here{};
    stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &here);
    return here.QuadPart;
  }
  static void Seek(IStream* stream, ULONGLONG position) {
    stream->Seek(LARGE_INTEGER{static_cast<LONGLONG>(position)}, STREAM_SEEK_SET, nullptr);
  }
  static std::string NextLine(IStream* stream) {
    std::string line;
    ovobj::ovReadLineNoBlanks(stream, &line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
  }
  static bool Begins(const std::string& line, const char* head) {
    const std::size_t n = std::strlen(head);
    if (line.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
      const char a = line[i], b = head[i];
      if ((a >= 'A' && a <= 'Z' ? a + 32 : a) != (b >= 'A' && b <= 'Z' ? b + 32 : b)) return false;
    }
    return true;
  }
  // "name, number": the text before the first comma, the number two characters after it.
  static void Split(const std::string& line, std::string* name, int* number) {
    const std::size_t comma = line.find(',');
    *name = line.substr(0, comma);
    *number = comma != std::string::npos && comma + 2 <= line.size() ? std::atoi(line.c_str() + comma + 2) : 0;
  }

  std::map<WORD, std::string> locales_;
  std::vector<Common> commons_;
  DWORD nextCommonId_ = 1;
};

}  // namespace qm::objdb::engine
