/*
 * Opens a shared library and looks up symbols in it; symbol() gives null until open() has
 * succeeded.
 */
#include "support/linux/shared_library.hpp"

#include <dlfcn.h>

namespace ambrelle {

bool SharedLibrary::open(const char* file, std::string& why) {
  // RTLD_NOW resolves undefined functions here, so an unusable library fails now, not at a later
  // call.
  handle_ = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* error = ::dlerror();
    why = error != nullptr ? error : std::string(file) + " did not load";
  }
  return handle_ != nullptr;
}

void* SharedLibrary::symbol(const char* name) const {
  return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

}  // namespace ambrelle
