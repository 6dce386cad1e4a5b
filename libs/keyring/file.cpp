// The encrypted-file store: one JWE compact token per item, in a file named
// by the item key.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <optional>

#include "libs/format/format.h"
#include "libs/keyring/backends.h"
#include "libs/keyring/jwe.h"
#include "libs/os/os.h"
#include "libs/tempfile/tempfile.h"
#include "libs/time/time.h"

namespace zyx::keyring::internal {
namespace {

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;

// A key that names exactly one file inside the directory.
bool PlainFileName(std::string_view key) {
  // "." and ".." are directories, and a "/" would reach into another one. A NUL would end the C
  // string early, so "nul\0x" would act on the file "nul".
  return !key.empty() && key != "." && key != ".." && key.find('/') == std::string_view::npos &&
         key.find('\0') == std::string_view::npos;
}

// The whole file; a missing file is ErrKeyNotFound().
errors::Result<std::string> ReadWhole(const std::string& path) {
  // Close-on-exec keeps the descriptor out of programs the process starts.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ErrKeyNotFound();
    return os::PathError("open", path, errno);
  }
  std::string out;
  char buf[4096];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may overwrite errno.
      int e = errno;
      close(fd);
      return os::PathError("read", path, e);
    }
    // End of file. An empty file gives an empty string here and is refused later, as a token.
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

// Maps each key to the file of that name in dir_. Get and Set need the passphrase, which is asked
// for on first need and kept as long as the object lives; Remove and Keys work on names alone and
// never prompt.
class FileKeyring final : public Keyring {
 public:
  FileKeyring(std::string dir, PromptFunc prompt) : dir_(std::move(dir)), prompt_(std::move(prompt)) {}

  errors::Result<Item> Get(std::string_view key) override {
    if (auto err = Unlock()) return err;
    if (!PlainFileName(key)) return ErrKeyNotFound();
    std::string path = Path(key);
    auto content = ReadWhole(path);
    if (content.err) return content.err;
    // Line ends after the token are not part of it: "a.b.c.d.e\r\n" is decrypted as "a.b.c.d.e".
    std::string token = std::move(*content);
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
    auto plain = jwe::Decrypt(token, *passphrase_);
    // The path is added in front, and callers can still match the cause with Is, for example
    // jwe::ErrDecrypt().
    if (plain.err) return errors::WrapPrefix(format::Sprintf("keyring: cannot read %s", path), plain.err);
    auto item = UnmarshalItem(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
    if (item.err) return errors::WrapPrefix(format::Sprintf("keyring: cannot read %s", path), item.err);
    return item;
  }

  errors::Error Set(const Item& item) override {
    if (!PlainFileName(item.Key)) {
      return format::Errorf(
          "keyring: item key %q cannot be a file name: it must be non-empty and hold no \"/\" or NUL", item.Key);
    }
    if (auto err = Unlock()) return err;
    std::string json = MarshalItem(item);
    // The time goes into the token's header, which can be read without the passphrase.
    auto token = jwe::Encrypt({reinterpret_cast<const uint8_t*>(json.data()), json.size()}, *passphrase_,
                              {{"created", time::Now().FormatRFC3339Nano()}});
    if (token.err) return token.err;
    std::string path = Path(item.Key);
    if (auto err = tempfile::WriteFileAtomic(path, *token, kFileMode)) return err;
    // The creation mask may only have narrowed the mode; make it exact.
    if (chmod(path.c_str(), kFileMode) != 0) return os::PathError("chmod", path, errno);
    return {};
  }

  errors::Error Remove(std::string_view key) override {
    if (!PlainFileName(key)) return ErrKeyNotFound();
    std::string path = Path(key);
    if (unlink(path.c_str()) != 0) {
      if (errno == ENOENT) return ErrKeyNotFound();
      return os::PathError("remove", path, errno);
    }
    return {};
  }

  errors::Result<std::vector<std::string>> Keys() override {
    std::vector<std::string> keys;
    DIR* d = opendir(dir_.c_str());
    if (!d) {
      if (errno == ENOENT) return keys;
      return os::PathError("open", dir_, errno);
    }
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st{};
      // stat follows links, so a link to a directory is left out too. A name whose stat fails
      // stays in the list.
      if (stat(Path(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      keys.push_back(std::move(name));
    }
    closedir(d);
    return keys;
  }

  BackendType Backend() const override { return BackendType(kFileBackend); }

 private:
  std::string Path(std::string_view key) const { return dir_ + "/" + std::string(key); }

  // The directory exists before the passphrase is asked for: the prompt may
  // keep a file beside the items.
  errors::Error Unlock() {
    // Done on each call, not just the first, so the directory is ensured even when the passphrase
    // is already known.
    if (auto err = os::EnsureDir(dir_, kDirMode)) return err;
    if (passphrase_) return {};
    if (!prompt_) return errors::Error::New("keyring: the file store has no passphrase function");
    auto pass = prompt_(format::Sprintf("Enter passphrase to unlock %s", dir_));
    if (pass.err) return pass.err;
    // Kept only after a successful prompt, so a failed one is asked again next time. Nothing is
    // decrypted here: a wrong passphrase first shows when Get reads an item.
    passphrase_ = std::move(*pass);
    return {};
  }

  std::string dir_;
  PromptFunc prompt_;
  // Unset means not asked yet; an empty passphrase counts as an answer.
  std::optional<std::string> passphrase_;
};

}  // namespace

errors::Result<KeyringPtr> OpenFile(const Config& cfg) {
  std::string dir = cfg.FileDir.empty() ? "~/.keyring" : cfg.FileDir;
  // "/a/b//" becomes "/a/b", since Path adds its own slash, while "/" alone stays. Nothing is
  // created here: that waits for the first Get or Set.
  dir = ExpandTilde(dir);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return KeyringPtr(std::make_shared<FileKeyring>(std::move(dir), cfg.FilePasswordFunc));
}

}  // namespace zyx::keyring::internal
