#include "libs/dynlib/dynlib.h"

#include <dlfcn.h>

namespace zyx::dynlib {

Library::Library(const char* soname) : soname_(soname) {
  handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    error_ = "cannot load " + soname_ + ": " + (why != nullptr ? why : "unknown error");
  }
}

void* Library::Symbol(const char* name) {
  if (handle_ == nullptr) return nullptr;
  void* sym = dlsym(handle_, name);
  if (sym == nullptr && error_.empty()) error_ = soname_ + " has no " + name;
  return sym;
}

}  // namespace zyx::dynlib
