// A user library of DLL-function methods in plain C forms: whole numbers, reals, narrow and wide
// texts, and out parameters, each declared with its form. Exit has no form: it must never be called.
#include "objdb/method_plugin.h"

#include <cstdlib>
#include <cstring>
#include <string>

OV_METHOD_FORM(AddInts, "i(ii)")
extern "C" __attribute__((visibility("default"))) int AddInts(int a, int b) {
  return a + b;
}

OV_METHOD_FORM(Scale, "d(dd)")
extern "C" __attribute__((visibility("default"))) double Scale(double x, double factor) {
  return x * factor;
}

// Bytes of a UTF-8 text.
OV_METHOD_FORM(NarrowBytes, "i(s)")
extern "C" __attribute__((visibility("default"))) int NarrowBytes(const char* text) {
  return static_cast<int>(std::strlen(text));
}

// UTF-16 units of a wide text.
OV_METHOD_FORM(WideUnits, "i(w)")
extern "C" __attribute__((visibility("default"))) int WideUnits(const char16_t* text) {
  int units = 0;
  while (text[units]) ++units;
  return units;
}

// The text in brackets; the library keeps the returned text.
OV_METHOD_FORM(Bracket, "s(s)")
extern "C" __attribute__((visibility("default"))) const char* Bracket(const char* text) {
  thread_local std::string kept;
  kept = std::string("[") + text + "]";
  return kept.c_str();
}

// The wide text reversed.
OV_METHOD_FORM(Reverse, "w(w)")
extern "C" __attribute__((visibility("default"))) const char16_t* Reverse(const char16_t* text) {
  thread_local std::u16string kept;
  kept = text;
  kept.assign(kept.rbegin(), kept.rend());
  return kept.c_str();
}

// Halves n into two out parameters: the whole half and the exact one.
OV_METHOD_FORM(Halve, "v(iID)")
extern "C" __attribute__((visibility("default"))) void Halve(int n, int* whole, double* exact) {
  *whole = n / 2;
  *exact = n / 2.0;
}

extern "C" __attribute__((visibility("default"))) void Exit(int code) {
  std::exit(code);
}
