// Internals of the JScript engine shared by its source files: text and value conversions between
// Duktape and Automation (jscript_values.cpp) and the wrapping of COM objects as script objects
// (jscript_host_objects.cpp). Not for use outside platform/script.
#pragma once

#include <duktape.h>

#include <string>
#include <string_view>

#include "platform/com/com.h"

namespace qm::script::detail {

// UTF-16 as Duktape keeps text (each code unit as its own 1-3 byte sequence) and back.
std::string toCesu8(std::u16string_view text);
std::u16string fromCesu8(const char* data, std::size_t size);
void pushText(duk_context* ctx, std::u16string_view text);
std::u16string textAt(duk_context* ctx, duk_idx_t idx);
std::string utf8At(duk_context* ctx, duk_idx_t idx);

bool isInstanceOf(duk_context* ctx, duk_idx_t idx, const char* constructor);
// A VARIANT as a script value (objects wrapped, byte arrays as Uint8Array, other arrays as
// script arrays) and a script value as a VARIANT (numbers as VT_I4 when whole, else VT_R8).
// Both raise script errors (so call them where an error is caught: in a native or a protected
// call): an I8 beyond 2^53, an array nested too deeply (or holding itself), an array bigger than
// the heap's remaining budget.
void pushVariant(duk_context* ctx, const VARIANT& in);
// Marks the Date object at `idx` as a date from Automation: typeof answers "date" for it.
void markVarDate(duk_context* ctx, duk_idx_t idx);
// The hidden property of a script array made from a SAFEARRAY that is not one-dimensional from 0:
// its bounds, lower and upper of each dimension in turn (read by VBArray).
inline constexpr const char* kArrayBoundsKey = DUK_HIDDEN_SYMBOL("qmBounds");
void toVariant(duk_context* ctx, duk_idx_t idx, com::Variant& out);
// Memory made outside the heap for a script's values (arrays handed to COM) is charged to the
// heap's budget while the call that made it runs: chargeHeap answers false when the budget has
// not that much left, and a HeapChargeScope gives back what was charged during its life.
bool chargeHeap(duk_context* ctx, std::size_t bytes);
class HeapChargeScope {
 public:
  explicit HeapChargeScope(duk_context* ctx);
  ~HeapChargeScope();
  HeapChargeScope(const HeapChargeScope&) = delete;
  HeapChargeScope& operator=(const HeapChargeScope&) = delete;

 private:
  duk_context* ctx_;
  std::size_t start_;
};
// Throws a script RangeError carrying the line of the script that called the native.
[[noreturn]] void raiseRangeError(duk_context* ctx, const std::string& message);

// The script's Error constructor: Error(number, description) and Error(number) as the reference
// has them (the description is the message too), Error(message) as the standard has it; the error
// carries the line of the script that made it.
duk_ret_t newError(duk_context* ctx);
// The getters of Error.prototype's number and description: the language's own errors answer their
// number and description as the reference has them (read from the error's kind and message, so that
// nothing runs while an error is made), an Error made by a script 0 and its message.
duk_ret_t errorNumber(duk_context* ctx);
duk_ret_t errorDescription(duk_context* ctx);

// Conditional compilation (jscript_conditional.cpp): whether a text turns it on (@cc_on), and the
// text to compile, the text left out by @if and comments as spaces and line ends.
bool usesConditionalCompilation(std::string_view code);
std::string conditionalCompile(std::string_view code);

// A COM object as a script object, and the object behind a script value (null when none).
void pushDispatch(duk_context* ctx, IDispatch* disp);
IDispatch* dispatchOf(duk_context* ctx, duk_idx_t idx);

}  // namespace qm::script::detail
