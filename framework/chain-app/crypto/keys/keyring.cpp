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

using detail::AsLocal;
using detail::ErrKeyWithAddressNotFound;

constexpr std::string_view kKeyhashFile = "keyhash";

std::mutex& TestPassMu() {
  static std::mutex mu;
  return mu;
}
std::string& TestPass() {
  static std::string pass = "wisp";
  return pass;
}

std::string Join(std::string_view dir, std::string_view name) { return std::string(dir) + "/" + std::string(name); }

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

keyring::Item NewItem(std::string key, std::vector<uint8_t> data) {
  keyring::Item item;
  item.Key = std::move(key);
  item.Data = std::move(data);
  return item;
}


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
  keyring::Config cfg;
  cfg.ServiceName = std::string(appName);
  if (test) {
    cfg.AllowedBackends = {std::string(keyring::kFileBackend)};
    cfg.FileDir = Join(dir, format::Sprintf("keyring-test-%s", appName));
    cfg.FilePasswordFunc = [](std::string_view) -> errors::Result<std::string> { return TestKeyringPassphrase(); };
    return cfg;
  }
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

keyring::Config newKWalletBackendKeyringConfig(std::string_view name) {
  keyring::Config cfg;
  cfg.AllowedBackends = {std::string(keyring::kKWalletBackend)};
  cfg.ServiceName = "kdewallet";
  cfg.KWalletAppID = std::string(name);
  cfg.KWalletFolder = "";
  return cfg;
}

namespace {

bool KeyhashMatches(const std::string& keyhash, std::string_view passphrase) {
  return !::zyx::crypto::bcrypt::CompareHashAndPassword(::zyx::crypto::bcrypt::Bytes(keyhash),
                                                        ::zyx::crypto::bcrypt::Bytes(passphrase));
}

}  // namespace

