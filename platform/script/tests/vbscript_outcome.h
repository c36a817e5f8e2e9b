// What a VBScript snippet left in the global `r`, as the VBScript test tables compare it.
#pragma once

#include <cstdio>
#include <string>

#include "platform/com/com.h"
#include "platform/script/script_engine.h"

namespace {

// The value of `r` as "VT_xxx text", or "error N line L" for a failed run (N is the language's
// number for its own errors, else the HRESULT in hex), or "aborted".
inline std::string outcome(qm::script::ScriptEngine& engine, const std::string& code) {
  qm::script::ScriptError error;
  qm::script::RunResult result = engine.run(code, "test", &error);
  if (result == qm::script::RunResult::Aborted) return "aborted";
  if (result == qm::script::RunResult::Failed) {
    unsigned hr = static_cast<unsigned>(error.hr);
    char number[32];
    if ((hr & 0xFFFF0000u) == 0x800A0000u)
      std::snprintf(number, sizeof number, "%u", hr & 0xFFFF);
    else
      std::snprintf(number, sizeof number, "0x%08X", hr);
    return "error " + std::string(number) + " line " + std::to_string(error.line);
  }
  qm::com::Variant r;
  engine.getGlobal("r", r.Get());
  std::string text;
  if (r.Type() == VT_EMPTY || r.Type() == VT_NULL) return qm::com::VarTypeName(r.Type());
  if (FAILED(r.ToUtf8(&text))) return qm::com::VarTypeName(r.Type());
  return qm::com::VarTypeName(r.Type()) + " " + text;
}

// One row of a table: what it shows, the code, the outcome expected.
struct Case {
  const char* what;
  const char* code;
  const char* expected;
};

}  // namespace
