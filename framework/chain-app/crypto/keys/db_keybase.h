// The database keybase: key entries in a key-value database, in memory
// (NewInMemory, for dry runs) or in the legacy LevelDB keybase (reached
// through the lazy keybase).
//
// Two items per key, the keys being the bytes of these texts:
//   "<name>.info"             the entry, length-prefixed on CryptoCdc()
//   "<bech32 address>.address" the bytes "<name>.info": an index from the
//                             address to the name's entry
// Nothing else is stored; stored keybases keep reading and writing this form.
//
// Database errors come back unchanged, writes and deletes included, and a
// failed write leaves the items as they were. Local private keys are stored
// encrypted under their passphrase and armored (mintkey).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/crypto/keys/base_keybase.h"
#include "framework/chain-app/crypto/keys/keybase.h"
#include "libs/state-db/cv-db/db.h"

namespace zyx::sdk::crypto::keys {

// "<name>.info".
std::string infoKey(std::string_view name);
// "<bech32 account address>.address".
std::string addrKey(const types::AccAddress& address);

class dbKeybase final : public Keybase, public keyWriter {
 public:
  dbKeybase(baseKeybase base, state_db::cv_db::DBPtr db) : base_(std::move(base)), db_(std::move(db)) {}

  // Closes the database; its error is dropped.
  void CloseDB() override;

  errors::Result<InfoPtr> CreateAccount(std::string_view name, std::string_view mnemonic,
                                        std::string_view bip39Passwd, std::string_view encryptPasswd,
                                        std::string_view hdPath, const SigningAlgo& algo) override;
  errors::Result<InfoPtr> CreateLedger(std::string_view name, const SigningAlgo& algo, std::string_view hrp,
                                       uint32_t account, uint32_t index) override;
  MnemonicResult CreateMnemonic(std::string_view name, Language language, std::string_view passwd,
                                const SigningAlgo& algo) override;
  // pub must be a multisig threshold key.
  errors::Result<InfoPtr> CreateMulti(std::string_view name, PubKeyPtr pub) override;
  // Stores algo as given, whether supported or not.
  errors::Result<InfoPtr> CreateOffline(std::string_view name, PubKeyPtr pub, const SigningAlgo& algo) override;

  // A local entry needs its passphrase unless skipPass.
  errors::Error Delete(std::string_view name, std::string_view passphrase, bool skipPass) override;

  // The stored entry bytes, armored.
  errors::Result<std::string> Export(std::string_view name) override;
  errors::Result<std::string> ExportPrivKey(std::string_view name, std::string_view decryptPassphrase,
                                            std::string_view encryptPassphrase) override;
  errors::Result<PrivKeyPtr> ExportPrivateKeyObject(std::string_view name, std::string_view passphrase) override;
  errors::Result<std::string> ExportPubKey(std::string_view name) override;

  errors::Result<InfoPtr> Get(std::string_view name) override;
  // Only an entry whose own address is `address` is found.
  errors::Result<InfoPtr> GetByAddress(const types::AccAddress& address) override;

  // Stores exported entry bytes under the name as they are, without an
  // address item: Get and List find the entry, GetByAddress does not.
  errors::Error Import(std::string_view name, std::string_view armor) override;
  // The key is stored encrypted under the passphrase that opened the armor.
  errors::Error ImportPrivKey(std::string_view name, std::string_view armor, std::string_view passphrase) override;
  errors::Error ImportPubKey(std::string_view name, std::string_view armor) override;

  // In the byte order of the entries' keys.
  errors::Result<std::vector<InfoPtr>> List() override;

  // Local entries are decrypted with the passphrase; ledger entries sign on
  // the device; offline and multisig entries ask for the signature on the
  // terminal.
  SignResult Sign(std::string_view name, std::string_view passphrase, std::span<const uint8_t> msg) override;

  std::vector<SigningAlgo> SupportedAlgos() override { return base_.SupportedAlgos(); }
  std::vector<SigningAlgo> SupportedAlgosLedger() override { return base_.SupportedAlgosLedger(); }

  // Re-encrypts a local key; getNewpass is asked only after oldpass opened it.
  errors::Error Update(std::string_view name, std::string_view oldpass, const GetNewPassFunc& getNewpass) override;

  // The writers baseKeybase stores through. Rewriting a name whose key
  // changed drops the old key's address item when it still names this
  // entry.
  errors::Error writeInfo(std::string_view name, const InfoPtr& info) override;
  errors::Result<InfoPtr> writeLocalKey(std::string_view name, const PrivKeyPtr& priv, std::string_view passphrase,
                                        const SigningAlgo& algo) override;

 private:
  // Adds to `batch` the new state of the address item of `address`, which
  // named the entry `leaving`: another entry holding that key, or gone.
  void Unindex(state_db::cv_db::Batch& batch, const types::AccAddress& address, const std::string& leaving);

  baseKeybase base_;
  state_db::cv_db::DBPtr db_;
};

// A keybase over a new, empty in-memory database.
KeybasePtr NewInMemory(const std::vector<KeybaseOption>& options = {});
// A keybase over `db`.
std::shared_ptr<dbKeybase> newDBKeybase(state_db::cv_db::DBPtr db, const std::vector<KeybaseOption>& options = {});

}  // namespace zyx::sdk::crypto::keys
