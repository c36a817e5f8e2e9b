// The errors a JScript run gives: where in the text an error lies, a failed COM call as a script
// Error, the stop the host asked for, and the RangeError natives raise. Not for the engine's run and
// its result (jscript_engine.cpp).
#include <cstdio>
#include <cstdlib>

#include "platform/com/core/error_info.h"
#include "platform/script/jscript_engine.h"

namespace qm::script::detail {

TextPosition textPositionOf(std::string_view code, std::size_t offset) {
  TextPosition position;
  const std::size_t end = std::min(offset, code.size());
  for (std::size_t i = 0; i < end; ++i) {
    const auto byte = static_cast<unsigned char>(code[i]);
    if (byte == '\n' || (byte == '\r' && (i + 1 >= code.size() || code[i + 1] != '\n'))) {
      ++position.line;
      position.column = 1;
    } else if ((byte & 0xC0) != 0x80) {
      position.column += byte >= 0xF0 ? 2 : 1;  // a character past U+FFFF is two units
    }
  }
  return position;
}

int callerLine(duk_context* ctx) {
  for (int level = -1; level >= -8; --level) {
    duk_inspect_callstack_entry(ctx, level);
    if (duk_is_undefined(ctx, -1)) {
      duk_pop(ctx);
      return 0;
    }
    duk_get_prop_string(ctx, -1, "lineNumber");
    int line = duk_get_int(ctx, -1);
    duk_pop_2(ctx);
    if (line > 0) return line;
  }
  return 0;
}

void pushComError(duk_context* ctx, HRESULT hr, const EXCEPINFO& info, const std::string& member) {
  std::string description;
  std::string source;
  if (hr == DISP_E_EXCEPTION) {
    if (info.scode) hr = info.scode;
    description = com::BstrToUtf8(info.bstrDescription);
    source = com::BstrToUtf8(info.bstrSource);
  } else {
    com::ComErrorText text = com::TakeComError();
    if (text.present) {
      description = text.description;
      source = text.source;
    }
  }
  if (description.empty()) {
    char buffer[96];
    const char* what = hr == DISP_E_UNKNOWNNAME || hr == DISP_E_MEMBERNOTFOUND
                           ? "Object doesn't support this property or method"
                       : hr == DISP_E_BADPARAMCOUNT ? "Wrong number of arguments or invalid property assignment"
                       : hr == DISP_E_TYPEMISMATCH  ? "Type mismatch"
                                                    : "Automation error";
    std::snprintf(buffer, sizeof buffer, "%s (0x%08X)", what, static_cast<unsigned>(hr));
    description = buffer;
    if (!member.empty()) description += ": '" + member + "'";
  }
  int line = callerLine(ctx);
  duk_push_error_object(ctx, DUK_ERR_ERROR, "%s", description.c_str());
  duk_push_int(ctx, hr);
  duk_put_prop_string(ctx, -2, "number");
  duk_push_string(ctx, description.c_str());
  duk_put_prop_string(ctx, -2, "description");
  duk_push_string(ctx, source.c_str());
  duk_put_prop_string(ctx, -2, "source");
  duk_push_int(ctx, line);
  duk_put_prop_string(ctx, -2, kLineKey);
}

void pushAbort(duk_context* ctx) {
  duk_push_object(ctx);
  duk_push_true(ctx);
  duk_put_prop_string(ctx, -2, kAbortKey);
  duk_push_string(ctx, "The page ended.");
  duk_put_prop_string(ctx, -2, "message");
}

void raiseRangeError(duk_context* ctx, const std::string& message) {
  int line = callerLine(ctx);
  duk_push_error_object(ctx, DUK_ERR_RANGE_ERROR, "%s", message.c_str());
  duk_push_int(ctx, line);
  duk_put_prop_string(ctx, -2, kLineKey);
  (void)duk_throw(ctx);
  std::abort();  // duk_throw does not return
}

}  // namespace qm::script::detail
