// For tests: damages a document file in place through the storage interfaces, by handing the bytes of
// its root descriptor stream ("Root" in the storage "Root") to an edit and writing back what it leaves.
// The compound file itself stays sound, so only the document's own reader can notice.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/com/com.h"
#include "platform/storage/storage.h"

namespace qm::objdb::tools::testing {

inline void EditRootStream(const std::string& path, const std::function<void(std::string*)>& edit) {
  ComPtr<IStorage> file, type;
  EXPECT_EQ(
      StgOpenStorage(Utf8ToUtf16(path).c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &file),
      S_OK);
  EXPECT_EQ(file->OpenStorage(u"Root", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &type), S_OK);
  ComPtr<IStream> stream;
  EXPECT_EQ(type->OpenStream(u"Root", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &stream), S_OK);
  std::string bytes(1 << 20, '\0');
  ULONG got = 0;
  stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got);
  bytes.resize(got);
  edit(&bytes);
  stream->SetSize(ULARGE_INTEGER{0});
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
  stream.Reset();
  type->Commit(0);
  type.Reset();
  file->Commit(0);
}

}  // namespace qm::objdb::tools::testing
