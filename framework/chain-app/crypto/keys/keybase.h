// The one interface through which commands, the client context and the
// transaction signer reach stored keys. Implemented by the database keybase
// (db_keybase.h), the lazy keybase that opens one around every call
// (lazy_keybase.h) and the keyring keybase.
//
//   auto kb = keys::NewInMemory();
//   auto made = kb->CreateMnemonic("alice", keys::Language::English, "passphrase", "secp256k1");
//   auto sig = kb->Sign("alice", "passphrase", msg);
//   if (sig.err) ...;
//
// Creating under a name that is taken replaces the entry. Every operation
// that returns an error has changed nothing it could avoid changing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/crypto/keys/info.h"
#include "framework/chain-app/types/address.h"
#include "libs/crypto/crypto.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::crypto::keys {

using ::zyx::crypto::PrivKeyPtr;

struct SignResult {
  std::vector<uint8_t> sig;
  PubKeyPtr pub;
  errors::Error err;
};

struct MnemonicResult {
  InfoPtr info;
  std::string mnemonic;
  errors::Error err;
};

// Asked for the new passphrase by Update, only once the old one opened the key.
using GetNewPassFunc = std::function<errors::Result<std::string>()>;

class Keybase {
 public:
  virtual ~Keybase() = default;

  virtual void CloseDB() = 0;

  virtual errors::Result<InfoPtr> CreateAccount(std::string_view name, std::string_view mnemonic,
                                                std::string_view bip39Passwd, std::string_view encryptPasswd,
                                                std::string_view hdPath, const SigningAlgo& algo) = 0;
  virtual errors::Result<InfoPtr> CreateLedger(std::string_view name, const SigningAlgo& algo, std::string_view hrp,
                                               uint32_t account, uint32_t index) = 0;
  virtual MnemonicResult CreateMnemonic(std::string_view name, Language language, std::string_view passwd,
                                        const SigningAlgo& algo) = 0;
  virtual errors::Result<InfoPtr> CreateMulti(std::string_view name, PubKeyPtr pub) = 0;
  virtual errors::Result<InfoPtr> CreateOffline(std::string_view name, PubKeyPtr pub, const SigningAlgo& algo) = 0;

  virtual errors::Error Delete(std::string_view name, std::string_view passphrase, bool skipPass) = 0;

  virtual errors::Result<std::string> Export(std::string_view name) = 0;
  virtual errors::Result<std::string> ExportPrivKey(std::string_view name, std::string_view decryptPassphrase,
                                                    std::string_view encryptPassphrase) = 0;
  virtual errors::Result<PrivKeyPtr> ExportPrivateKeyObject(std::string_view name, std::string_view passphrase) = 0;
  virtual errors::Result<std::string> ExportPubKey(std::string_view name) = 0;

  virtual errors::Result<InfoPtr> Get(std::string_view name) = 0;
  virtual errors::Result<InfoPtr> GetByAddress(const types::AccAddress& address) = 0;

  virtual errors::Error Import(std::string_view name, std::string_view armor) = 0;
  virtual errors::Error ImportPrivKey(std::string_view name, std::string_view armor, std::string_view passphrase) = 0;
  virtual errors::Error ImportPubKey(std::string_view name, std::string_view armor) = 0;

  virtual errors::Result<std::vector<InfoPtr>> List() = 0;

  virtual SignResult Sign(std::string_view name, std::string_view passphrase, std::span<const uint8_t> msg) = 0;

  virtual std::vector<SigningAlgo> SupportedAlgos() = 0;
  virtual std::vector<SigningAlgo> SupportedAlgosLedger() = 0;

  virtual errors::Error Update(std::string_view name, std::string_view oldpass, const GetNewPassFunc& getNewpass) = 0;
};

using KeybasePtr = std::shared_ptr<Keybase>;

}  // namespace zyx::sdk::crypto::keys
