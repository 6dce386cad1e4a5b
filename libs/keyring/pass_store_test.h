// A throw-away pass store for tests: a gpg key without passphrase in a
// temporary GNUPGHOME (set for the whole process) and a store initialised
// for it. Every command is bounded by timeout(1).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "libs/keyring/process.h"

namespace zyx::keyring::testing {

class ThrowAwayPassStore {
 public:
  // False (with Why()) when gpg, pass or timeout are missing or set-up fails.
  bool Start() {
    for (const char* tool : {"gpg", "pass", "timeout", "gpgconf"}) {
      if (internal::FindProgram(tool).empty()) return Fail(std::string(tool) + " not installed");
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "kr-pass-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return Fail("mkdtemp failed");
    root_ = tmpl;
    std::filesystem::create_directories(root_ + "/gnupg");
    std::filesystem::permissions(root_ + "/gnupg", std::filesystem::perms::owner_all);
    setenv("GNUPGHOME", (root_ + "/gnupg").c_str(), 1);
    auto gen = internal::RunProcess(
        {"timeout", "60", "gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", "", "--quick-gen-key",
         "zyx keyring test <test@zyx.invalid>", "future-default", "default", "never"},
        {}, "");
    if (!gen.ok() || gen->exit_code != 0)
      return Fail("gpg key generation failed: " + (gen.ok() ? gen->err : gen.err.Text()));
    auto init = internal::RunProcess(
        {"timeout", "60", "pass", "init", "test@zyx.invalid"}, {"PASSWORD_STORE_DIR=" + StoreDir()}, "");
    if (!init.ok() || init->exit_code != 0)
      return Fail("pass init failed: " + (init.ok() ? init->err : init.err.Text()));
    return true;
  }
  ~ThrowAwayPassStore() {
    if (root_.empty()) return;
    (void)internal::RunProcess({"timeout", "30", "gpgconf", "--kill", "gpg-agent"}, {}, "");
    // The killed agent may still be removing its sockets while the tree is
    // walked: a file gone under the walk is no failure, walk again.
    std::error_code ec;
    for (int i = 0; i < 10; ++i) {
      std::filesystem::remove_all(root_, ec);
      if (!ec || !std::filesystem::exists(root_, ec)) break;
    }
  }

  std::string StoreDir() const { return root_ + "/store"; }
  const std::string& Root() const { return root_; }
  const std::string& Why() const { return why_; }

 private:
  bool Fail(std::string why) {
    why_ = std::move(why);
    return false;
  }
  std::string root_;
  std::string why_;
};

}  // namespace zyx::keyring::testing
