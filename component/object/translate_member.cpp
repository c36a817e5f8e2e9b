// CBrowserObj::Translate: the object's values, test masks and FontsInstalled answer handed to the rules
// of translate.cpp, and its row of the member table.
#include "component/object/browser_obj_members.h"
#include "component/translate/translate.h"
#include "component/object/translate_members.h"

namespace qm::component::object {

using namespace core;
using namespace translate;

HRESULT CBrowserObj::Translate(BSTR key, BSTR* answer) {
  if (!answer) return S_OK;
  // The browser conditions come from the values as they stand; the request pass may then set SSLActive.
  const TranslateConditions conditions = ComputeTranslateConditions(Values.get());
  const std::string name = key ? com::BstrToUtf8(key) : std::string();
  refreshBeforeRead(PropId::SSLActive);
  TranslateInput input{Values.get(), TestMaskA, TestMaskB, [this] {
                         com::Bstr fonts;
                         if (FAILED(get_FontsInstalled(fonts.ReleaseAndGetAddressOf()))) return std::string();
                         return com::BstrToUtf8(fonts.Get());
                       }};
  const std::string text = TranslateProperty(name, conditions, input);
  *answer = com::SysAllocStringUtf8(text);
  return *answer ? S_OK : E_OUTOFMEMORY;
}

void AppendTranslateMembers(std::vector<com::DispMember<CBrowserObj>>& rows) {
  rows.push_back({"Translate",
                  BrowserDispid::Translate,
                  DISPATCH_METHOD,
                  {{"key", VT_BSTR}},
                  [](CBrowserObj& self, com::DispCall& call) {
                    com::Bstr answer;
                    HRESULT hr = self.Translate(call.Bstr(0), answer.ReleaseAndGetAddressOf());
                    if (FAILED(hr)) return hr;
                    return call.SetResult(com::Variant(answer.View()));
                  }});
}

}  // namespace qm::component::object
