// libFuzzer target for the resource reader: any bytes are refused or open, and a file that opened
// answers every look-up with bytes inside the input.
#include "platform/pe/resource_file.h"
#include "platform/pe/tests/exercise.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  std::string error;
  const auto file = qm::pe::ResourceFile::FromBytes(bytes, "input", &error);
  if (file && !qm::pe::testing::ExerciseAll(*file, bytes)) std::abort();
  return 0;
}
