// The `pass` store: each item is the JSON text of the item in the entry
// <prefix>/<key>. Reads of the store's layout (does an entry exist, which
// entries are there) look at the store directory; everything that touches
// secrets runs `pass`.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "libs/format/format.h"
#include "libs/keyring/backends.h"
#include "libs/keyring/process.h"
#include "libs/os/os.h"

namespace zyx::keyring::internal {
namespace {

constexpr std::string_view kGpgSuffix = ".gpg";

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

class PassKeyring final : public Keyring {
 public:
  PassKeyring(std::string cmd, std::string dir, std::string prefix)
      : cmd_(std::move(cmd)), dir_(std::move(dir)), prefix_(std::move(prefix)) {}

  errors::Result<Item> Get(std::string_view key) override {
    // Checking the directory first lets a missing entry come back as ErrKeyNotFound, which callers
    // can test for, rather than as the text of a failed command.
    if (!Exists(key)) return ErrKeyNotFound();
    // The "--" ends the options, so a key that starts with a dash is still taken as an entry name.
    auto r = Run({"show", "--", Name(key)}, "");
    if (r.err) return r.err;
    return UnmarshalItem(*r);
  }

  errors::Error Set(const Item& item) override {
    // Arguments reach the child as C strings, so a NUL inside a key would cut it short: "a\0b"
    // would be stored as "a".
    if (item.Key.empty() || item.Key.find('\0') != std::string::npos) {
      return format::Errorf("keyring: invalid item key %q", item.Key);
    }
    // The JSON arrives on standard input: --multiline reads it to the end, and --force replaces an
    // existing entry without asking.
    return Run({"insert", "--multiline", "--force", "--", Name(item.Key)}, MarshalItem(item)).err;
  }

  errors::Error Remove(std::string_view key) override {
    if (!Exists(key)) return ErrKeyNotFound();
    return Run({"rm", "--force", "--", Name(key)}, "").err;
  }

  // Walks the tree below the prefix without running the command. `rel` is the path below that
  // root, so with prefix "p" the file p/x/a.gpg yields the key "x/a". Keys come in directory
  // order, unsorted.
  errors::Result<std::vector<std::string>> Keys() override {
    std::vector<std::string> keys;
    std::string root = dir_ + "/" + prefix_;
    std::function<errors::Error(const std::string&, const std::string&)> walk =
        [&](const std::string& path, const std::string& rel) -> errors::Error {
      DIR* d = opendir(path.c_str());
      if (!d) {
        // Before the first Set the prefix directory does not exist, which counts as an empty
        // keyring. Deeper down, a directory that cannot be opened is an error.
        if (errno == ENOENT && rel.empty()) return {};
        return os::PathError("open", path, errno);
      }
      errors::Error err;
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // Without a prefix the root is the store itself, so its dot entries, such as .gpg-id, are
        // skipped. Under a prefix or in a subdirectory, dot names can be real keys and stay.
        if (name == "." || name == ".." || (rel.empty() && name.rfind(".", 0) == 0 && prefix_.empty())) continue;
        std::string full = path + "/" + name;
        struct stat st{};
        // lstat does not follow links, so a link to a directory is not descended into and cannot
        // make the walk loop.
        if (lstat(full.c_str(), &st) != 0) continue;
        std::string sub = rel.empty() ? name : rel + "/" + name;
        if (S_ISDIR(st.st_mode)) {
          // Leaves the loop instead of returning, so that closedir below still runs.
          if ((err = walk(full, sub))) break;
        } else if (name.size() > kGpgSuffix.size() &&
                   name.compare(name.size() - kGpgSuffix.size(), kGpgSuffix.size(), kGpgSuffix) == 0) {
          keys.push_back(sub.substr(0, sub.size() - kGpgSuffix.size()));
        }
      }
      closedir(d);
      return err;
    };
    if (auto err = walk(root, "")) return err;
    return keys;
  }

  BackendType Backend() const override { return BackendType(kPassBackend); }

 private:
  std::string Name(std::string_view key) const {
    return prefix_.empty() ? std::string(key) : prefix_ + "/" + std::string(key);
  }

  bool Exists(std::string_view key) const {
    if (key.empty() || key.find('\0') != std::string_view::npos) return false;
    struct stat st{};
    std::string path = dir_ + "/" + Name(key) + std::string(kGpgSuffix);
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  errors::Result<std::string> Run(std::vector<std::string> args, const std::string& input) const {
    // Saved before the program name is put in front, so that error messages name the subcommand.
    std::string op = args.front();
    args.insert(args.begin(), cmd_);
    // Points the command at the same directory that Exists and Keys read.
    auto r = RunProcess(args, {"PASSWORD_STORE_DIR=" + dir_}, input);
    if (r.err) return errors::WrapPrefix("keyring: pass " + op, r.err);
    if (r->exit_code != 0) {
      std::string why = Trim(r->err);
      if (why.empty()) why = format::Sprintf("exit status %d", r->exit_code);
      return format::Errorf("keyring: pass %s: %s", op, why);
    }
    return std::move(r->out);
  }

  std::string cmd_;
  std::string dir_;
  std::string prefix_;
};

}  // namespace

// Decides availability without running the command: the program must be found and the store must
// hold a .gpg-id, the file that `pass init` writes.
errors::Result<KeyringPtr> OpenPass(const Config& cfg) {
  std::string cmd = cfg.PassCmd.empty() ? "pass" : cfg.PassCmd;
  if (FindProgram(cmd).empty()) return format::Errorf("keyring: %s not found", cmd);
  std::string dir = cfg.PassDir;
  if (dir.empty()) {
    const char* env = std::getenv("PASSWORD_STORE_DIR");
    dir = env && *env ? std::string(env) : "~/.password-store";
  }
  dir = ExpandTilde(dir);
  struct stat st{};
  if (stat((dir + "/.gpg-id").c_str(), &st) != 0) {
    return format::Errorf("keyring: no initialised pass store in %s", dir);
  }
  // Name and Keys add their own slash, so trailing ones are removed: "p//" becomes "p", and "/"
  // becomes no prefix at all.
  std::string prefix = cfg.PassPrefix;
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  return KeyringPtr(std::make_shared<PassKeyring>(std::move(cmd), std::move(dir), std::move(prefix)));
}

}  // namespace zyx::keyring::internal
