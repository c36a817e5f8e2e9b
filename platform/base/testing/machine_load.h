// For tests: room for how busy the machine is, so that a bound on how soon something ends holds on
// a machine loaded past its cores (a test run beside other work) as on an idle one. Not for code
// that ships.
#pragma once

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace qm::testing {

// How many times over the machine's cores are asked for: the one-minute load average over the
// number of cores, at least 1 (an idle or partly busy machine).
inline double loadFactor() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  const double cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max(1.0, load / cores);
}

// `idle`, the room a bound gives on a machine that is not overloaded, grown in proportion to the
// load: a thread that gets a fifth of a core (load 40 on 8 cores) takes five times as long.
inline std::chrono::milliseconds roomForLoad(std::chrono::milliseconds idle) {
  return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(idle.count()) * loadFactor()));
}

// A page budget in whole seconds for a page meant to end some other way first (its memory limit, a
// script error): `idle` grown with the load, so that on a loaded machine the budget still comes after
// the end the test looks for.
inline int budgetSecondsForLoad(int idle) {
  return static_cast<int>(static_cast<double>(idle) * loadFactor() + 0.999);
}

}  // namespace qm::testing
