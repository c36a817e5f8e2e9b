// qmreg: the registry store's command-line tool for administrators and tests. It reads, writes, deletes
// and exports keys and values through the same store the programs use.
#include "platform/base/process_start.h"
#include "platform/registry/registry.h"
#include "platform/base/ascii.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using qm::registry::Hive;
using qm::registry::Key;
using qm::registry::Value;

enum Exit { kDone = 0, kNotFound = 1, kUsage = 2, kDenied = 3, kFailed = 4 };

constexpr const char kUsageText[] =
    "usage: qmreg COMMAND KEY [ARGUMENTS]\n"
    "  query KEY                      list the key's values and subkeys\n"
    "  query [-r] KEY VALUE           show one value; -r prints only its data (text, decimal number,\n"
    "                                 one line per string, or hex bytes)\n"
    "  set KEY VALUE [-t TYPE] [DATA...]\n"
    "                                 write a value, creating the key when it is missing; TYPE is\n"
    "                                 REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ (one DATA per string),\n"
    "                                 REG_DWORD or REG_QWORD (decimal, 0x hex, or negative), REG_BINARY (hex)\n"
    "  add KEY                        create a key\n"
    "  delete KEY VALUE               delete a value\n"
    "  deletekey KEY                  delete a key and everything under it\n"
    "  export KEY                     print a key and its subtree as text\n"
    "KEY is HIVE\\path, HIVE one of HKLM, HKCU, HKCR (or HKEY_LOCAL_MACHINE, ...); when KEY holds no \"\\\",\n"
    "\"/\" separates instead. VALUE \"\" or @ names the key's default value.\n"
    "The store lives in $QM_REGISTRY_ROOT (default: /var/lib/quelmar/registry for root, else\n"
    "$XDG_DATA_HOME/quelmar/registry or ~/.local/share/quelmar/registry).\n"
    "Exit status: 0 done, 1 key or value not found, 2 usage error, 3 access denied, 4 other failure.\n";

int usage(const char* problem) {
  std::fprintf(stderr, "qmreg: %s\n%s", problem, kUsageText);
  return kUsage;
}

std::string describe(LSTATUS status) {
  const char* text = "failure";
  switch (status) {
    case ERROR_FILE_NOT_FOUND:
      text = "not found";
      break;
    case ERROR_ACCESS_DENIED:
      text = "access denied";
      break;
    case ERROR_INVALID_PARAMETER:
      text = "invalid name";
      break;
    case ERROR_KEY_DELETED:
      text = "key was deleted";
      break;
    case ERROR_CANTREAD:
      text = "cannot read the hive file";
      break;
    case ERROR_CANTWRITE:
      text = "cannot write the hive file";
      break;
    case ERROR_DISK_FULL:
      text = "the disk is full: the hive's journal cannot grow until the hive file can be rewritten";
      break;
    case 1009:
      text = "the hive file is damaged";
      break;
    case 1460:
      text = "the hive stayed locked by another writer";
      break;
    default:
      break;
  }
  return std::string(text) + " (error " + std::to_string(status) + ")";
}

int fail(const std::string& what, LSTATUS status) {
  std::fprintf(stderr, "qmreg: %s: %s\n", what.c_str(), describe(status).c_str());
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_KEY_DELETED) return kNotFound;
  if (status == ERROR_ACCESS_DENIED) return kDenied;
  return kFailed;
}

LSTATUS hiveStatus(Hive hive) {
  HKEY root = hive == Hive::LocalMachine  ? HKEY_LOCAL_MACHINE
              : hive == Hive::ClassesRoot ? HKEY_CLASSES_ROOT
                                          : HKEY_CURRENT_USER;
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExA(root, "", 0, KEY_READ, &key);
  if (status == ERROR_SUCCESS) RegCloseKey(key);
  return status;
}

struct KeyName {
  Hive hive;
  std::string path;     // below the hive, "\" separated
  std::string display;  // as typed, for messages
};

bool parseKey(std::string text, KeyName& key) {
  if (text.find('\\') == std::string::npos) {
    for (char& c : text) {
      if (c == '/') c = '\\';
    }
  }
  std::size_t slash = text.find('\\');
  std::optional<Hive> hive = qm::registry::hiveFromName(text.substr(0, slash));
  if (!hive) return false;
  key.hive = *hive;
  key.path = slash == std::string::npos ? std::string() : text.substr(slash + 1);
  key.display = text;
  return true;
}

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return qm::text::asciiLower(x) == qm::text::asciiLower(y);
         });
}