errors::Result<std::optional<std::string>> ReadKeyhash(std::string_view dir) {
  const std::string keyhashFilePath = Join(dir, kKeyhashFile);
  struct stat st {};
  if (stat(keyhashFilePath.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return format::Errorf("failed to open %s: %v", keyhashFilePath, os::ErrnoText(errno));
  }
  std::ifstream f(keyhashFilePath, std::ios::binary);
  std::stringstream ss;
  if (f) ss << f.rdbuf();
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
  client::input::Reader* reader = &in;
  return [dir = std::move(dir), reader](std::string_view) -> errors::Result<std::string> {
    const std::string keyhashFilePath = Join(dir, kKeyhashFile);
    auto stored = ReadKeyhash(dir);
    if (stored.err) return stored.err;
    const bool keyhashStored = stored.value.has_value();
    const std::string keyhash = stored.value.value_or("");

    for (int failureCounter = 1;; ++failureCounter) {
      if (failureCounter > maxPassphraseEntryAttempts) {
        return errors::Error::New("too many failed passphrase attempts");
      }
      auto pass = client::input::GetPassword("Enter keyring passphrase:", *reader);
      if (pass.err) {
        // Say why an entry was refused (too short); an input that ended
        // has nothing to say.
        if (!pass.err.Is(errors::ErrEOF())) PrintErr(pass.err.Text());
        continue;
      }

      if (keyhashStored) {
        if (KeyhashMatches(keyhash, *pass)) return pass;
        PrintErr(ErrIncorrectPassphrase().Text());
        continue;
      }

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
      auto hash = ::zyx::crypto::bcrypt::GenerateFromPassword(salt, ::zyx::crypto::bcrypt::Bytes(*pass), keyhashBcryptCost);
      if (hash.err) {
        PrintErr(hash.err.Text());
        continue;
      }
      // Readable by the owner alone: the hash lets anyone who reads it try
      // passphrases offline.
      std::string_view text(reinterpret_cast<const char*>(hash->data()), hash->size());
      if (auto err = os::WriteFile(keyhashFilePath, text, 0400)) return err;
      if (chmod(keyhashFilePath.c_str(), 0400) != 0) return os::PathError("chmod", keyhashFilePath, errno);
      return pass;
    }
  };
}

errors::Result<KeybasePtr> NewKeyring(std::string_view appName, std::string_view backend, std::string_view rootDir,
                                      client::input::Reader& userInput, const std::vector<KeybaseOption>& options) {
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

// ---- look-ups ----

bool keyringKeybase::HasKey(std::string_view name) { return !Get(name).err; }

errors::Result<InfoPtr> keyringKeybase::Get(std::string_view name) {
  auto item = db_->Get(infoKey(name));
  if (item.err) return item.err;
  if (item->Data.empty()) return keyerror::NewErrKeyNotFound(name);
  return unmarshalInfo(item->Data);
}

errors::Result<InfoPtr> keyringKeybase::GetByAddress(const types::AccAddress& address) {
  auto ik = db_->Get(addrKey(address));
  if (ik.err) return ik.err;
  if (ik->Data.empty()) return ErrKeyWithAddressNotFound(address);
  auto bs = db_->Get(std::string_view(reinterpret_cast<const char*>(ik->Data.data()), ik->Data.size()));
  if (bs.err) return bs.err;
  auto info = unmarshalInfo(bs->Data);
  if (info.err) return info.err;
  // An address item left behind by an older rewrite may name an entry that
  // now holds another key: that entry is not the key asked for.
  if (info.value->GetAddress() != address) return ErrKeyWithAddressNotFound(address);
  return info;
}

errors::Result<std::vector<InfoPtr>> keyringKeybase::List() {
  auto keys = db_->Keys();
  if (keys.err) return keys.err;
  std::sort(keys->begin(), keys->end());
  std::vector<InfoPtr> res;
  for (const auto& key : *keys) {
    if (!key.ends_with("info")) continue;
    auto item = db_->Get(key);
    if (item.err) return item.err;
    if (item->Data.empty()) return keyerror::NewErrKeyNotFound(key);
    auto info = unmarshalInfo(item->Data);
    if (info.err) return info.err;
    res.push_back(std::move(info.value));
  }
  return res;
}

// ---- creation ----

errors::Result<InfoPtr> keyringKeybase::CreateAccount(std::string_view name, std::string_view mnemonic,
                                                      std::string_view bip39Passwd, std::string_view encryptPasswd,
                                                      std::string_view hdPath, const SigningAlgo& algo) {
  return base_.CreateAccount(*this, name, mnemonic, bip39Passwd, encryptPasswd, hdPath, algo);
}

errors::Result<InfoPtr> keyringKeybase::CreateLedger(std::string_view name, const SigningAlgo& algo,
                                                     std::string_view hrp, uint32_t account, uint32_t index) {
  return base_.CreateLedger(*this, name, algo, hrp, account, index);
}

MnemonicResult keyringKeybase::CreateMnemonic(std::string_view name, Language language, std::string_view passwd,
                                              const SigningAlgo& algo) {
  return base_.CreateMnemonic(*this, name, language, passwd, algo);
}

errors::Result<InfoPtr> keyringKeybase::CreateMulti(std::string_view name, PubKeyPtr pub) {
  return base_.writeMultisigKey(*this, name, std::move(pub));
}

errors::Result<InfoPtr> keyringKeybase::CreateOffline(std::string_view name, PubKeyPtr pub, const SigningAlgo& algo) {
  return base_.writeOfflineKey(*this, name, std::move(pub), algo);
}

// ---- signing ----

errors::Result<PrivKeyPtr> keyringKeybase::LocalPrivKey(const InfoPtr& info) const {
  const localInfo* local = AsLocal(info);
  if (local->PrivKeyArmor.empty()) return errors::Error::New("private key not available");
  return ::zyx::crypto::encoding::amino::PrivKeyFromBytes(Bytes(local->PrivKeyArmor));
}

SignResult keyringKeybase::Sign(std::string_view name, std::string_view, std::span<const uint8_t> msg) {
  auto info = Get(name);
  if (info.err) return {{}, nullptr, info.err};
  return base_.SignWithEntry(*info.value, msg, [&] { return LocalPrivKey(info.value); });
}

// ---- export ----

errors::Result<std::string> keyringKeybase::Export(std::string_view name) {
  auto item = db_->Get(infoKey(name));
  if (item.err) return item.err;
  if (item->Data.empty()) {
    return errors::Error::New(format::Sprintf("no key to export with name: %s", name));
  }
  return mintkey::ArmorInfoBytes(item->Data);
}

errors::Result<std::string> keyringKeybase::ExportPubKey(std::string_view name) {
  auto info = Get(name);
  if (info.err) return info.err;
  return mintkey::ArmorPubKeyBytes(info.value->GetPubKey()->Bytes(), info.value->GetAlgo());
}

errors::Result<PrivKeyPtr> keyringKeybase::ExportPrivateKeyObject(std::string_view name, std::string_view) {
  auto info = Get(name);
  if (info.err) return info.err;
  if (info.value->GetType() != TypeLocal) return errors::Error::NewWithStack("only works on local private keys");
  return LocalPrivKey(info.value);
}

errors::Result<std::string> keyringKeybase::ExportPrivKey(std::string_view name, std::string_view,
                                                          std::string_view encryptPassphrase) {
  return base_.ExportPrivKey(*this, name, "", encryptPassphrase);
}

// ---- import ----

errors::Error keyringKeybase::Import(std::string_view name, std::string_view armor) {
  if (auto err = ValidateKeyName(name)) return err;
  if (auto existing = Get(name); !existing.err && !existing.value->GetPubKey()->Bytes().empty()) {
    return errors::Error::NewWithStack(format::Sprintf("cannot overwrite data for name: %s", name));
  }
  auto infoBytes = mintkey::UnarmorInfoBytes(armor);
  if (infoBytes.err) return infoBytes.err;
  auto info = unmarshalInfo(infoBytes.value);
  if (info.err) return info.err;
  return writeInfo(name, info.value);
}

errors::Error keyringKeybase::ImportPrivKey(std::string_view name, std::string_view armor,
                                            std::string_view passphrase) {
  if (auto err = ValidateKeyName(name)) return err;
  if (HasKey(name)) return errors::Error::NewWithStack(format::Sprintf("cannot overwrite key: %s", name));
  auto priv = mintkey::UnarmorDecryptPrivKey(armor, passphrase);
  if (priv.err) return errors::WrapWithStack(priv.err, "failed to decrypt private key: " + priv.err.Text());
  return writeLocalKey(name, priv.key, "", priv.algo).err;
}

errors::Error keyringKeybase::ImportPubKey(std::string_view name, std::string_view armor) {
  if (auto err = ValidateKeyName(name)) return err;
  if (auto existing = Get(name); !existing.err && !existing.value->GetPubKey()->Bytes().empty()) {
    return errors::Error::NewWithStack(format::Sprintf("cannot overwrite data for name: %s", name));
  }
  return base_.ImportArmoredPubKey(*this, name, armor);
}

// ---- maintenance ----

errors::Error keyringKeybase::Delete(std::string_view name, std::string_view, bool) {
  auto info = Get(name);
  if (info.err) return info.err;
  const std::string key = infoKey(name);
  const std::string address = addrKey(info.value->GetAddress());
  // The address item may lead to another name that holds the same key, or
  // be gone already: it changes only when it names this entry.
  auto indexed = db_->Get(address);
  if (!indexed.err && indexed->Data == Bytes(key)) {
    if (auto err = Unindex(info.value->GetAddress(), key)) return err;
  } else if (indexed.err && !indexed.err.Is(keyring::ErrKeyNotFound())) {
    return indexed.err;
  }
  return db_->Remove(key);
}

errors::Error keyringKeybase::Unindex(const types::AccAddress& address, const std::string& leaving) {
  const std::string item = addrKey(address);
  auto keys = db_->Keys();
  if (keys.err) return keys.err;
  std::sort(keys->begin(), keys->end());
  for (const auto& key : *keys) {
    if (key == leaving || !key.ends_with(".info")) continue;
    auto other = db_->Get(key);
    if (other.err || other->Data.empty()) continue;
    auto info = unmarshalInfo(other->Data);
    // Another name holding the same key keeps it findable by address.
    if (!info.err && info.value->GetAddress() == address) return db_->Set(NewItem(item, Bytes(key)));
  }
  return db_->Remove(item);
}

errors::Error keyringKeybase::Update(std::string_view name, std::string_view oldpass,
                                     const GetNewPassFunc& getNewpass) {
  auto info = Get(name);
  if (info.err) return info.err;
  return base_.UpdateLocal(*this, name, info.value, oldpass, getNewpass, "locally stored key required; received: ");
}

// ---- writers ----

errors::Result<InfoPtr> keyringKeybase::writeLocalKey(std::string_view name, const PrivKeyPtr& priv,
                                                      std::string_view, const SigningAlgo& algo) {
  std::vector<uint8_t> bz = priv->Bytes();
  InfoPtr info = newLocalInfo(std::string(name), priv->PubKey(), std::string(bz.begin(), bz.end()), algo);
  if (auto err = writeInfo(name, info)) return err;
  return info;
}

errors::Error keyringKeybase::writeInfo(std::string_view name, const InfoPtr& info) {
  if (name.empty() || db_->Backend() == keyring::kFileBackend) {
    if (auto err = ValidateKeyName(name)) return err;
  }
  const std::string key = infoKey(name);
  const std::string address = addrKey(info->GetAddress());

  // A rewrite under a new key must not leave the old key's address leading
  // here; the old item changes only when it still names this entry (another
  // name may hold that key and own the item now).
  std::optional<types::AccAddress> staleAddress;
  if (auto old = db_->Get(key); !old.err && !old->Data.empty()) {
    if (auto oldInfo = unmarshalInfo(old->Data); !oldInfo.err) {
      std::string oldAddress = addrKey(oldInfo.value->GetAddress());
      if (oldAddress != address) {
        if (auto indexed = db_->Get(oldAddress); !indexed.err && indexed->Data == Bytes(key)) {
          staleAddress = oldInfo.value->GetAddress();
        }
      }
    }
  }

  if (auto err = db_->Set(NewItem(key, marshalInfo(info)))) return err;
  if (auto err = db_->Set(NewItem(address, Bytes(key)))) return err;
  if (staleAddress) {
    // Best effort: the entry is written, and GetByAddress refuses an item
    // that leads to an entry of another address anyway.
    (void)Unindex(*staleAddress, key);
  }
  return {};
}

}  // namespace zyx::sdk::crypto::keys
