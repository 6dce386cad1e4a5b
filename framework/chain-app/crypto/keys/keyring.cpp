/*
 * Keeps key entries in a keyring store. NewKeyring picks the settings by backend name, opens the
 * store and hands it to keyringKeybase, whose overrides supply the item reads and writes and the
 * private key form for StoreKeybase. Where newRealPrompt is configured, a bcrypt hash in the
 * keyhash file decides whether a typed passphrase is right, and the first passphrase accepted
 * creates that file. The test passphrase is process-wide state behind a mutex.
 */
#include "framework/chain-app/crypto/keys/keyring.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "framework/chain-app/crypto/keys/db_keybase.h"
#include "framework/chain-app/crypto/keys/internal.h"
#include "framework/chain-app/crypto/keys/keyerror/keyerror.h"
#include "framework/chain-app/crypto/keys/mintkey/mintkey.h"
#include "libs/crypto/bcrypt/bcrypt.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/format/format.h"
#include "libs/os/os.h"
#include "libs/rand/random.h"

namespace zyx::sdk::crypto::keys {

namespace {

constexpr std::string_view kKeyhashFile = "keyhash";

std::mutex& TestPassMu() {
  static std::mutex mu;
  return mu;
}
// Hands out a reference, so a caller must hold TestPassMu for as long as it uses the result.
std::string& TestPass() {
  static std::string pass = "wisp";
  return pass;
}

std::string Join(std::string_view dir, std::string_view name) { return std::string(dir) + "/" + std::string(name); }

keyring::Item NewItem(std::string key, std::vector<uint8_t> data) {
  keyring::Item item;
  item.Key = std::move(key);
  item.Data = std::move(data);
  return item;
}

constexpr char kNoPassphraseInput[] =
    "no keyring passphrase could be read: the input ended before one was given (no terminal?); type it on a "
    "terminal, give it on standard input, or choose another --keyring-backend";

void PrintErr(std::string_view line) {
  std::string s(line);
  s += '\n';
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

errors::Error ValidateKeyName(std::string_view name) {
  if (name.empty()) return errors::Error::New("invalid key name \"\": names may not be empty");
  // A name that would reach outside a directory (or cut a C path short)
  // when it becomes a file name.
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return errors::Error::New(format::Sprintf("invalid key name %q: names may not contain \"/\" or NUL", name));
  }
  return {};
}

std::string TestKeyringPassphrase() {
  std::lock_guard<std::mutex> lock(TestPassMu());
  return TestPass();
}

void SetTestKeyringPassphrase(std::string passphrase) {
  std::lock_guard<std::mutex> lock(TestPassMu());
  TestPass() = std::move(passphrase);
}

// ---- settings ----

keyring::Config lkbToKeyringConfig(std::string_view appName, std::string_view dir, client::input::Reader* in,
                                   bool test) {
  // With test set, only the file backend is allowed, in a directory of its own. Otherwise
  // AllowedBackends stays empty, which leaves the choice of store to keyring::Open.
  keyring::Config cfg;
  cfg.ServiceName = std::string(appName);
  if (test) {
    cfg.AllowedBackends = {std::string(keyring::kFileBackend)};
    cfg.FileDir = Join(dir, format::Sprintf("keyring-test-%s", appName));
    // Reads the passphrase when the keyring asks, not when the settings are built, so a later
    // SetTestKeyringPassphrase still counts.
    cfg.FilePasswordFunc = [](std::string_view) -> errors::Result<std::string> { return TestKeyringPassphrase(); };
    return cfg;
  }
  // The directory is dir itself here, not a keyring-<appName> folder below it, so the prompt's
  // hash lies at dir/keyhash.
  cfg.FileDir = std::string(dir);
  if (in) cfg.FilePasswordFunc = newRealPrompt(std::string(dir), *in);
  // When the pass store is the one that opens, the items go under this
  // home's own prefix, as with the "pass" backend: never at the top of the
  // user's password store, never shared by two homes.
  cfg.PassPrefix = Join(dir, format::Sprintf("keyring-%s", appName));
  return cfg;
}

keyring::Config newFileBackendKeyringConfig(std::string_view name, std::string_view dir, client::input::Reader& in) {
  keyring::Config cfg;
  cfg.AllowedBackends = {std::string(keyring::kFileBackend)};
  cfg.ServiceName = std::string(name);
  // The prompt below must get this same directory: for "app" and "/h" it is "/h/keyring-app", and
  // CheckKeyringPassphrase finds the hash only when given that path too.
  cfg.FileDir = FileKeyringDir(name, dir);
  cfg.FilePasswordFunc = newRealPrompt(cfg.FileDir, in);
  return cfg;
}

keyring::Config newPassBackendKeyringConfig(std::string_view name, std::string_view dir) {
  keyring::Config cfg;
  cfg.AllowedBackends = {std::string(keyring::kPassBackend)};
  cfg.ServiceName = std::string(name);
  cfg.PassPrefix = Join(dir, format::Sprintf("keyring-%s", name));
  return cfg;
}

// No root directory enters, so two homes with the same application name get equal settings.
keyring::Config newKWalletBackendKeyringConfig(std::string_view name) {
  keyring::Config cfg;
  cfg.AllowedBackends = {std::string(keyring::kKWalletBackend)};
  cfg.ServiceName = "kdewallet";
  cfg.KWalletAppID = std::string(name);
  cfg.KWalletFolder = "";
  return cfg;
}

namespace {

// The comparison returns an error on failure, so any error, not just a wrong passphrase, counts as
// no match.
bool KeyhashMatches(const std::string& keyhash, std::string_view passphrase) {
  return !::zyx::crypto::bcrypt::CompareHashAndPassword(
      ::zyx::crypto::bcrypt::Bytes(keyhash), ::zyx::crypto::bcrypt::Bytes(passphrase));
}

}  // namespace

// Gives an error, an empty optional when the file does not exist, or the file's content.
// newRealPrompt takes the empty optional as leave to set a new passphrase, so a file that exists
// but cannot be read must be an error.
errors::Result<std::optional<std::string>> ReadKeyhash(std::string_view dir) {
  const std::string keyhashFilePath = Join(dir, kKeyhashFile);
  struct stat st{};
  if (stat(keyhashFilePath.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return format::Errorf("failed to open %s: %v", keyhashFilePath, os::ErrnoText(errno));
  }
  std::ifstream f(keyhashFilePath, std::ios::binary);
  std::stringstream ss;
  if (f) ss << f.rdbuf();
  // An empty file sets the fail bit of ss, not of f, so it comes back as a present but empty hash.
  // Streams need not set errno, hence the EIO fallback.
  if (!f || f.bad()) {
    return format::Errorf("failed to read %s: %v", keyhashFilePath, os::ErrnoText(errno ? errno : EIO));
  }
  return std::optional<std::string>(ss.str());
}

std::string FileKeyringDir(std::string_view appName, std::string_view rootDir) {
  return Join(rootDir, format::Sprintf("keyring-%s", appName));
}

errors::Error CheckKeyringPassphrase(std::string_view dir, std::string_view passphrase) {
  auto stored = ReadKeyhash(dir);
  if (stored.err) return stored.err;
  // Without a stored hash nothing can vouch for the passphrase.
  if (!stored.value) return format::Errorf("no keyring passphrase is set in %s", dir);
  if (!KeyhashMatches(*stored.value, passphrase)) return ErrIncorrectPassphrase();
  return {};
}

keyring::PromptFunc newRealPrompt(std::string dir, client::input::Reader& in) {
  // The closure keeps this pointer, not a reader of its own, so the reader must outlive every use
  // of the prompt.
  client::input::Reader* reader = &in;
  return [dir = std::move(dir), reader](std::string_view) -> errors::Result<std::string> {
    const std::string keyhashFilePath = Join(dir, kKeyhashFile);
    auto stored = ReadKeyhash(dir);
    if (stored.err) return stored.err;
    const bool keyhashStored = stored.value.has_value();
    const std::string keyhash = stored.value.value_or("");

    // Each continue below spends an attempt, whether the entry was refused, wrong, not repeated
    // alike or could not be hashed. With a limit of 3, rounds 1 to 3 run and the fourth returns
    // the error.
    for (int failureCounter = 1;; ++failureCounter) {
      if (failureCounter > maxPassphraseEntryAttempts) {
        return errors::Error::New("too many failed passphrase attempts");
      }
      auto pass = client::input::GetPassword("Enter keyring passphrase:", *reader);
      if (pass.err && pass.err.Is(errors::ErrEOF())) {
        // Nothing more will come: the error stays the one of spent
        // attempts, and standard error says what happened.
        PrintErr(kNoPassphraseInput);
        return errors::Error::New("too many failed passphrase attempts");
      }
      if (pass.err) {
        PrintErr(pass.err.Text());  // why an entry was refused (too short)
        continue;
      }

      if (keyhashStored) {
        if (KeyhashMatches(keyhash, *pass)) return pass;
        PrintErr(ErrIncorrectPassphrase().Text());
        continue;
      }

      // With no hash stored, this passphrase becomes the one later entries are checked against, so
      // it is asked for twice lest a typing slip be stored.
      auto reEnteredPass = client::input::GetPassword("Re-enter keyring passphrase:", *reader);
      if (reEnteredPass.err) {
        PrintErr(reEnteredPass.err.Text());
        continue;
      }
      if (*reEnteredPass != *pass) {
        PrintErr("passphrase do not match");
        continue;
      }
      std::vector<uint8_t> salt(::zyx::crypto::bcrypt::kSaltSize);
      if (auto err = rand::ReadSystemRandom(salt)) {
        PrintErr(err.Text());
        continue;
      }
      auto hash =
          ::zyx::crypto::bcrypt::GenerateFromPassword(salt, ::zyx::crypto::bcrypt::Bytes(*pass), keyhashBcryptCost);
      if (hash.err) {
        PrintErr(hash.err.Text());
        continue;
      }
      // Readable by the owner alone: the hash lets anyone who reads it try
      // passphrases offline.
      std::string_view text(reinterpret_cast<const char*>(hash->data()), hash->size());
      // From here a failure returns instead of asking again, as another passphrase would not cure
      // a file error. The chmod sets the mode even where the file already existed.
      if (auto err = os::WriteFile(keyhashFilePath, text, 0400)) return err;
      if (chmod(keyhashFilePath.c_str(), 0400) != 0) return os::PathError("chmod", keyhashFilePath, errno);
      return pass;
    }
  };
}

errors::Result<KeybasePtr> NewKeyring(std::string_view appName, std::string_view backend, std::string_view rootDir,
                                      client::input::Reader& userInput, const std::vector<KeybaseOption>& options) {
  // The file and os settings keep a pointer to userInput in their prompt, so it must live as long
  // as the returned keybase may ask for a passphrase; the test settings get no reader.
  keyring::Config config;
  if (backend == BackendTest) {
    config = lkbToKeyringConfig(appName, rootDir, nullptr, true);
  } else if (backend == BackendFile) {
    config = newFileBackendKeyringConfig(appName, rootDir, userInput);
  } else if (backend == BackendOS) {
    config = lkbToKeyringConfig(appName, rootDir, &userInput, false);
  } else if (backend == BackendKWallet) {
    config = newKWalletBackendKeyringConfig(appName);
  } else if (backend == BackendPass) {
    config = newPassBackendKeyringConfig(appName, rootDir);
  } else {
    return errors::Error::New(format::Sprintf("unknown keyring backend %v", backend));
  }
  auto db = keyring::Open(config);
  if (db.err) return db.err;
  return KeybasePtr(std::make_shared<keyringKeybase>(newBaseKeybase(options), std::move(db.value)));
}

keyringKeybase::keyringKeybase(baseKeybase base, keyring::KeyringPtr db)
    : StoreKeybase(std::move(base), {.noKeyToExport = "no key to export with name: %s",
                                     .overwriteData = "cannot overwrite data for name: %s",
                                     .overwriteKey = "cannot overwrite key: %s",
                                     .importFailed = "failed to decrypt private key: ",
                                     .notLocal = "locally stored key required; received: "}),
      db_(std::move(db)) {}

// Any failure of Get reads as absent, not only a missing entry.
bool keyringKeybase::HasKey(std::string_view name) { return !Get(name).err; }

// ---- the store ----

errors::Result<std::optional<std::vector<uint8_t>>> keyringKeybase::readItem(std::string_view key) {
  auto item = db_->Get(key);
  if (item.err) return item.err;
  if (item->Data.empty()) return std::optional<std::vector<uint8_t>>();
  return std::optional<std::vector<uint8_t>>(std::move(item->Data));
}

errors::Result<std::vector<std::string>> keyringKeybase::itemKeys() {
  auto keys = db_->Keys();
  if (keys.err) return keys.err;
  std::sort(keys->begin(), keys->end());
  return keys;
}

// The passphrase and algorithm are ignored: the key's encoded bytes become the entry's
// PrivKeyArmor as they are, and protecting them is left to the store. They may contain NUL, so the
// string must be handled by length.
std::string keyringKeybase::sealPrivKey(const PrivKeyPtr& priv, std::string_view, const SigningAlgo&) {
  std::vector<uint8_t> bz = priv->Bytes();
  return std::string(bz.begin(), bz.end());
}

// Reverses sealPrivKey, again without the passphrase. An entry that holds no key bytes is refused
// before decoding.
errors::Result<PrivKeyPtr> keyringKeybase::openPrivKey(const localInfo& local, std::string_view) {
  if (local.PrivKeyArmor.empty()) return errors::Error::New("private key not available");
  return ::zyx::crypto::encoding::amino::PrivKeyFromBytes(detail::Bytes(local.PrivKeyArmor));
}

// An invalid name is an error, not an answer. A failed Get counts as free, and testing
// existing.err first keeps an unset value from being used.
errors::Result<bool> keyringKeybase::entryTaken(std::string_view name) {
  if (auto err = ValidateKeyName(name)) return err;
  auto existing = Get(name);
  return !existing.err && !existing.value->GetPubKey()->Bytes().empty();
}

errors::Error keyringKeybase::storeImported(std::string_view name, std::vector<uint8_t> infoBytes) {
  auto info = unmarshalInfo(infoBytes);
  if (info.err) return info.err;
  return writeInfo(name, info.value);
}

errors::Result<std::optional<std::vector<uint8_t>>> keyringKeybase::readIndexItem(std::string_view key) {
  auto item = db_->Get(key);
  // Must precede the general error test, or a missing index item would fail the caller. readItem
  // differs on both points: there a missing key is an error and empty data counts as no value.
  if (item.err.Is(keyring::ErrKeyNotFound())) return std::optional<std::vector<uint8_t>>();
  if (item.err) return item.err;
  return std::optional<std::vector<uint8_t>>(std::move(item->Data));
}

// Applies the changes in order and stops at the first failure, with no rollback: if the second of
// three fails, the first stays and the third is not tried. A change without a value removes its
// key.
errors::Error keyringKeybase::writeItems(std::vector<ItemChange> changes) {
  for (ItemChange& change : changes) {
    errors::Error err =
        change.value ? db_->Set(NewItem(std::move(change.key), std::move(*change.value))) : db_->Remove(change.key);
    if (err) return err;
  }
  return {};
}

// The rule against "/" and NUL holds only for the file backend, so others accept "a/b" here; an
// empty name is refused on every backend.
errors::Error keyringKeybase::checkEntryName(std::string_view name) {
  if (name.empty() || db_->Backend() == keyring::kFileBackend) return ValidateKeyName(name);
  return {};
}

}  // namespace zyx::sdk::crypto::keys
