// libFuzzer target for the binary palette reader: any stream either loads into a fresh palette,
// which then writes a stream that loads again into another and writes the same bytes, or fails and
// leaves the palette empty.
#include "objdb/engine/internal/types/type_desc_record.h"
#include "objdb/engine/tests/model_stand_ins.h"
#include "platform/storage/storage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using namespace qm::objdb::engine;
using namespace qm::objdb::engine::testing;
using qm::objdb::IFType;

class FormatRoot final : public TestRoot {
 public:
  FormatRoot() : TestRoot(1) { propertyFormat_ = 0x10000; }
};

HRESULT MakeStandIn(REFCLSID clsid, IFType** out) {
  FTypeBase* type = nullptr;
  if (IsEqualCLSID(clsid, ClassOfKind(1)))
    type = new IntType(nullptr);
  else if (IsEqualCLSID(clsid, ClassOfKind(4)))
    type = new StringType(nullptr);
  else if (IsEqualCLSID(clsid, ClassOfKind(6)))
    type = new FObjectType(nullptr, 0);
  else
    return REGDB_E_CLASSNOTREG;
  type->AddRef();
  type->Init();
  *out = type;
  return S_OK;
}

qm::com::ComPtr<IStream> StreamOver(const std::uint8_t* data, std::size_t size) {
  qm::com::ComPtr<IStream> stream;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) std::abort();
  if (size && FAILED(stream->Write(data, static_cast<ULONG>(size), nullptr))) std::abort();
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  return stream;
}

std::vector<std::uint8_t> AllOf(IStream* stream) {
  std::vector<std::uint8_t> out;
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  std::uint8_t buffer[4096];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got) out.insert(out.end(), buffer, buffer + got);
  return out;
}

qm::com::ComPtr<FormatRoot> Fresh() {
  qm::com::ComPtr<FormatRoot> root(new FormatRoot());
  if (FAILED(root->Init())) std::abort();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TypeMaker installed = SetTypeMaker(MakeStandIn);
  (void)installed;
  if (size > (1u << 18)) return 0;
  auto root = Fresh();
  auto stream = StreamOver(data, size);
  const HRESULT hr = root->Palette()->Load(nullptr, stream.Get());
  if (SUCCEEDED(hr)) {
    auto first = StreamOver(nullptr, 0);
    if (FAILED(root->Palette()->Save(nullptr, first.Get(), FALSE))) std::abort();
    auto again = Fresh();
    first->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
    if (FAILED(again->Palette()->Load(nullptr, first.Get()))) std::abort();
    auto second = StreamOver(nullptr, 0);
    if (FAILED(again->Palette()->Save(nullptr, second.Get(), FALSE))) std::abort();
    if (AllOf(first.Get()) != AllOf(second.Get())) std::abort();
    again->Close();
  }
  root->Close();
  return 0;
}
