// The helper functions that the lines of vantoTest and the chain tests call (plug-in and ActiveX probes,
// version readers), written after vantoTest in the page head, and the three body elements some of them
// query. Which ones a page gets is decided by the helper flags of the collecting function.
#pragma once

#include <string>

#include "component/clienttest/client_checks.h"
#include "component/clienttest/page_input.h"

namespace qm::component::clienttest {

// vantoGetVer, written before vantoTest for IE 5+ on Windows; empty otherwise.
std::string BuildVantoGetVer(const PageInput& page, const HelperFlags& flags);

// The helper functions in their fixed order.
std::string BuildHelperFunctions(const PageInput& page, const HelperFlags& flags);

// The RealPlayer embed writer, the Acrobat object writer and the hidden RealPlayer object, when needed.
std::string BuildHelperBodyElements(const PageInput& page, const HelperFlags& flags);

}  // namespace qm::component::clienttest
