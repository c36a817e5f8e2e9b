// ovdoc: makes, opens, changes, saves, converts and dumps object database documents, driving them
// only by member name, as a script or a program would.
//
//   ovdoc [--fixed-ids] new FILE [--system-types]   a new document saved as FILE
//   ovdoc [--fixed-ids] convert FROM TO              opens FROM and saves it as TO
//   ovdoc [--fixed-ids] dump FILE                    opens FILE and writes its dump to stdout
//   ovdoc [--fixed-ids] run SCRIPT                   runs the statements of SCRIPT ("-": stdin)
//
// --fixed-ids makes new GUIDs count up from 1 and the clock read 0x1000, so that two runs write
// the same bytes. Statements, one a line (words split at blanks, "quoted text" kept whole, #N an
// integer argument, a line starting with ; a comment):
//   new [N]                       Initialize (N not 0: with the system types)
//   open FILE                     binds FILE by file moniker
//   initfrom FILE                 InitializeFrom FILE
//   call OBJ MEMBER ARGS... [-> VAR]   a method call; an object result can be kept as VAR
//   get OBJ MEMBER ARGS... [-> VAR]    a read as a script makes it (method or property, with
//                                 arguments as in A(1)), printed unless kept; arrays print as (a, b)
//   put OBJ MEMBER ARGS... VALUE  a property write (with arguments, as in A(1) = VALUE)
//   each OBJ                      For Each over OBJ: one item a line
//   save [FILE]                   the member save
//   attach FILE                   the member AttachLibrary
//   dump [FILE]                   the dump, to stdout or to FILE
//   close                         the member close, and the document is let go
// OBJ is "doc" or a kept VAR.
#include "platform/base/process_start.h"
#include "objdb/engine/internal/persist/id_sources.h"
#include "objdb/engine/messages.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/tools/dump.h"
#include "objdb/tools/process_kinds.h"
#include "platform/com/runtime/activation.h"
#include "platform/com/core/bstr.h"
#include "platform/com/dispatch/enum_variant.h"
#include "platform/com/runtime/moniker.h"
#include "platform/com/variant/variant.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qm::objdb::engine::IFMessageSink;

// Prints the engine's messages to stderr while it is registered.
class StderrSink final : public IFMessageSink {
 public:
  StderrSink() {
    qm::com::ComPtr<IRunningObjectTable> table;
    qm::com::ComPtr<IMoniker> moniker;
    if (SUCCEEDED(GetRunningObjectTable(0, &table)) &&
        SUCCEEDED(CreateFileMoniker(qm::objdb::engine::kMessageSinkMonikerText, &moniker)))
      table->Register(0, this, moniker.Get(), &cookie_);
  }
  ~StderrSink() {
    qm::com::ComPtr<IRunningObjectTable> table;
    if (cookie_ && SUCCEEDED(GetRunningObjectTable(0, &table))) table->Revoke(cookie_);
  }
  StderrSink(const StderrSink&) = delete;
  StderrSink& operator=(const StderrSink&) = delete;
  HRESULT QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, qm::objdb::IID_IFMessageSink)) return E_NOINTERFACE;
    *out = static_cast<IFMessageSink*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // One message a line: some of the engine's messages carry no line end of their own.
  HRESULT OnMessage(const char* text, DWORD length) override {
    std::fwrite(text, 1, length, stderr);
    if (length == 0 || text[length - 1] != '\n') std::fputc('\n', stderr);
    return S_OK;
  }

 private:
  DWORD cookie_ = 0;
};

struct Failure {
  std::string text;
};

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      ++i;
      while (i < line.size() && line[i] != '"') word += line[i++];
      ++i;
      words.push_back("\"" + word);  // the mark tells a quoted word from a bare one
      continue;
    }
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') word += line[i++];
    words.push_back(word);
  }
  return words;
}

std::string Plain(const std::string& word) {
  return !word.empty() && word[0] == '"' ? word.substr(1) : word;
}

VARIANT ArgumentOf(const std::string& word) {
  VARIANT v;
  VariantInit(&v);
  if (word.size() > 1 && word[0] == '#') {
    v.vt = VT_I4;
    v.lVal = static_cast<LONG>(std::strtol(word.c_str() + 1, nullptr, 0));
    return v;
  }
  v.vt = VT_BSTR;
  v.bstrVal = qm::com::SysAllocStringUtf8(Plain(word));
  return v;
}

std::string HresultText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(hr));
  return text;
}

