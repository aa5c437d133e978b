// The few maths functions the companion's Unicode library and C++ runtime refer to, loaded from the C maths
// library the first time one is called. The companion calls none of them on its own paths, yet their
// references alone made the loader open and map the maths library at every start. Linked into the program itself (not
// its library), so these definitions are the ones the Unicode library's references find.
#include <cstdio>
#include <cstdlib>

#include "platform/shared_library.hpp"

namespace {

void* maths_function(const char* name) {
  static const auto library = mirelpad::platform::open_shared_library({"libm.so.6"});
  void* function = library ? mirelpad::platform::library_symbol(*library, name) : nullptr;
  if (function == nullptr) {
    std::fprintf(stderr, "mrpad: the C maths library has no %s\n", name);
    std::abort();
  }
  return function;
}

template <class Function>
Function* resolved(const char* name) {
  return reinterpret_cast<Function*>(maths_function(name));
}

}  // namespace

extern "C" {

double pow(double x, double y) {
  static auto* const function = resolved<double(double, double)>("pow");
  return function(x, y);
}

double log(double x) {
  static auto* const function = resolved<double(double)>("log");
  return function(x);
}

double fmod(double x, double y) {
  static auto* const function = resolved<double(double, double)>("fmod");
  return function(x, y);
}

double modf(double x, double* integral) {
  static auto* const function = resolved<double(double, double*)>("modf");
  return function(x, integral);
}

double round(double x) {
  static auto* const function = resolved<double(double)>("round");
  return function(x);
}

// The C++ runtime's number reading sets and restores the rounding mode around the C library's own.
int fegetround() {
  static auto* const function = resolved<int()>("fegetround");
  return function();
}

int fesetround(int mode) {
  static auto* const function = resolved<int(int)>("fesetround");
  return function(mode);
}

}  // extern "C"
