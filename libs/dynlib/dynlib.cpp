/*
 * Opens a shared library and looks up its functions, keeping the first failure as text instead of
 * throwing.
 */
#include "libs/dynlib/dynlib.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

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

void ExitUnloadable(const std::string& error) {
  std::fprintf(stderr, "%s\n", error.c_str());
  std::fflush(stderr);
  // _Exit skips atexit handlers and static destructors and need not flush stdio, hence the
  // explicit fflush before it.
  std::_Exit(1);
}

}  // namespace zyx::dynlib
