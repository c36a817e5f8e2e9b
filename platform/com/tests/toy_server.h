// Identity of the toy in-process server used by the activation tests.
#pragma once

#include "platform/com/com.h"

namespace qm::com {

inline constexpr CLSID CLSID_ToyCounter = MakeGuid("{6B0F7C1E-33A4-4F62-9D0B-1C2D3E4F5061}");
inline constexpr const char* kToyProgId = "QmTest.ToyCounter.1";
inline constexpr const char* kToyVersionIndependentProgId = "QmTest.ToyCounter";

}  // namespace qm::com
