/*
 * Turns a Config into a usable keyring by trying backend openers in turn and returning the first
 * success. One ordered table feeds both Open, which goes through Candidates to honour the
 * configured choice, and AvailableBackends, which probes the whole table. The helpers in internal
 * derive the home directory and the session bus address from the environment, with fallbacks.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "libs/format/format.h"
#include "libs/keyring/backends.h"
#include "libs/keyring/keyring.h"

namespace zyx::keyring {
namespace internal {

std::string HomeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "";
}

std::string ExpandTilde(const std::string& path) {
  if (path == "~") return HomeDir();
  // Dropping just the "~" keeps the slash: with HOME=/home/a, "~/x" becomes "/home/a/x", while
  // "~b/x" is returned unchanged.
  if (path.rfind("~/", 0) == 0) return HomeDir() + path.substr(1);
  return path;
}

std::string SessionBusAddress() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return a;
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) {
    std::string path = std::string(r) + "/bus";
    struct stat st{};
    if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + path;
  }
  return "";
}

}  // namespace internal

namespace {

using Opener = errors::Result<KeyringPtr> (*)(const Config&);

const std::vector<std::pair<std::string_view, Opener>>& Openers() {
  static const std::vector<std::pair<std::string_view, Opener>> openers = {
      {kSecretServiceBackend, &internal::OpenSecretService},
      {kKWalletBackend, &internal::OpenKWallet},
      {kPassBackend, &internal::OpenPass},
      {kFileBackend, &internal::OpenFile},
  };
  return openers;
}

// An empty list means all openers in table order; otherwise the caller's order decides. One
// unknown name fails the whole call, even beside valid ones.
errors::Result<std::vector<Opener>> Candidates(const Config& cfg) {
  std::vector<Opener> out;
  if (cfg.AllowedBackends.empty()) {
    for (const auto& [name, open] : Openers()) out.push_back(open);
    return out;
  }
  for (const auto& want : cfg.AllowedBackends) {
    Opener found = nullptr;
    for (const auto& [name, open] : Openers()) {
      if (name == want) found = open;
    }
    if (!found) return format::Errorf("unknown keyring backend type %q", want);
    out.push_back(found);
  }
  return out;
}

}  // namespace

errors::Result<KeyringPtr> Open(const Config& cfg) {
  auto candidates = Candidates(cfg);
  if (candidates.err) return candidates.err;
  for (Opener open : *candidates) {
    auto kr = open(cfg);
    // An opener's own error is dropped here, so callers see just ErrNoAvailImpl when none
    // succeeds.
    if (kr.ok()) return kr;
  }
  return ErrNoAvailImpl();
}

std::vector<BackendType> AvailableBackends(const Config& cfg) {
  std::vector<BackendType> out;
  for (const auto& [name, open] : Openers()) {
    if (open(cfg).ok()) out.emplace_back(name);
  }
  return out;
}

}  // namespace zyx::keyring
