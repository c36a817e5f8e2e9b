// qmspeedfiles: writes the connection speed tests' files that this system makes for its demo and tests.
//   qmspeedfiles --data DIR            vanto_sp.dat and vanto_bb.dat (looked up beside the component)
//   qmspeedfiles --probes DIR [MAXKB]  the probe images of the progressive download test
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "platform/base/process_start.h"
#include "component/speed/speed_data_files.h"

int main(int argc, char** argv) {
  qm::IgnoreFileSizeSignal();
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s --data DIR | --probes DIR [MAXKB]\n", argv[0]);
    return 2;
  }
  const std::string_view mode = argv[1];
  try {
    if (mode == "--data") {
      qm::component::speed::WriteSpeedDataFiles(argv[2]);
    } else if (mode == "--probes") {
      qm::component::speed::WriteProbeImages(argv[2], argc > 3 ? std::atoi(argv[3]) : 20000);
    } else {
      std::fprintf(stderr, "unknown mode %s\n", argv[1]);
      return 2;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "qmspeedfiles: %s\n", error.what());
    return 1;
  }
  return 0;
}
