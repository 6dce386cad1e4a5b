// Shared libraries opened at run time, on first use, rather than linked. A
// library that brings many others with it (libcurl: GnuTLS, Kerberos, LDAP,
// SSH; libsecret: GIO, GObject, GLib, libmount, SELinux) costs every process
// their loading, relocation and initialisers when linked, though most runs
// never call it. Its user compiles against its headers, binds the
// functions it calls and opens it the first time it needs it:
//
//   dynlib::Library lib("libcurl.so.4");
//   lib.Bind("curl_easy_init", &api.easy_init);
//   if (!lib.Error().empty()) return errors::Error::New(lib.Error());
//
// A library is never closed, so bound functions stay valid for the process.
#pragma once

#include <string>

namespace zyx::dynlib {

class Library {
 public:
  // Opens the library by its soname, every symbol resolved at once and
  // kept out of the process's global scope.
  explicit Library(const char* soname);

  // Points *fn at the function `name` (searched in the library and the
  // libraries it brings); null when it is missing or the library did not
  // open, which Error() then reports. F is the function's pointer type.
  template <class F>
  void Bind(const char* name, F* fn) {
    *fn = reinterpret_cast<F>(Symbol(name));
  }

  // Empty when the library opened and every name bound so far was found;
  // else the first failure: "cannot load <soname>: <why>" or
  // "<soname> has no <name>".
  const std::string& Error() const { return error_; }

 private:
  void* Symbol(const char* name);

  std::string soname_;
  void* handle_ = nullptr;
  std::string error_;
};

// For a library the process cannot go on without: writes `error` (a
// Library's Error()) to standard error and exits with code 1.
[[noreturn]] void ExitUnloadable(const std::string& error);

}  // namespace zyx::dynlib
