// Writes the code generator's page for the properties to log, as the generator dialog does, to
// standard output; the runs of the generated pages in their servers use it.
//   vantora-pagecode LANGUAGE PROPERTIES URL [TITLE MESSAGE COLOUR]
// LANGUAGE: classic, vbnet, csharp, cfmx, jsp or servlet. PROPERTIES: the properties to log, joined
// by ",". The extended list comes from the built-in test, as when the component cannot be asked.
#include "platform/base/process_start.h"
#include "editor/codegen/page_code.h"

#include <cstdio>
#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
  qm::IgnoreFileSizeSignal();
  using qm::editor::PageLanguage;
  if (argc != 4 && argc != 7) {
    std::fprintf(stderr, "usage: vantora-pagecode LANGUAGE PROPERTIES URL [TITLE MESSAGE COLOUR]\n");
    return 2;
  }
  const struct {
    const char* name;
    PageLanguage language;
  } languages[] = {
      {"classic", PageLanguage::ClassicASP}, {"vbnet", PageLanguage::ASPVBNET}, {"csharp", PageLanguage::ASPCSharp},
      {"cfmx", PageLanguage::CFMX},          {"jsp", PageLanguage::JSP},        {"servlet", PageLanguage::Servlets}};
  const PageLanguage* language = nullptr;
  for (const auto& entry : languages)
    if (std::strcmp(entry.name, argv[1]) == 0) language = &entry.language;
  if (!language) {
    std::fprintf(stderr, "vantora-pagecode: unknown language %s\n", argv[1]);
    return 2;
  }
  qm::editor::PageCodeInputs inputs;
  inputs.propertiesToLog = argv[2];
  inputs.serviceUrl = argv[3];
  if (argc == 7) {
    inputs.title = argv[4];
    inputs.message = argv[5];
    inputs.color = argv[6];
  }
  const qm::editor::ExtPropList ext = qm::editor::generateExtPropList(inputs.propertiesToLog, {});
  inputs.countrySelected = ext.countrySelected;
  std::cout << qm::editor::GeneratePageCode(*language, ext.list, inputs, qm::editor::SystemPageClock());
  return std::cout.good() ? 0 : 1;
}
