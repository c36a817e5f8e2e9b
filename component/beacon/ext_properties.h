// Extended-property selection: the names a page passes to SetExtProperties and IsExtProperty, the two
// 64-bit test masks they select, the "complete" list, and the two user-agent questions about 64-bit
// Windows. Pure functions over the masks and texts; the browser object wires them to its members and
// reports the failures. The client test page reads the masks through the bit numbers below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "component/beacon/beacon_messages.h"
#include "component/core/ext_test_names.h"
#include "component/state/beacon_status.h"

namespace qm::component::beacon {

// Bit numbers of group A (TestMaskA) and group B (TestMaskB), one per named test.
namespace ExtBitA {
#define QM_EXT_BIT(bit, name, text) inline constexpr int name = bit;
QM_EXT_TESTS_A(QM_EXT_BIT)
}  // namespace ExtBitA
namespace ExtBitB {
QM_EXT_TESTS_B(QM_EXT_BIT)
#undef QM_EXT_BIT
}  // namespace ExtBitB

constexpr std::uint64_t extBit(int bit) {
  return std::uint64_t{1} << bit;
}
constexpr bool hasExtBit(std::uint64_t mask, int bit) {
  return (mask & extBit(bit)) != 0;
}

// The object's two test masks.
struct ExtTestMasks {
  std::uint64_t A = 0;
  std::uint64_t B = 0;
  friend bool operator==(const ExtTestMasks&, const ExtTestMasks&) = default;
};

// The bits a lower-case name selects (its own bit, or several for the aliases "screensize",
// "browsersize" and "all"); nullopt for a name in neither group. Group A is searched first.
std::optional<ExtTestMasks> ExtPropertyTestBits(std::string_view lowerName);

// IsExtProperty: the name, cut to 2999 characters and lower-cased, is in group A or group B.
bool IsExtPropertyName(std::string_view name);

// The text that "complete" stands for (built once, safe to call from several threads).
const std::string& CompleteExtPropertyList();

using ExtSelectionResult = state::BeaconStatus;

// SetExtProperties over the masks: the named tests are added (or removed with `removeFlag`), then the
// tests that others need are added. A name in neither group fails after the names before it were applied.
ExtSelectionResult SetExtProperties(ExtTestMasks& masks, std::string_view propsToSet, bool removeFlag,
                                    std::string_view userAgent, bool definitionsLoaded, bool extendedCall);

// 64, 32 or 0 for the browser program (IsWin64Agent) and for the operating system (AgentOsBitSize).
int IsWin64Agent(std::string_view userAgent);
int AgentOsBitSize(std::string_view userAgent, bool answer32);

}  // namespace qm::component::beacon
