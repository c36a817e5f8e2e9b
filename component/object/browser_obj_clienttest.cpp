// GetExtPropertiesEx of the browser object: gathers the object's state for the client test module and
// reports its outcome as error info. The speed tests' scripts plug in at `speedTestScripts` below.
#include <string>

#include "component/object/browser_obj.h"
#include "component/object/browser_obj_members.h"
#include "component/object/clienttest_members.h"
#include "component/clienttest/get_ext_properties.h"
#include "component/object/definitions_loader.h"
#include "component/speed/speed_tests.h"

namespace qm::component::object {

using namespace core;
using namespace state;

namespace {

// The connection speed tests' scripts (speed/speed_tests.h).
const clienttest::SpeedTestScripts* speedTestScripts() {
  return &speed::ConnectionSpeedTests();
}

// Runs one client test call: copies what it needs from the object into a state, calls
// clienttest::GetExtPropertiesEx on it, then stores back what may have changed. The script
// arguments pass through unaltered.
HRESULT RunGetExtPropertiesEx(CBrowserObj& self, const clienttest::ExtCallArgs& args) {
  clienttest::ExtCallState state;
  state.definitionsLoaded = self.runtime().DefinitionsLoaded();
  state.hasScriptingContext = self.Request.Get() != nullptr;
  state.request = self.Request.Get();
  state.response = self.Response.Get();
  state.server = self.Server.Get();
  // The first mask and the extended-call flag go in by pointer to locals, so the call can change
  // them; the second mask goes in by value and stays as it is.
  std::uint64_t maskA = self.TestMaskA;
  bool extendedCall = self.ExtendedCall;
  state.maskA = &maskA;
  state.maskB = self.TestMaskB;
  state.extendedCall = &extendedCall;
  state.results = &self.ClientTestResults;
  // edit() is used here because the call receives a pointer through which it can write, so the
  // object needs options of its own.
  state.options = &self.Options.edit();
  state.userAgent = self.UserAgent;
  state.pltCookieDomainOverride = self.Plt.PLTCookieDomainOverride;
  // The definitions the object already holds win over those the process uses now. The local
  // shared_ptr keeps them alive until this function returns.
  const std::shared_ptr<const LoadedDefinitions> definitions =
      self.Definitions ? self.Definitions : self.runtime().current();
  if (definitions) {
    state.bddVersion = definitions->BddVersion;
    state.speedData = definitions->speedTest;
  }
  state.speed = speedTestScripts();
  // The results are written into the object's own copy of its record.
  CPropvalues record = self.Values.get();
  state.values = &record;

  const clienttest::ExtCallResult result = clienttest::GetExtPropertiesEx(state, args);
  // Both locals are stored back whatever the outcome, unlike the record below.
  self.TestMaskA = maskA;
  self.ExtendedCall = extendedCall;
  // With another outcome the changes made to the local record are dropped, and the object's record
  // is not detached by edit().
  if (result.outcome == clienttest::ExtCallOutcome::ResultsRead ||
      result.outcome == clienttest::ExtCallOutcome::PageWritten) {
    CopyBrowserRecord(self.Values.edit(), record);
  }
  // A message is reported for a failure or for exactly S_OK. With S_OK the message becomes error
  // info but the script's call still succeeds; another success code, such as S_FALSE, is returned
  // without a report.
  if (!result.status.message.empty() && (result.status.failed() || result.status.hr == S_OK)) {
    HRESULT hr = CBrowserObj::reportError(result.status.message, result.status.hr);
    return result.status.failed() ? hr : S_OK;
  }
  return result.status.hr;
}

}  // namespace

void AppendClientTestMembers(std::vector<com::DispMember<CBrowserObj>>& rows) {
  const com::DispDefault noText = com::DispDefault::Text(u"");
  rows.push_back({"GetExtPropertiesEx",
                  BrowserDispid::GetExtPropertiesEx,
                  DISPATCH_METHOD,
                  {{"requestType", VT_I4, com::DispDefault::Int(0)},
                   {"bodyTag", VT_BSTR, noText},
                   {"pageTitle", VT_BSTR, noText},
                   {"pageMessage", VT_BSTR, noText}},
                  [](CBrowserObj& self, com::DispCall& call) {
                    clienttest::ExtCallArgs args;
                    args.requestType = call.I4(0);
                    args.bodyTag = com::BstrToUtf8(call.Bstr(1));
                    args.pageTitle = com::BstrToUtf8(call.Bstr(2));
                    args.pageMessage = com::BstrToUtf8(call.Bstr(3));
                    return RunGetExtPropertiesEx(self, args);
                  }});
}

}  // namespace qm::component::object