class Session {
 public:
  void Run(std::istream& in) {
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      std::vector<std::string> words = Words(line);
      if (words.empty() || words[0][0] == ';') continue;
      try {
        Statement(words);
      } catch (const Failure& failure) {
        throw Failure{"line " + std::to_string(number) + ": " + failure.text};
      }
    }
  }

  void Statement(std::vector<std::string> words) {
    std::string keep;
    if (words.size() >= 2 && words[words.size() - 2] == "->") {
      keep = words.back();
      words.resize(words.size() - 2);
    }
    const std::string& verb = words[0];
    if (verb == "new") {
      NewDocument();
      const std::string flag = words.size() > 1 ? Plain(words[1]) : "0";
      Invoke(Document(), "Initialize", {flag[0] == '#' ? flag : "#" + flag}, DISPATCH_METHOD);
    } else if (verb == "open" && words.size() == 2) {
      Open(Plain(words[1]));
    } else if (verb == "initfrom" && words.size() == 2) {
      NewDocument();
      Check(Invoke(Document(), "InitializeFrom", {words[1]}, DISPATCH_METHOD), "InitializeFrom");
    } else if (verb == "call" && words.size() >= 3) {
      VARIANT result = Invoke(Object(words[1]), Plain(words[2]), {words.begin() + 3, words.end()}, DISPATCH_METHOD);
      Keep(keep, &result);
    } else if (verb == "get" && words.size() >= 3) {
      VARIANT result = Invoke(Object(words[1]), Plain(words[2]), {words.begin() + 3, words.end()},
                              DISPATCH_METHOD | DISPATCH_PROPERTYGET);
      if (keep.empty()) std::cout << qm::objdb::tools::VariantText(result) << "\n";
      Keep(keep, &result);
    } else if (verb == "put" && words.size() >= 4) {
      VARIANT result =
          Invoke(Object(words[1]), Plain(words[2]), {words.begin() + 3, words.end()}, DISPATCH_PROPERTYPUT);
      VariantClear(&result);
    } else if (verb == "each" && words.size() == 2) {
      Each(Object(words[1]));
    } else if (verb == "save") {
      std::vector<std::string> args;
      if (words.size() == 2) args.push_back("\"" + Plain(words[1]));
      Check(Invoke(Document(), "save", args, DISPATCH_METHOD), "save");
    } else if (verb == "attach" && words.size() == 2) {
      Check(Invoke(Document(), "AttachLibrary", {"\"" + Plain(words[1])}, DISPATCH_METHOD), "AttachLibrary");
    } else if (verb == "dump") {
      const std::string text = qm::objdb::tools::DumpDocument(Document());
      if (words.size() == 2) {
        std::ofstream file(Plain(words[1]), std::ios::binary);
        file << text;
        if (!file) throw Failure{"cannot write " + Plain(words[1])};
      } else {
        std::cout << text;
      }
    } else if (verb == "close") {
      VARIANT result = Invoke(Document(), "close", {}, DISPATCH_METHOD);
      VariantClear(&result);
      Finish();
    } else {
      throw Failure{"cannot read the statement \"" + verb + "\""};
    }
  }

  void NewDocument() {
    objects_.clear();
    document_.Reset();
    qm::com::ComPtr<IDispatch> document;
    HRESULT hr = CoCreateInstance(qm::objdb::CLSID_UserRootObjType, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                  reinterpret_cast<void**>(document.GetAddressOf()));
    if (FAILED(hr)) throw Failure{"cannot make a document: " + HresultText(hr)};
    document_ = document;
  }

  void Open(const std::string& name) {
    objects_.clear();
    document_.Reset();
    qm::com::ComPtr<IDispatch> document;
    HRESULT hr = qm::ovobj::ovOpenRoot(name.c_str(), IID_IDispatch, reinterpret_cast<void**>(document.GetAddressOf()));
    if (FAILED(hr) || !document) throw Failure{"cannot open " + name + ": " + HresultText(hr)};
    document_ = document;
  }

  IDispatch* Document() {
    if (!document_) throw Failure{"no document"};
    return document_.Get();
  }

  IDispatch* Object(const std::string& name) {
    if (name == "doc") return Document();
    auto it = objects_.find(name);
    if (it == objects_.end()) throw Failure{"no object " + name};
    return it->second.Get();
  }

  void Keep(const std::string& name, VARIANT* result) {
    if (!name.empty()) {
      if (result->vt != VT_DISPATCH || !result->pdispVal) throw Failure{"the result is no object to keep as " + name};
      objects_[name] = result->pdispVal;
    }
    VariantClear(result);
  }

  // For Each: _NewEnum, then every item.
  static void Each(IDispatch* object) {
    VARIANT result;
    VariantInit(&result);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    HRESULT hr = object->Invoke(DISPID_NEWENUM, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, &result,
                                nullptr, nullptr);
    qm::com::ComPtr<IEnumVARIANT> items;
    if (SUCCEEDED(hr) && (result.vt == VT_UNKNOWN || result.vt == VT_DISPATCH) && result.punkVal)
      hr = result.punkVal->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(items.GetAddressOf()));
    VariantClear(&result);
    if (FAILED(hr) || !items) throw Failure{"no enumeration: " + HresultText(FAILED(hr) ? hr : E_FAIL)};
    VARIANT item;
    VariantInit(&item);
    ULONG got = 0;
    while (items->Next(1, &item, &got) == S_OK && got == 1) {
      std::cout << qm::objdb::tools::VariantText(item) << "\n";
      VariantClear(&item);
    }
  }

  static void Check(VARIANT result, const char* what) {
    const bool failed = result.vt == VT_BOOL && result.boolVal != VARIANT_TRUE;
    VariantClear(&result);
    if (failed) throw Failure{std::string(what) + " failed"};
  }

  VARIANT Invoke(IDispatch* object, const std::string& member, const std::vector<std::string>& args, WORD flags) {
    std::u16string wide = qm::com::Utf8ToUtf16(member);
    LPOLESTR names[] = {wide.data()};
    DISPID id = 0;
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (FAILED(hr)) throw Failure{"no member " + member + ": " + HresultText(hr)};
    std::vector<VARIANT> values;
    for (auto it = args.rbegin(); it != args.rend(); ++it) values.push_back(ArgumentOf(*it));
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{values.data(), flags == DISPATCH_PROPERTYPUT ? &named : nullptr, static_cast<UINT>(values.size()),
                      flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
    VARIANT result;
    VariantInit(&result);
    hr = object->Invoke(id, IID_NULL, 0, flags, &params, flags == DISPATCH_PROPERTYPUT ? nullptr : &result, nullptr,
                        nullptr);
    for (VARIANT& v : values) VariantClear(&v);
    if (FAILED(hr)) {
      VariantClear(&result);
      throw Failure{member + " failed: " + HresultText(hr)};
    }
    return result;
  }

  void Finish() {
    objects_.clear();
    if (document_) {
      // A document that was opened or saved under a name stays registered until revoked.
      std::u16string wide = u"RevokeFromROT";
      LPOLESTR names[] = {wide.data()};
      DISPID id = 0;
      DISPPARAMS none{nullptr, nullptr, 0, 0};
      if (SUCCEEDED(document_->GetIDsOfNames(IID_NULL, names, 1, 0, &id)))
        document_->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
    }
    document_.Reset();
  }

 private:
  qm::com::ComPtr<IDispatch> document_;
  std::map<std::string, qm::com::ComPtr<IDispatch>> objects_;
};

