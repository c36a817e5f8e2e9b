// The errors a JScript run gives: where in the text an error lies, a failed COM call as a script
// Error, the stop the host asked for, and the RangeError natives raise. Not for the engine's run and
// its result (jscript_engine.cpp).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/com/core/error_info.h"
#include "platform/script/jscript/jscript_engine.h"
#include "platform/script/jscript/jscript_internal.h"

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

duk_ret_t newError(duk_context* ctx) {
  const duk_idx_t given = duk_get_top(ctx);
  const int line = callerLine(ctx);
  bool numbered = false;
  double number = 0;
  const char* text = "";
  if (given >= 2) {
    numbered = true;
    number = duk_to_number(ctx, 0);
    if (!duk_is_undefined(ctx, 1)) text = duk_to_string(ctx, 1);
  } else if (given == 1 && duk_is_number(ctx, 0)) {
    numbered = true;
    number = duk_get_number(ctx, 0);
  } else if (given == 1 && !duk_is_undefined(ctx, 0)) {
    text = duk_to_string(ctx, 0);
  }
  duk_push_error_object(ctx, DUK_ERR_ERROR, "%s", text);
  if (numbered) {
    const duk_uint_t own =
        DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_ENUMERABLE | DUK_DEFPROP_SET_CONFIGURABLE;
    duk_push_string(ctx, "number");
    duk_push_number(ctx, number);
    duk_def_prop(ctx, -3, own);
    duk_push_string(ctx, "description");
    duk_push_string(ctx, text);
    duk_def_prop(ctx, -3, own);
  }
  duk_push_int(ctx, line);
  duk_put_prop_string(ctx, -2, kLineKey);
  return 1;
}

namespace {

struct LanguageError {
  int code = 0;  // 0: none of the language's own
  std::string text;
};

// The language's error that `this` is, by its kind and the engine's message.
LanguageError languageErrorOfThis(duk_context* ctx, std::string* name, std::string* message) {
  duk_push_this(ctx);
  const auto textOf = [ctx](const char* key) {
    duk_get_prop_string(ctx, -1, key);
    duk_size_t size = 0;
    const char* text = duk_is_string(ctx, -1) ? duk_get_lstring(ctx, -1, &size) : "";
    std::string out(text, size);
    duk_pop(ctx);
    return out;
  };
  *name = textOf("name");
  *message = textOf("message");
  duk_pop(ctx);
  const std::string& m = *message;
  const auto starts = [&m](std::string_view p) { return m.compare(0, p.size(), p) == 0; };
  const auto ends = [&m](std::string_view p) {
    return m.size() >= p.size() && m.compare(m.size() - p.size(), p.size(), p) == 0;
  };
  if (*name == "ReferenceError" && starts("identifier '") && ends("' undefined") && m.size() >= 23)
    return {5009, "'" + m.substr(12, m.size() - 23) + "' is undefined"};
  if (*name == "TypeError" && (starts("cannot read property ") || starts("cannot write property ")) &&
      (ends(" of null") || ends(" of undefined")))
    return {5007, std::string("'") + (ends(" of null") ? "null" : "undefined") + "' is null or not an object"};
  if (*name == "TypeError" && starts("undefined not callable (property "))
    return {438, "Object doesn't support this property or method"};
  if (*name == "TypeError" && m.find(" not callable") != std::string::npos) return {5002, "Function expected"};
  if (*name == "TypeError" && (starts("object required") || m == "unexpected type")) return {5007, "Object expected"};
  if (*name == "URIError") return {5025, "The URI to be decoded is not a valid encoding"};
  if (*name == "SyntaxError") {
    // The compiler's errors (eval, Function) as the language numbers them.
    static constexpr struct {
      std::string_view message;
      int code;
      const char* text;
    } kSyntax[] = {
        {"unterminated statement", 1004, "Expected ';'"},
        {"unterminated string", 1015, "Unterminated string constant"},
        {"unterminated comment", 1016, "Unterminated comment"},
        {"expected identifier", 1010, "Expected identifier"},
        {"invalid variable declaration", 1010, "Expected identifier"},
        {"invalid token", 1014, "Invalid character"},
    };
    for (const auto& s : kSyntax)
      if (starts(s.message)) return {s.code, s.text};
    return {1002, "Syntax error"};
  }
  if (*name == "RangeError" && (m == "invalid array length" || m == "invalid length"))
    return {5029, "Array length must be a finite positive integer"};
  return {};
}

}  // namespace

duk_ret_t errorNumber(duk_context* ctx) {
  std::string name, message;
  const LanguageError e = languageErrorOfThis(ctx, &name, &message);
  if (e.code)
    duk_push_int(ctx, static_cast<int>(0x800A0000u | static_cast<unsigned>(e.code)));
  else if (name == "Error")
    duk_push_int(ctx, 0);
  else
    duk_push_undefined(ctx);
  return 1;
}

duk_ret_t errorDescription(duk_context* ctx) {
  std::string name, message;
  const LanguageError e = languageErrorOfThis(ctx, &name, &message);
  const std::string& text = e.code ? e.text : message;
  duk_push_lstring(ctx, text.data(), text.size());
  return 1;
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
