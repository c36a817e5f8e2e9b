// libFuzzer target for whole documents read from text: whatever loads is read member by member
// through automation, writes its text, and that text loads into a new document that reads whole
// too. The corpus starts with documents the engine writes (the shipped ones among them).
#include "objdb/engine/internal/documents/root.h"
#include "objdb/tools/process_kinds.h"
#include "objdb/tools/tests/read_members.h"
#include "platform/storage/storage.h"
#include "platform/testing/temp_folder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace qm::objdb::engine;

bool Ready() {
  // The registry store lives in a temporary folder of its own, removed when the run ends.
  static const qm::testing::RegistryStore registry("document_fuzz_registry");
  static const bool ready = SUCCEEDED(qm::objdb::tools::RegisterProcessKinds());
  return ready;
}

qm::com::ComPtr<IStream> StreamOf(const void* data, std::size_t size) {
  qm::com::ComPtr<IStream> stream;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) std::abort();
  if (size) stream->Write(data, static_cast<ULONG>(size), nullptr);
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  return stream;
}

HRESULT ReadText(FRootObjectType* root, IStream* stream) {
  FORMATETC format{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
  STGMEDIUM medium{};
  medium.tymed = TYMED_ISTREAM;
  medium.pstm = stream;
  return root->SetData(&format, &medium, FALSE);
}

FRootObjectType* NewRoot(qm::com::ComPtr<qm::objdb::IFType>* holder) {
  if (FAILED(CreateRootObject(nullptr, qm::objdb::IID_IFType, reinterpret_cast<void**>(holder->GetAddressOf()))))
    std::abort();
  FRootObjectType* root = AsRoot(holder->Get());
  if (FAILED(root->InitDefaultValue(root->Null()))) std::abort();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!Ready()) std::abort();
  if (size > (1u << 18)) return 0;
  qm::com::ComPtr<qm::objdb::IFType> holder;
  FRootObjectType* root = NewRoot(&holder);
  auto in = StreamOf(data, size);
  if (SUCCEEDED(ReadText(root, in.Get()))) {
    qm::objdb::tools::testing::ReadEveryMember(root);
    auto out = StreamOf(nullptr, 0);
    FORMATETC format{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
    STGMEDIUM medium{};
    medium.tymed = TYMED_ISTREAM;
    medium.pstm = out.Get();
    if (SUCCEEDED(root->GetDataHere(&format, &medium))) {
      out->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
      qm::com::ComPtr<qm::objdb::IFType> againHolder;
      FRootObjectType* again = NewRoot(&againHolder);
      if (FAILED(ReadText(again, out.Get()))) std::abort();  // what was written reads back
      qm::objdb::tools::testing::ReadEveryMember(again);
      again->Close();
    }
  }
  root->Close();
  return 0;
}
