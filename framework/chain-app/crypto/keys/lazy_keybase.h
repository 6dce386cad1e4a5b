// The lazy keybase: a Keybase that holds no open database. Each operation
// that touches keys opens the LevelDB database <dir>/<name>.db, runs on a
// database keybase over it and closes it again, whether the operation
// succeeds, fails or throws. Any number of lazy keybases on one directory
// can exist while none is in use; an operation whose open fails (another
// process holding the database, say) returns "couldn't create db: ...".
//
//   KeybasePtr legacy = keys::New("keys", home + "/keys");
//   auto infos = legacy->List();
#pragma once

#include <string>
#include <vector>

#include "framework/chain-app/crypto/keys/base_keybase.h"
#include "framework/chain-app/crypto/keys/db_keybase.h"
#include "framework/chain-app/crypto/keys/keybase.h"
#include "libs/state-db/cv-db/db.h"

namespace zyx::sdk::crypto::keys {

class lazyKeybase final : public Keybase {
 public:
  lazyKeybase(std::string name, std::string dir, std::vector<KeybaseOption> options)
      : name_(std::move(name)), dir_(std::move(dir)), options_(std::move(options)) {}

  // Nothing is open between operations: does nothing.
  void CloseDB() override {}

  errors::Result<InfoPtr> CreateAccount(std::string_view name, std::string_view mnemonic, std::string_view bip39Passwd,
                                        std::string_view encryptPasswd, std::string_view hdPath,
                                        const SigningAlgo& algo) override;
  errors::Result<InfoPtr> CreateLedger(std::string_view name, const SigningAlgo& algo, std::string_view hrp,
                                       uint32_t account, uint32_t index) override;
  MnemonicResult CreateMnemonic(std::string_view name, Language language, std::string_view passwd,
                                const SigningAlgo& algo) override;
  errors::Result<InfoPtr> CreateMulti(std::string_view name, PubKeyPtr pub) override;
  errors::Result<InfoPtr> CreateOffline(std::string_view name, PubKeyPtr pub, const SigningAlgo& algo) override;
  errors::Error Delete(std::string_view name, std::string_view passphrase, bool skipPass) override;
  errors::Result<std::string> Export(std::string_view name) override;
  errors::Result<std::string> ExportPrivKey(std::string_view name, std::string_view decryptPassphrase,
                                            std::string_view encryptPassphrase) override;
  errors::Result<PrivKeyPtr> ExportPrivateKeyObject(std::string_view name, std::string_view passphrase) override;
  errors::Result<std::string> ExportPubKey(std::string_view name) override;
  errors::Result<InfoPtr> Get(std::string_view name) override;
  errors::Result<InfoPtr> GetByAddress(const types::AccAddress& address) override;
  errors::Error Import(std::string_view name, std::string_view armor) override;
  errors::Error ImportPrivKey(std::string_view name, std::string_view armor, std::string_view passphrase) override;
  errors::Error ImportPubKey(std::string_view name, std::string_view armor) override;
  errors::Result<std::vector<InfoPtr>> List() override;
  SignResult Sign(std::string_view name, std::string_view passphrase, std::span<const uint8_t> msg) override;
  // These two open no database.
  std::vector<SigningAlgo> SupportedAlgos() override;
  std::vector<SigningAlgo> SupportedAlgosLedger() override;
  errors::Error Update(std::string_view name, std::string_view oldpass, const GetNewPassFunc& getNewpass) override;

 private:
  // Opens the database, runs `op` on a database keybase over it and closes
  // the database on every way out.
  template <class R, class Op>
  R Run(Op&& op);

  std::string name_;
  std::string dir_;
  std::vector<KeybaseOption> options_;
};

// Makes sure `dir` exists (created with its parents, mode 0700); opens
// nothing. A directory that cannot be made is a broken invariant
// (errors::Panic "failed to create Keybase directory: ...").
KeybasePtr New(std::string name, std::string dir, std::vector<KeybaseOption> options = {});

}  // namespace zyx::sdk::crypto::keys
