// The flows the database keybase and the keyring keybase share, written once
// over a few store primitives: reading an item, listing the items' keys,
// sealing and opening a local entry's private key, and the writes of the
// store (writeInfo, and how an imported entry is stored).
//
// Items are "<name>.info" (the entry) and "<bech32 address>.address" (the
// bytes "<name>.info"); the keybase's refusals are its own texts
// (StoreTexts), the flows and their order are the same. The writes and
// deletes keep the address items leading to an entry of that address: a
// store that writes a set of changes at once makes the upkeep part of the
// write, another writes the entry first and keeps the old address after,
// as well as it can (GetByAddress refuses an item that leads elsewhere).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/crypto/keys/base_keybase.h"
#include "framework/chain-app/crypto/keys/keybase.h"

namespace zyx::sdk::crypto::keys {

// "<name>.info".
std::string infoKey(std::string_view name);
// "<bech32 account address>.address".
std::string addrKey(const types::AccAddress& address);

// The refusals each keybase words its own way (format texts take the name).
struct StoreTexts {
  std::string_view noKeyToExport;  // "... %s"
  std::string_view overwriteData;  // "... %s"
  std::string_view overwriteKey;   // "... %s"
  std::string_view importFailed;   // prefix of the unarmoring error's text
  std::string_view notLocal;       // prefix of the entry kind's type name
};

class StoreKeybase : public Keybase, public keyWriter {
 public:
  StoreKeybase(baseKeybase base, StoreTexts texts) : base_(std::move(base)), texts_(texts) {}

  errors::Result<InfoPtr> CreateAccount(std::string_view name, std::string_view mnemonic, std::string_view bip39Passwd,
                                        std::string_view encryptPasswd, std::string_view hdPath,
                                        const SigningAlgo& algo) override;
  errors::Result<InfoPtr> CreateLedger(std::string_view name, const SigningAlgo& algo, std::string_view hrp,
                                       uint32_t account, uint32_t index) override;
  MnemonicResult CreateMnemonic(std::string_view name, Language language, std::string_view passwd,
                                const SigningAlgo& algo) override;
  // pub must be a multisig threshold key.
  errors::Result<InfoPtr> CreateMulti(std::string_view name, PubKeyPtr pub) override;
  // Stores algo as given, whether supported or not.
  errors::Result<InfoPtr> CreateOffline(std::string_view name, PubKeyPtr pub, const SigningAlgo& algo) override;

  // The stored entry bytes, armored; noKeyToExport when nothing is stored.
  errors::Result<std::string> Export(std::string_view name) override;
  errors::Result<std::string> ExportPrivKey(std::string_view name, std::string_view decryptPassphrase,
                                            std::string_view encryptPassphrase) override;
  // Local entries only ("only works on local private keys").
  errors::Result<PrivKeyPtr> ExportPrivateKeyObject(std::string_view name, std::string_view passphrase) override;
  errors::Result<std::string> ExportPubKey(std::string_view name) override;

  // An empty or absent entry is keyerror's "Key <name> not found".
  errors::Result<InfoPtr> Get(std::string_view name) override;
  // Only an entry whose own address is `address` is found.
  errors::Result<InfoPtr> GetByAddress(const types::AccAddress& address) override;

  // The name must be free (entryTaken): overwriteData.
  errors::Error Import(std::string_view name, std::string_view armor) override;
  // The name must not hold an entry: overwriteKey. The key is stored as a
  // local entry sealed under the passphrase that opened the armor.
  errors::Error ImportPrivKey(std::string_view name, std::string_view armor, std::string_view passphrase) override;
  errors::Error ImportPubKey(std::string_view name, std::string_view armor) override;

  // The entries of the keys ending in "info", in the keys' byte order.
  errors::Result<std::vector<InfoPtr>> List() override;

  // Local entries are opened with the passphrase (openPrivKey); ledger
  // entries sign on the device; offline and multisig entries ask for the
  // signature on the terminal.
  SignResult Sign(std::string_view name, std::string_view passphrase, std::span<const uint8_t> msg) override;

  std::vector<SigningAlgo> SupportedAlgos() override { return base_.SupportedAlgos(); }
  std::vector<SigningAlgo> SupportedAlgosLedger() override { return base_.SupportedAlgosLedger(); }

