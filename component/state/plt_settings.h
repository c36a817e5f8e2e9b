// PltSettings: the page-load-time settings one browser object holds for PltHead. The PLT* options of
// the automation surface read and write these fields; PltHead reads them and URL-encodes the extra
// texts in place. Nothing here has behaviour.
#pragma once

#include <cstdint>
#include <string>

namespace qm::component::state {

struct PltSettings {
  std::string PLTUserID;
  std::string PLTUserIDCookieName;
  std::string PLTSessionID;
  std::string PLTSessionIDCookieName;
  std::string PLTCookieDomainOverride;
  std::string PLTVrwsUrl;
  std::string PLTVrwsUrlComplete;
  std::int32_t PLTExtraInt1 = 0;
  std::int32_t PLTExtraInt2 = 0;
  std::int32_t PLTExtraInt3 = 0;
  double PLTExtraDouble1 = 0.0;
  double PLTExtraDouble2 = 0.0;
  double PLTExtraDouble3 = 0.0;
  std::string PLTExtraString1;
  std::string PLTExtraString2;
  std::string PLTExtraString3;
  std::string PLTExtraString4;
  std::string PLTExtraString5;
  std::int32_t PLTDebugLevel = 0;  // never negative (the option refuses it)
  // Set by the setter of the extra integer or number whatever value it stores; never cleared.
  bool PLTExtraInt1Set = false;
  bool PLTExtraInt2Set = false;
  bool PLTExtraInt3Set = false;
  bool PLTExtraDouble1Set = false;
  bool PLTExtraDouble2Set = false;
  bool PLTExtraDouble3Set = false;
};

}  // namespace qm::component::state