int Usage() {
  std::fprintf(stderr,
               "usage: ovdoc [--fixed-ids] new FILE [--system-types] | convert FROM TO | dump FILE | run SCRIPT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  qm::IgnoreFileSizeSignal();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--fixed-ids") {
    qm::objdb::engine::SetGuidSource(qm::objdb::engine::CountingGuidSource(1));
    qm::objdb::engine::SetTickSource([] { return DWORD{0x1000}; });
    args.erase(args.begin());
  }
  if (args.empty()) return Usage();
  if (FAILED(qm::objdb::tools::RegisterProcessKinds())) {
    std::fprintf(stderr, "ovdoc: the engine's classes cannot be registered\n");
    return 1;
  }
  StderrSink sink;
  Session session;
  std::istringstream generated;
  std::ifstream file;
  std::istream* script = &generated;
  const std::string& command = args[0];
  if (command == "new" && (args.size() == 2 || (args.size() == 3 && args[2] == "--system-types"))) {
    generated.str(std::string("new ") + (args.size() == 3 ? "1" : "0") + "\nsave \"" + args[1] + "\n");
  } else if (command == "convert" && args.size() == 3) {
    generated.str("open \"" + args[1] + "\nsave \"" + args[2] + "\n");
  } else if (command == "dump" && args.size() == 2) {
    generated.str("open \"" + args[1] + "\ndump\n");
  } else if (command == "run" && args.size() == 2) {
    if (args[1] != "-") {
      file.open(args[1]);
      if (!file) {
        std::fprintf(stderr, "ovdoc: cannot read %s\n", args[1].c_str());
        return 1;
      }
      script = &file;
    } else {
      script = &std::cin;
    }
  } else {
    return Usage();
  }
  try {
    session.Run(*script);
  } catch (const Failure& failure) {
    session.Finish();
    std::fprintf(stderr, "ovdoc: %s\n", failure.text.c_str());
    return 1;
  }
  session.Finish();
  return 0;
}