  // Reseals a local key; getNewpass is asked only after oldpass opened it.
  errors::Error Update(std::string_view name, std::string_view oldpass, const GetNewPassFunc& getNewpass) override;

  // Removes the entry (once checkDelete lets it go) and, when its address
  // item names it, hands that item to another entry holding the same key
  // or removes it too.
  errors::Error Delete(std::string_view name, std::string_view passphrase, bool skipPass) override;

  // The writer baseKeybase stores through (checkEntryName first): the
  // entry and its address item. Rewriting a name whose key changed hands
  // the old key's address item on (as Delete does) when it still names
  // this entry.
  errors::Error writeInfo(std::string_view name, const InfoPtr& info) override;

  // A local entry holding the key sealed under the passphrase, stored with
  // writeInfo.
  errors::Result<InfoPtr> writeLocalKey(std::string_view name, const PrivKeyPtr& priv, std::string_view passphrase,
                                        const SigningAlgo& algo) override;

 protected:
  // One change of the store: the item's new bytes, or nothing to remove it.
  struct ItemChange {
    std::string key;
    std::optional<std::vector<uint8_t>> value;
  };

  // ---- The store primitives ----
  // The bytes under key; nothing when the store holds nothing there as it
  // counts it (the database: no item; the keyring: an empty item). The
  // store's error otherwise.
  virtual errors::Result<std::optional<std::vector<uint8_t>>> readItem(std::string_view key) = 0;
  // The bytes under key as the address upkeep reads them: nothing only
  // when there is no item (readItem may call that the store's error).
  virtual errors::Result<std::optional<std::vector<uint8_t>>> readIndexItem(std::string_view key) {
    return readItem(key);
  }
  // Writes the changes in order: all or none when writesAtOnce(), else up
  // to the first that fails (its error).
  virtual errors::Error writeItems(std::vector<ItemChange> changes) = 0;
  virtual bool writesAtOnce() const = 0;
  // A name writeInfo refuses (none by default).
  virtual errors::Error checkEntryName(std::string_view) { return {}; }
  // What Delete asks before it removes the entry (nothing by default).
  virtual errors::Error checkDelete(const InfoPtr&, std::string_view /*passphrase*/, bool /*skipPass*/) { return {}; }
  // Every item's key, in byte order.
  virtual errors::Result<std::vector<std::string>> itemKeys() = 0;
  // The PrivKeyArmor of a new local entry, and the key back from it.
  virtual std::string sealPrivKey(const PrivKeyPtr& priv, std::string_view passphrase, const SigningAlgo& algo) = 0;
  virtual errors::Result<PrivKeyPtr> openPrivKey(const localInfo& local, std::string_view passphrase) = 0;
  // Whether an import may not take the name (with the name checks the
  // store makes first); true gives overwriteData.
  virtual errors::Result<bool> entryTaken(std::string_view name) = 0;
  // A name ImportPrivKey refuses before looking (no refusal by default).
  virtual errors::Error checkImportName(std::string_view) { return {}; }
  // Stores the entry bytes of an armor that Import opened.
  virtual errors::Error storeImported(std::string_view name, std::vector<uint8_t> infoBytes) = 0;

  // The armored public key of the entry.
  errors::Result<std::string> armorPubKey(const InfoPtr& info) const;

  baseKeybase base_;

 private:
  // The first entry item in key order, other than `leaving`, whose entry
  // has this address (nothing when none; items that do not read or decode
  // are passed over): who keeps the address item when `leaving` goes.
  errors::Result<std::optional<std::string>> entryHolding(const types::AccAddress& address, std::string_view leaving);
  // The change of the address item of `address` once the entry item
  // `leaving` no longer holds that key: none unless the item names
  // `leaving`; then it names another entry holding the key, or goes.
  errors::Result<std::optional<ItemChange>> unindex(const types::AccAddress& address, const std::string& leaving);
  // The same for the key the entry item `key` holds now, when its new key
  // has another address.
  errors::Result<std::optional<ItemChange>> unindexOldKey(const std::string& key, const types::AccAddress& address);

  StoreTexts texts_;
};

}  // namespace zyx::sdk::crypto::keys
