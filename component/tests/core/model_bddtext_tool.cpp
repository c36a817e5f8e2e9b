// bddtext: writes a definitions data file from its readable text, or shows the text of a data file.
//   bddtext TEXT-FILE DATA-FILE          scramble the text (line ends made CR LF) into the data file
//   bddtext --decode DATA-FILE [TEXT]    unscramble a data file to TEXT (or standard output)
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "component/tests/core/model_bdd_text.h"

using namespace qm::component::bddtext;

namespace {
bool readAll(const std::string& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  content = buffer.str();
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc >= 3 && std::string(argv[1]) == "--decode") {
      std::string data;
      if (!readAll(argv[2], data)) {
        std::cerr << "bddtext: cannot read " << argv[2] << "\n";
        return 1;
      }
      const std::string text = unscrambleDefinitionsBytes(std::vector<unsigned char>(data.begin(), data.end()));
      if (argc >= 4) {
        std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
        out << text;
        return out.flush() ? 0 : 1;
      }
      std::cout << text;
      return 0;
    }
    if (argc == 3) {
      std::string text;
      if (!readAll(argv[1], text)) {
        std::cerr << "bddtext: cannot read " << argv[1] << "\n";
        return 1;
      }
      writeDefinitionsFile(argv[2], text);
      return 0;
    }
  } catch (const std::exception& e) {
    std::cerr << "bddtext: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "usage: bddtext TEXT-FILE DATA-FILE | bddtext --decode DATA-FILE [TEXT-FILE]\n";
  return 2;
}
