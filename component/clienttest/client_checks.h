// The collecting function vantoTest of the client test page: one group of lines per selected extended
// property that the browser can tell, the result list that carries the answers back (query-string pairs
// or form fields), the font test, and the flags naming the helper functions those lines call.
#pragma once

#include <string>
#include <vector>

#include "component/clienttest/page_input.h"
#include "component/clienttest/test_chain.h"

namespace qm::component::clienttest {

// Helper functions and body elements the lines need (written by client_helpers).
struct HelperFlags {
  bool vantoGetVer = false;       // IE 5+ Windows, written before vantoTest
  bool vantoGetFlashVer = false;  // VBScript
  bool testFl = false;
  bool testReal = false;
  bool isHere = false;
  bool getRPv = false;
  bool testRPv = false;
  bool plugV = false;
  bool checkPlug = false;  // with formatVersions and compareVersions
  bool getsilverver = false;
  bool isJavaHere = false;
  bool vnVBver = false;
  bool acrobat = false;  // parseAcroVer and getAcroVer
  bool getQTv = false;
  bool testDir = false;
  bool vantoGetSPver = false;
  bool vantoGetMPver = false;
};

struct CollectingFunction {
  std::string body;          // the opening of vantoTest and its per-property lines
  std::string resultList;    // routes 1 and 2: pieces +"&vnxx="+expr
  std::string hiddenInputs;  // route 3: the form's result fields
  std::string fontElements;  // placed last among the body elements
  HelperFlags helpers;
};

inline constexpr std::string_view kVantoTestGuard = "  if (vntestran) return;\n  vntestran = true;\n";

// Builds vantoTest up to its submit step. Fails (E_INVALIDARG with the message) on a missing custom
// plug-in id or a bad font list.
state::BeaconStatus BuildCollectingFunction(const PageInput& page, const TestBlocks& blocks, CollectingFunction& out);

// The parts of ExtPropCustomPluginID: ActiveX ProgID and plug-in name, each trimmed of blanks.
void SplitCustomPluginId(std::string_view value, std::string& progId, std::string& pluginName);
// The font names of FontsToCheck (empty pieces skipped); false when a name is blank after trimming.
bool SplitFontList(std::string_view value, std::vector<std::string>& fonts);

}  // namespace qm::component::clienttest
