#include "platform/shared_library.hpp"

#include <dlfcn.h>

namespace mirelpad::platform {

std::expected<SharedLibrary, std::string> open_shared_library(std::initializer_list<const char*> names) {
  std::string error = "no library name was given";
  for (const char* name : names) {
    // Bound at once: a missing function shows here rather than as a crash in the middle of a call.
    if (void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return SharedLibrary{handle};
    const char* reason = dlerror();
    error = reason ? reason : std::string(name) + " does not load";
  }
  return std::unexpected(error);
}

void* library_symbol(SharedLibrary library, const char* name) {
  return library.handle == nullptr ? nullptr : dlsym(library.handle, name);
}

}  // namespace mirelpad::platform
