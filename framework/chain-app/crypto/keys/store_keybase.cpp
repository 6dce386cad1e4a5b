/*
 * Turns keybase calls into reads and writes of named items. A name or address becomes an item key,
 * the bytes under it are decoded into an entry, and changes go out as a list through writeItems.
 * Creation calls hand themselves to base_ as the writer, so new entries come back in through
 * writeInfo or writeLocalKey. An entry and its address item point at each other, so writeInfo and
 * Delete first read what is stored, work out the address changes, and only then write. The unindex
 * helpers plan such changes and write nothing themselves.
 */
#include "framework/chain-app/crypto/keys/store_keybase.h"

#include "framework/chain-app/crypto/keys/internal.h"
#include "framework/chain-app/crypto/keys/keyerror/keyerror.h"
#include "framework/chain-app/crypto/keys/mintkey/mintkey.h"
#include "libs/format/format.h"

namespace zyx::sdk::crypto::keys {

// The name goes in unescaped: "alice" gives "alice.info", and "a.info" gives "a.info.info". List
// and entryHolding recognise entries by the suffix alone, so a change of it must be made there
// too.
std::string infoKey(std::string_view name) { return format::Sprintf("%s.%s", name, "info"); }

// The differing suffix keeps address items out of List and entryHolding.
std::string addrKey(const types::AccAddress& address) { return format::Sprintf("%s.%s", address.String(), "address"); }

// ---- creation ----

errors::Result<InfoPtr> StoreKeybase::CreateAccount(std::string_view name, std::string_view mnemonic,
                                                    std::string_view bip39Passwd, std::string_view encryptPasswd,
                                                    std::string_view hdPath, const SigningAlgo& algo) {
  return base_.CreateAccount(*this, name, mnemonic, bip39Passwd, encryptPasswd, hdPath, algo);
}

errors::Result<InfoPtr> StoreKeybase::CreateLedger(std::string_view name, const SigningAlgo& algo, std::string_view hrp,
                                                   uint32_t account, uint32_t index) {
  return base_.CreateLedger(*this, name, algo, hrp, account, index);
}

MnemonicResult StoreKeybase::CreateMnemonic(std::string_view name, Language language, std::string_view passwd,
                                            const SigningAlgo& algo) {
  return base_.CreateMnemonic(*this, name, language, passwd, algo);
}

errors::Result<InfoPtr> StoreKeybase::CreateMulti(std::string_view name, PubKeyPtr pub) {
  return base_.writeMultisigKey(*this, name, std::move(pub));
}

errors::Result<InfoPtr> StoreKeybase::CreateOffline(std::string_view name, PubKeyPtr pub, const SigningAlgo& algo) {
  return base_.writeOfflineKey(*this, name, std::move(pub), algo);
}

// ---- look-ups ----

errors::Result<InfoPtr> StoreKeybase::Get(std::string_view name) {
  auto bs = readItem(infoKey(name));
  if (bs.err) return bs.err;
  // A missing item and an empty one get the same answer, so stores that report absence differently
  // look alike to callers.
  if (!bs.value || bs.value->empty()) return keyerror::NewErrKeyNotFound(name);
  return unmarshalInfo(*bs.value);
}

errors::Result<InfoPtr> StoreKeybase::GetByAddress(const types::AccAddress& address) {
  auto ik = readItem(addrKey(address));
  if (ik.err) return ik.err;
  if (!ik.value || ik.value->empty()) return detail::ErrKeyWithAddressNotFound(address);
  // The address item's bytes are already a full item key such as "alice.info", so they are read as
  // they stand, without infoKey.
  auto bs = readItem(std::string(ik.value->begin(), ik.value->end()));
  if (bs.err) return bs.err;
  // If the entry is gone, empty bytes are decoded, which leaves the outcome to unmarshalInfo.
  auto info = unmarshalInfo(bs.value.value_or(std::vector<uint8_t>{}));
  if (info.err) return info.err;
  // An address item left behind by an older rewrite may name an entry that
  // now holds another key: that entry is not the key asked for.
  if (info.value->GetAddress() != address) return detail::ErrKeyWithAddressNotFound(address);
  return info;
}

errors::Result<std::vector<InfoPtr>> StoreKeybase::List() {
  auto keys = itemKeys();
  if (keys.err) return keys.err;
  std::vector<InfoPtr> res;
  for (const auto& key : *keys) {
    // An address item ends in "address" and is skipped. The test has no dot, so a key like "xinfo"
    // passes as well.
    if (!key.ends_with("info")) continue;
    auto item = readItem(key);
    if (item.err) return item.err;
    // The key was listed but its item is absent on reading. The whole call fails, as it does for
    // an entry that does not decode; no partial list is returned.
    if (!item.value) return keyerror::NewErrKeyNotFound(key);
    auto info = unmarshalInfo(*item.value);
    if (info.err) return info.err;
    res.push_back(std::move(info.value));
  }
  return res;
}

// ---- signing ----

SignResult StoreKeybase::Sign(std::string_view name, std::string_view passphrase, std::span<const uint8_t> msg) {
  auto info = Get(name);
  if (info.err) return {{}, nullptr, info.err};
  // The key is opened in a callback so that entries signing by other means need no passphrase.
  // AsLocal gives null for a non-local entry, so the callback may run for local entries only. It
  // captures by reference and must not outlive this call.
  return base_.SignWithEntry(*info.value, msg, [&] { return openPrivKey(*detail::AsLocal(info.value), passphrase); });
}

// ---- export ----

errors::Result<std::string> StoreKeybase::Export(std::string_view name) {
  auto bz = readItem(infoKey(name));
  if (bz.err) return bz.err;
  if (!bz.value) return errors::Error::New(format::Sprintf(texts_.noKeyToExport, name));
  // The bytes are armored as stored, without being decoded first.
  return mintkey::ArmorInfoBytes(*bz.value);
}

errors::Result<std::string> StoreKeybase::armorPubKey(const InfoPtr& info) const {
  // Needs no passphrase: the public key and algorithm are readable in the decoded entry.
  return mintkey::ArmorPubKeyBytes(info->GetPubKey()->Bytes(), info->GetAlgo());
}

errors::Result<std::string> StoreKeybase::ExportPubKey(std::string_view name) {
  auto info = Get(name);
  if (info.err) return info.err;
  return armorPubKey(info.value);
}

errors::Result<PrivKeyPtr> StoreKeybase::ExportPrivateKeyObject(std::string_view name, std::string_view passphrase) {
  auto info = Get(name);
  if (info.err) return info.err;
  const localInfo* local = detail::AsLocal(info.value);
  // The entry kind is settled before the passphrase is used, so a ledger, offline or multisig
  // entry gets this text whatever passphrase was given.
  if (local == nullptr) return errors::Error::NewWithStack("only works on local private keys");
  return openPrivKey(*local, passphrase);
}

errors::Result<std::string> StoreKeybase::ExportPrivKey(std::string_view name, std::string_view decryptPassphrase,
                                                        std::string_view encryptPassphrase) {
  return base_.ExportPrivKey(*this, name, decryptPassphrase, encryptPassphrase);
}

// ---- import ----

errors::Error StoreKeybase::Import(std::string_view name, std::string_view armor) {
  // The name is checked before the armor is opened, so a taken name is reported even when the
  // armor is bad too.
  auto taken = entryTaken(name);
  if (taken.err) return taken.err;
  if (taken.value) return errors::Error::NewWithStack(format::Sprintf(texts_.overwriteData, name));
  auto infoBytes = mintkey::UnarmorInfoBytes(armor);
  if (infoBytes.err) return infoBytes.err;
  // The unarmored bytes are not decoded here; storeImported decides what to do with them.
  return storeImported(name, std::move(infoBytes.value));
}

errors::Error StoreKeybase::ImportPrivKey(std::string_view name, std::string_view armor, std::string_view passphrase) {
  if (auto err = checkImportName(name)) return err;
  if (!Get(name).err) return errors::Error::NewWithStack(format::Sprintf(texts_.overwriteKey, name));
  auto priv = mintkey::UnarmorDecryptPrivKey(armor, passphrase);
  if (priv.err) return errors::WrapWithStack(priv.err, std::string(texts_.importFailed) + priv.err.Text());
  // The algorithm comes from the armor, not from the caller. Only the error of the write is kept,
  // since the caller gets no entry back.
  return writeLocalKey(name, priv.key, passphrase, priv.algo).err;
}

errors::Error StoreKeybase::ImportPubKey(std::string_view name, std::string_view armor) {
  auto taken = entryTaken(name);
  if (taken.err) return taken.err;
  if (taken.value) return errors::Error::NewWithStack(format::Sprintf(texts_.overwriteData, name));
  return base_.ImportArmoredPubKey(*this, name, armor);
}

// ---- maintenance ----

errors::Error StoreKeybase::Update(std::string_view name, std::string_view oldpass, const GetNewPassFunc& getNewpass) {
  auto info = Get(name);
  if (info.err) return info.err;
  return base_.UpdateLocal(*this, name, info.value, oldpass, getNewpass, texts_.notLocal);
}

errors::Error StoreKeybase::Delete(std::string_view name, std::string_view passphrase, bool skipPass) {
  auto info = Get(name);
  if (info.err) return info.err;
  // Runs before any change is planned, so a refusal leaves the store as it was.
  if (auto err = checkDelete(info.value, passphrase, skipPass)) return err;
  const std::string key = infoKey(name);
  // The address item may lead to another name that holds the same key, or
  // be gone already: it changes only when it names this entry, and before
  // the entry goes.
  auto index = unindex(info.value->GetAddress(), key);
  if (index.err) return index.err;
  // With "alice" and "bob" holding one key and the address item naming "alice.info", deleting
  // "alice" first sets that item to "bob.info", then removes "alice.info". Without "bob" both
  // items go. If a store that writes step by step fails at the second change, the entry is still
  // there by name and can be deleted again.
  std::vector<ItemChange> changes;
  if (*index) changes.push_back(std::move(**index));
  changes.push_back({key, std::nullopt});
  return writeItems(std::move(changes));
}

// ---- writers ----

errors::Result<std::optional<std::string>> StoreKeybase::entryHolding(const types::AccAddress& address,
                                                                      std::string_view leaving) {
  auto keys = itemKeys();
  if (keys.err) return keys.err;
  for (auto& key : *keys) {
    // The entry being left is still in the store at this point, so it must be skipped or it would
    // be picked as its own successor.
    if (key == leaving || !key.ends_with(".info")) continue;
    auto item = readItem(key);
    if (item.err || !item.value) continue;
    auto info = unmarshalInfo(*item.value);
    // Entries match by address, and the full item key is returned, ready to be stored as the
    // address item's bytes.
    if (!info.err && info.value->GetAddress() == address) return std::optional<std::string>(std::move(key));
  }
  return std::optional<std::string>();
}

errors::Result<std::optional<StoreKeybase::ItemChange>> StoreKeybase::unindex(const types::AccAddress& address,
                                                                              const std::string& leaving) {
  using Change = std::optional<ItemChange>;
  std::string item = addrKey(address);
  auto indexed = readIndexItem(item);
  if (indexed.err) return indexed.err;
  // An item that names another entry belongs to that entry and stays. For example, nothing changes
  // when "alice.info" leaves while the item says "bob.info".
  if (!indexed.value || *indexed.value != detail::Bytes(leaving)) return Change();
  // Another name holding the same key keeps it findable by address.
  auto holder = entryHolding(address, leaving);
  if (holder.err) return holder.err;
  if (*holder) return Change(ItemChange{std::move(item), detail::Bytes(**holder)});
  return Change(ItemChange{std::move(item), std::nullopt});
}

errors::Result<std::optional<StoreKeybase::ItemChange>> StoreKeybase::unindexOldKey(const std::string& key,
                                                                                    const types::AccAddress& address) {
  auto old = readIndexItem(key);
  if (old.err) return old.err;
  // Nothing is stored under this name yet, so no older address needs upkeep.
  if (!old.value || old.value->empty()) return std::optional<ItemChange>();
  auto oldInfo = unmarshalInfo(*old.value);
  // An old entry that does not decode has no known address to clean up. With an unchanged address,
  // as when a key is resealed, writeInfo sets that same item itself.
  if (oldInfo.err || oldInfo.value->GetAddress() == address) return std::optional<ItemChange>();
  return unindex(oldInfo.value->GetAddress(), key);
}

errors::Error StoreKeybase::writeInfo(std::string_view name, const InfoPtr& info) {
  if (auto err = checkEntryName(name)) return err;
  const std::string key = infoKey(name);
  // A rewrite under a new key must not leave the old key's address leading
  // here (read before the entry is replaced).
  auto stale = unindexOldKey(key, info->GetAddress());
  // The address item is set even if it named another holder of the key, so the latest write wins.
  // When "alice" moves from key K1 to K2, these two changes store the K2 entry and its address
  // item, and the stale change deals with K1's item.
  std::vector<ItemChange> changes{{key, marshalInfo(info)}, {addrKey(info->GetAddress()), detail::Bytes(key)}};
  if (writesAtOnce()) {
    // Here the upkeep is part of the write, so failing to read the old state stops everything
    // before a byte is changed.
    if (stale.err) return stale.err;
    // This cannot clash with the address change above: a stale change exists only when the old
    // address differs from the new one.
    if (*stale) changes.push_back(std::move(**stale));
    return writeItems(std::move(changes));
  }
  if (auto err = writeItems(std::move(changes))) return err;
  // Best effort: the entry is written, and GetByAddress refuses an item
  // that leads to an entry of another address anyway.
  if (!stale.err && *stale) (void)writeItems({std::move(**stale)});
  return {};
}

errors::Result<InfoPtr> StoreKeybase::writeLocalKey(std::string_view name, const PrivKeyPtr& priv,
                                                    std::string_view passphrase, const SigningAlgo& algo) {
  // The public key is stored beside the sealed private key, so look-ups, listing and the address
  // item work without a passphrase. Sealing comes before the name check in writeInfo, but nothing
  // is stored until that check passes.
  InfoPtr info = newLocalInfo(std::string(name), priv->PubKey(), sealPrivKey(priv, passphrase, algo), algo);
  if (auto err = writeInfo(name, info)) return err;
  return info;
}

}  // namespace zyx::sdk::crypto::keys
