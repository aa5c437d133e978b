#pragma once
// Shared libraries loaded when they are first needed rather than at the program's start.
#include <expected>
#include <initializer_list>
#include <string>

namespace mirelpad::platform {

// An open library. It stays open for the rest of the program, so what it gives never dangles.
struct SharedLibrary {
  void* handle = nullptr;
};

// Opens the first of the names (library file names as the loader looks them up) that loads; the error
// gives the loader's reason for the last one.
std::expected<SharedLibrary, std::string> open_shared_library(std::initializer_list<const char*> names);

// The address of the named function or object in the library, or nullptr when it has none.
void* library_symbol(SharedLibrary library, const char* name);

}  // namespace mirelpad::platform
