// The outcome of one step of the beacon and client-test members: an HRESULT and, for a failure that has
// one, the English message the browser object sets as error info. An empty message on a failure means
// the failing call's own error info stands.
#pragma once

#include <string>
#include <utility>

#include "platform/com/core/hresult.h"

namespace qm::component::state {

struct [[nodiscard]] BeaconStatus {
  HRESULT hr = S_OK;
  std::string message;

  BeaconStatus() = default;
  BeaconStatus(HRESULT code, std::string text = {}) : hr(code), message(std::move(text)) {}
  bool failed() const { return FAILED(hr); }
};

}  // namespace qm::component::state
