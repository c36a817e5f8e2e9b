// libFuzzer target for the value kinds' text readers: any bytes are read as each simple kind's text,
// as enumeration and flags texts, as an enumeration list (text body and binary form), as a string's
// binary value and as a long string block. Every reader either takes the text or refuses it; what it
// takes writes back to a text that reads to the same value.
#include "objdb/engine/internal/kinds/kinds_enum.h"
#include "objdb/engine/internal/kinds/kinds_path.h"
#include "objdb/engine/internal/kinds/kinds_simple.h"
#include "objdb/engine/internal/kinds/kinds_string.h"
#include "platform/storage/storage.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace qm::objdb::engine;

qm::com::ComPtr<IStream> StreamOver(const std::uint8_t* data, std::size_t size) {
  qm::com::ComPtr<IStream> stream;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.GetAddressOf()))) std::abort();
  ULONG written = 0;
  stream->Write(data, static_cast<ULONG>(size), &written);
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return stream;
}

void CheckSimple(const std::string& text) {
  LONG integer = 0;
  if (SUCCEEDED(simple_text::ParseInteger(text, &integer))) {
    LONG back = 1;
    if (FAILED(simple_text::ParseInteger(std::to_string(integer), &back)) || back != integer) std::abort();
  }
  double real = 0;
  if (SUCCEEDED(simple_text::ParseDouble(text, &real))) {
    double back = 0;
    if (FAILED(simple_text::ParseDouble(simple_text::FormatDouble(real), &back))) std::abort();
    if (back != real && !(std::isnan(back) && std::isnan(real))) std::abort();
  }
  float single = 0;
  if (SUCCEEDED(simple_text::ParseSingle(text, &single))) {
    float back = 0;
    if (FAILED(simple_text::ParseSingle(simple_text::FormatSingle(single), &back)) || back != single) std::abort();
  }
  DATE date = 0;
  if (SUCCEEDED(simple_text::ParseDate(text, &date))) (void)simple_text::FormatDate(date);
  CY money{};
  if (SUCCEEDED(simple_text::ParseCurrency(text, &money))) {
    CY back{};
    if (FAILED(simple_text::ParseCurrency(simple_text::FormatCurrencyText(money), &back)) || back.int64 != money.int64)
      std::abort();
  }
  LONG flag = 0;
  (void)simple_text::ParseBoolean(text, &flag);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckSimple(text.c_str());  // the readers get texts that end at their first zero

  // Enumerations: a list read from the bytes (as text, then as binary), then the bytes as values.
  qm::com::ComPtr<FFlagsEnumType> flags(new FFlagsEnumType(nullptr));
  flags->Init();
  qm::com::ComPtr<IStream> stream = StreamOver(data, size);
  flags->LoadAsText(stream.Get());
  qm::com::ComPtr<FStaticEnumType> plain(new FStaticEnumType(nullptr));
  plain->Init();
  stream = StreamOver(data, size);
  plain->LoadPropertyDescs(stream.Get());
  for (FStaticEnumType* type : {static_cast<FStaticEnumType*>(flags.Get()), plain.Get()}) {
    LONG value = 0;
    if (SUCCEEDED(type->ParseText(text.c_str(), &value))) {
      std::string written;
      if (SUCCEEDED(type->FormatValue(value, &written)) && !type->IsFlags()) {
        LONG back = 0;
        if (FAILED(type->ParseText(written.c_str(), &back)) || back != value) std::abort();
      }
    }
  }
  flags->Close();
  plain->Close();

  // A string's binary value and a long string block.
  qm::com::ComPtr<FStringType> string(new FStringType(nullptr));
  string->Init();
  std::string value;
  stream = StreamOver(data, size);
  string->LoadValueBlock(stream.Get(), &value);
  if (value.size() > size) std::abort();
  string->Close();
  std::string longText = "kept";
  stream = StreamOver(data, size);
  if (SUCCEEDED(LoadLongStringText(stream.Get(), &longText))) {
    if (longText.size() > size) std::abort();
  } else if (longText != "kept") {
    std::abort();
  }

  // A path value split into its type name and path: both bounded, both parts of the text.
  std::string typeName, path;
  if (SplitPathValue(text, &typeName, &path)) {
    if (typeName.empty() || path.empty() || typeName.size() > kMaxPathTypeName) std::abort();
    if (text.compare(0, typeName.size(), typeName) != 0 || text.size() < typeName.size() + path.size()) std::abort();
  }
  return 0;
}
