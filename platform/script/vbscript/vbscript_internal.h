// Shared between the VBScript engine and its built-in functions: the run-time error the
// interpreter throws, the language's error numbers and texts, and the built-in function table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/com.h"

namespace qm::script::vb {

// Run-time error numbers of the language.
enum ErrorNumber : int {
  kInvalidProcedureCall = 5,
  kOverflow = 6,
  kOutOfMemory = 7,
  kSubscriptOutOfRange = 9,
  kArrayFixed = 10,
  kDivisionByZero = 11,
  kTypeMismatch = 13,
  kOutOfStack = 28,
  kCannotCreateObject = 429,
  kFileOrClassNotFound = 432,
  kNoSuchMember = 438,
  kArgumentNotOptional = 449,
  kWrongArgumentCount = 450,
  kObjectRequired = 424,
  kObjectNotSet = 91,
  kForLoopNotInitialised = 92,
  kUndefinedVariable = 500,
  kIllegalAssignment = 501,
  kObjectNotCollection = 451,
  kClassNotDefined = 506,
};

// What the interpreter throws for a run-time error. `hr` is the COM error behind it, or the
// language's own HRESULT (0x800A0000 + number).
struct RuntimeError {
  int number = 0;
  std::string description;
  std::string source;  // empty: "VBScript runtime error"
  HRESULT hr = S_OK;
  int line = 0, column = 0;
  std::string helpFile;  // Err.Raise's help file and context, or an object's exception's
  LONG helpContext = 0;
};

// What the Err object holds: one per engine, shared with the Err objects a script keeps
// (`Set e = Err`).
struct ErrState {
  LONG number = 0;
  std::string description, source, helpFile;
  LONG helpContext = 0;
};
// Err as an object (Number is its default member; Description, Source, HelpFile and HelpContext
// read and write `state`; Clear and Raise as the language's).
[[nodiscard]] HRESULT createErrObject(std::shared_ptr<ErrState> state, IDispatch** out);

std::string errorText(int number);
// The HRESULT of a language error number.
[[nodiscard]] inline HRESULT hresultOf(int number) {
  return static_cast<HRESULT>(0x800A0000u | static_cast<unsigned>(number & 0xFFFF));
}
[[noreturn]] void raise(int number, std::string detail = {});
// A failed COM call as the language's error: known HRESULTs map to their numbers.
[[noreturn]] void raiseHr(HRESULT hr, std::string detail = {}, const EXCEPINFO* info = nullptr);
// Checks a Var* result: a failure becomes the language's error.
inline void check(HRESULT hr) {
  if (FAILED(hr)) raiseHr(hr);
}

// Rnd's generator: the language's sequence (so a program seeded alike draws alike), one per
// engine so that pages never share or disturb each other's numbers.
class RandomGenerator {
 public:
  // Rnd(argument): below zero the same number for the same argument, zero the last number,
  // above zero (or not given) the next one.
  float next(double argument, bool given);
  void randomize(double seed);  // Randomize seed
  void randomize();             // Randomize: seeded from the clock

 private:
  float current() const;
  std::uint32_t seed_ = 327680;
};

// Timer's value: seconds since the local midnight, with their fraction.
double secondsSinceMidnight();

// The locale conversions between numbers and text follow (SetLocale, GetLocale): one per engine,
// in force on the thread while the engine runs. English (United States) unless a script sets
// another.
inline constexpr LCID kDefaultLocale = 0x0409;
LCID scriptLocale();
// Makes `lcid` the thread's script locale and answers the one it replaces.
LCID setScriptLocale(LCID lcid);

// What built-in functions may ask of the engine.
struct BuiltinHost {
  std::function<HRESULT(std::string_view progId, IDispatch** out)> createObject;
  std::size_t memoryLimit = 0;
  // Asked now and then inside long loops of built-ins: throws the engine's own signal when the
  // run must stop (past its time budget, or the host asked to end).
  std::function<void()> checkTime;
  RandomGenerator random;
  LCID locale = kDefaultLocale;  // the engine's, kept from run to run
};

using BuiltinFn = com::Variant (*)(BuiltinHost& host, std::span<com::Variant> args);
struct Builtin {
  const char* name;  // lower case
  int minArgs, maxArgs;
  BuiltinFn fn;
};
const Builtin* findBuiltin(const std::string& lname);
// The formatting and date-part built-ins (vbscript_formatting.cpp), the byte functions
// (vbscript_bytes.cpp) and GetLocale/SetLocale (vbscript_locale.cpp), which findBuiltin also finds.
std::span<const Builtin> formattingBuiltins();
std::span<const Builtin> byteBuiltins();
std::span<const Builtin> localeBuiltins();
// A date written with a month's name or its first three letters: "January 2, 2000",
// "2 January 2000", "Jan 2 2000". False for any other text.
bool dateFromMonthName(std::u16string_view text, DATE* out);
// The language's named constants (vbCrLf, vbString, ...).
bool findConstant(const std::string& lname, com::Variant* out);

// Helpers the built-ins and the interpreter share.
std::u16string textOf(const VARIANT& v);  // CStr's rules; Null is a type mismatch (94 in the language)
double doubleOf(const VARIANT& v);
LONG longOf(const VARIANT& v);
bool boolOf(const VARIANT& v);
// A Double or Single, which the language writes with 15 or 7 significant digits.
bool isFloating(const VARIANT& v);
com::Variant floatingText(const VARIANT& v);
void appendFloatingText(std::u16string& out, const VARIANT& v);  // floatingText's units, added to `out`
// VT_ARRAY of VARIANTs from values (lower bound 0).
com::Variant makeArray(std::span<com::Variant> values);
// `count` values of T, known at the start: on the stack for up to N of them, else on the heap.
template <class T, std::size_t N>
class FewOrMany {
 public:
  explicit FewOrMany(std::size_t count) : count_(count) {
    if (count > N) many_.resize(count);
  }
  T* data() { return count_ > N ? many_.data() : few_; }
  std::size_t size() const { return count_; }
  T& operator[](std::size_t i) { return data()[i]; }

 private:
  std::size_t count_;
  T few_[N];
  std::vector<T> many_;
};
// The value behind VT_BYREF (a view, not a copy).
const VARIANT& deref(const VARIANT& v);

}  // namespace qm::script::vb
