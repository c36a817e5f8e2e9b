// For tests: damages a document file in place through the storage interfaces, by handing the bytes of
// one of its streams (the root descriptor's, "Root" in the storage "Root", or another) to an edit and
// writing back what it leaves. The compound file itself stays sound, so only the document's own
// reader can notice.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/com/com.h"
#include "platform/storage/storage.h"

namespace qm::objdb::tools::testing {

// The name of the first top-level storage of the file whose name begins with `prefix` ("" when none).
inline std::u16string StorageBeginningWith(const std::string& path, const std::u16string& prefix) {
  com::ComPtr<IStorage> file;
  EXPECT_EQ(
      StgOpenStorage(com::Utf8ToUtf16(path).c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &file),
      S_OK);
  com::ComPtr<IEnumSTATSTG> elements;
  if (!file || FAILED(file->EnumElements(0, nullptr, 0, &elements))) return {};
  std::u16string name;
  STATSTG stat{};
  while (name.empty() && elements->Next(1, &stat, nullptr) == S_OK) {
    const std::u16string element = stat.pwcsName ? stat.pwcsName : u"";
    CoTaskMemFree(stat.pwcsName);
    if (stat.type == STGTY_STORAGE && element.rfind(prefix, 0) == 0) name = element;
  }
  return name;
}

// Rewrites the stream `stream` of the top-level storage `storage` with what `edit` leaves of its bytes.
inline void EditStream(const std::string& path, const std::u16string& storage, const char16_t* stream,
                       const std::function<void(std::string*)>& edit) {
  com::ComPtr<IStorage> file, sub;
  ASSERT_EQ(
      StgOpenStorage(com::Utf8ToUtf16(path).c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &file),
      S_OK);
  ASSERT_EQ(file->OpenStorage(storage.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &sub), S_OK);
  com::ComPtr<IStream> data;
  ASSERT_EQ(sub->OpenStream(stream, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &data), S_OK);
  std::string bytes(1 << 20, '\0');
  ULONG got = 0;
  ASSERT_TRUE(SUCCEEDED(data->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got)));
  ASSERT_LT(got, bytes.size()) << "the stream was not read whole";
  bytes.resize(got);
  edit(&bytes);
  ASSERT_EQ(data->SetSize(ULARGE_INTEGER{0}), S_OK);
  ASSERT_EQ(data->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(data->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), S_OK);
  data.Reset();
  ASSERT_EQ(sub->Commit(0), S_OK);
  sub.Reset();
  ASSERT_EQ(file->Commit(0), S_OK);
}

inline void EditRootStream(const std::string& path, const std::function<void(std::string*)>& edit) {
  EditStream(path, u"Root", u"Root", edit);
}

}  // namespace qm::objdb::tools::testing