std::string valueName(const std::string& text) {
  return text == "@" ? std::string() : text;
}

bool parseNumber(const std::string& text, int bits, ULONGLONG& number) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  if (text[0] == '-') {
    long long signedNumber = std::strtoll(text.c_str(), &end, 0);
    long long minimum = bits == 32 ? -2147483648LL : std::numeric_limits<long long>::min();
    if (errno != 0 || *end != '\0' || signedNumber < minimum) return false;
    number = static_cast<ULONGLONG>(signedNumber);
    if (bits == 32) number &= 0xffffffffULL;
    return true;
  }
  unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || (bits == 32 && parsed > 0xffffffffULL)) return false;
  number = parsed;
  return true;
}

bool parseHex(const std::vector<std::string>& parts, std::vector<BYTE>& bytes) {
  std::string digits;
  for (const std::string& part : parts) {
    for (char c : part) {
      if (c == ' ' || c == ',' || c == ':') continue;
      if (!qm::text::isAsciiHexDigit(c)) return false;
      digits += c;
    }
  }
  if (digits.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(static_cast<BYTE>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

// Builds the value `set` writes; false with a message when DATA does not fit TYPE.
bool buildValue(const std::string& type, const std::vector<std::string>& data, Value& value, std::string& problem) {
  if (type == "REG_SZ" || type == "REG_EXPAND_SZ") {
    if (data.size() > 1) {
      problem = type + " takes one DATA argument; quote text with spaces";
      return false;
    }
    value = qm::registry::stringValue(data.empty() ? "" : data[0], type == "REG_SZ" ? REG_SZ : REG_EXPAND_SZ);
  } else if (type == "REG_MULTI_SZ") {
    for (const std::string& text : data) {
      if (text.empty()) {
        problem = "REG_MULTI_SZ cannot hold an empty string";
        return false;
      }
    }
    value = qm::registry::multiStringValue(data);
  } else if (type == "REG_DWORD" || type == "REG_QWORD") {
    int bits = type == "REG_DWORD" ? 32 : 64;
    ULONGLONG number = 0;
    if (data.size() != 1 || !parseNumber(data[0], bits, number)) {
      problem = type + " needs one number that fits in " + std::to_string(bits) + " bits";
      return false;
    }
    value = bits == 32 ? qm::registry::dwordValue(static_cast<DWORD>(number)) : qm::registry::qwordValue(number);
  } else if (type == "REG_BINARY") {
    std::vector<BYTE> bytes;
    if (!parseHex(data, bytes)) {
      problem = "REG_BINARY needs hex bytes, as in \"01 ff 3a\"";
      return false;
    }
    value = qm::registry::binaryValue(std::move(bytes));
  } else {
    problem = "unknown type " + type;
    return false;
  }
  return true;
}

std::string rawData(const Value& value) {
  if (std::optional<DWORD> dword = qm::registry::asDword(value)) return std::to_string(*dword) + "\n";
  if (std::optional<ULONGLONG> qword = qm::registry::asQword(value)) return std::to_string(*qword) + "\n";
  if (value.type == REG_MULTI_SZ) {
    std::string out;
    std::vector<std::string> texts = qm::registry::asMultiString(value).value_or(std::vector<std::string>{});
    for (const std::string& text : texts) out += text + "\n";
    return out;
  }
  if (std::optional<std::string> text = qm::registry::asString(value)) return *text + "\n";
  std::string out;
  char hex[4];
  for (BYTE b : value.data) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  return out + "\n";
}

int query(const KeyName& name, const std::vector<std::string>& args, bool raw) {
  std::optional<Key> key = Key::open(name.hive, name.path);
  if (!key) return fail("key " + name.display, ERROR_FILE_NOT_FOUND);
  if (args.size() == 1) {
    std::optional<Value> value = key->value(valueName(args[0]));
    if (!value) return fail("value \"" + args[0] + "\" of " + name.display, ERROR_FILE_NOT_FOUND);
    std::string stored = valueName(args[0]);
    for (const std::string& candidate : key->valueNames()) {
      if (sameName(candidate, stored)) stored = candidate;
    }
    std::string out = raw ? rawData(*value) : qm::registry::formatValueLine(stored, *value) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return kDone;
  }
  if (raw) return usage("-r needs a VALUE");
  std::string prefix(qm::registry::hiveName(name.hive));
  if (!key->path().empty()) prefix += "\\" + key->path();
  std::printf("[%s]\n", prefix.c_str());
  for (const std::string& valueName : key->valueNames()) {
    if (std::optional<Value> value = key->value(valueName)) {
      std::printf("%s\n", qm::registry::formatValueLine(valueName, *value).c_str());
    }
  }
  for (const std::string& subKey : key->subKeyNames()) std::printf("[%s\\%s]\n", prefix.c_str(), subKey.c_str());
  return kDone;
}

int run(int argc, char** argv) {
  if (argc < 2) return usage("no command given");
  std::string command = argv[1];
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(kUsageText, stdout);
    return kDone;
  }
  std::vector<std::string> positional;
  std::string type = "REG_SZ";
  bool raw = false;
  bool typeGiven = false;
  bool optionsEnded = false;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg == "-t") {
      if (++i == argc) return usage("-t needs a TYPE");
      type = argv[i];
      for (char& c : type) c = qm::text::asciiUpper(c);
      if (type.rfind("REG_", 0) != 0) type = "REG_" + type;
      typeGiven = true;
    } else if (!optionsEnded && arg == "-r") {
      raw = true;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty()) return usage("no KEY given");
  KeyName name;
  if (!parseKey(positional[0], name)) {
    return usage(("\"" + positional[0] + "\" does not begin with a hive (HKLM, HKCU or HKCR)").c_str());
  }
  std::vector<std::string> args(positional.begin() + 1, positional.end());
  // A hive that cannot be read (damaged, unreadable) is reported as such by every command rather
  // than showing up as a missing key.
  if (LSTATUS status = hiveStatus(name.hive); status != ERROR_SUCCESS) {
    return fail(
        "hive " + std::string(qm::registry::hiveName(name.hive)) + " (" + qm::registry::hiveFile(name.hive) + ")",
        status);
  }
  if ((typeGiven && command != "set") || (raw && command != "query")) return usage("option not valid here");

  if (command == "query") {
    if (args.size() > 1) return usage("query takes KEY and at most one VALUE");
    return query(name, args, raw);
  }
  if (command == "set") {
    if (args.empty()) return usage("set needs a VALUE name");
    Value value;
    std::string problem;
    if (!buildValue(type, std::vector<std::string>(args.begin() + 1, args.end()), value, problem)) {
      return usage(problem.c_str());
    }
    LSTATUS status = ERROR_SUCCESS;
    std::optional<Key> key = Key::create(name.hive, name.path, &status);
    if (!key) return fail("cannot create key " + name.display, status);
    status = key->setValue(valueName(args[0]), value);
    if (status == ERROR_SUCCESS) status = qm::registry::flushHive(name.hive);
    return status == ERROR_SUCCESS ? kDone : fail("cannot set \"" + args[0] + "\" in " + name.display, status);
  }
  if (command == "add") {
    if (!args.empty()) return usage("add takes only KEY");
    LSTATUS status = ERROR_SUCCESS;
    if (Key::create(name.hive, name.path, &status)) status = qm::registry::flushHive(name.hive);
    return status == ERROR_SUCCESS ? kDone : fail("cannot create key " + name.display, status);
  }
  if (command == "delete") {
    if (args.size() != 1) return usage("delete takes KEY and one VALUE");
    std::optional<Key> key = Key::open(name.hive, name.path);
    if (!key) return fail("key " + name.display, ERROR_FILE_NOT_FOUND);
    LSTATUS status = key->deleteValue(valueName(args[0]));
    if (status == ERROR_SUCCESS) status = qm::registry::flushHive(name.hive);
    return status == ERROR_SUCCESS ? kDone : fail("cannot delete \"" + args[0] + "\" in " + name.display, status);
  }
  if (command == "deletekey") {
    if (!args.empty()) return usage("deletekey takes only KEY");
    LSTATUS status = qm::registry::deleteKeyTree(name.hive, name.path);
    if (status == ERROR_SUCCESS) status = qm::registry::flushHive(name.hive);
    return status == ERROR_SUCCESS ? kDone : fail("cannot delete key " + name.display, status);
  }
  if (command == "export") {
    if (!args.empty()) return usage("export takes only KEY");
    std::optional<std::string> text = qm::registry::exportText(name.hive, name.path);
    if (!text) return fail("key " + name.display, ERROR_FILE_NOT_FOUND);
    std::fwrite(text->data(), 1, text->size(), stdout);
    return kDone;
  }
  return usage(("unknown command \"" + command + "\"").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  qm::IgnoreFileSizeSignal();
  return run(argc, argv);
}
