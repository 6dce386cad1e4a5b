#include "framework/chain-app/crypto/keys/db_keybase.h"

#include "framework/chain-app/crypto/keys/internal.h"
#include "framework/chain-app/crypto/keys/keyerror/keyerror.h"
#include "framework/chain-app/crypto/keys/mintkey/mintkey.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/format/format.h"
#include "libs/state-db/cv-db/mem_db.h"

namespace zyx::sdk::crypto::keys {

namespace cv_db = ::zyx::state_db::cv_db;

namespace {

using detail::AsLocal;
using detail::ErrKeyWithAddressNotFound;

errors::Error ErrNoKeyToExport(std::string_view name) {
  return errors::Error::New(format::Sprintf("no key to export with name %s", name));
}

errors::Error ErrPrivKeyNotAvailable() { return errors::Error::New("private key not available"); }

bool Names(const cv_db::Bytes& value, std::string_view key) { return value.IsPresent() && value.str() == key; }

}  // namespace

std::string infoKey(std::string_view name) { return format::Sprintf("%s.%s", name, "info"); }

std::string addrKey(const types::AccAddress& address) { return format::Sprintf("%s.%s", address.String(), "address"); }

KeybasePtr NewInMemory(const std::vector<KeybaseOption>& options) { return newDBKeybase(cv_db::NewMemDB(), options); }

std::shared_ptr<dbKeybase> newDBKeybase(cv_db::DBPtr db, const std::vector<KeybaseOption>& options) {
  return std::make_shared<dbKeybase>(newBaseKeybase(options), std::move(db));
}

void dbKeybase::CloseDB() { (void)db_->Close(); }

// ---- creation ----

errors::Result<InfoPtr> dbKeybase::CreateAccount(std::string_view name, std::string_view mnemonic,
                                                 std::string_view bip39Passwd, std::string_view encryptPasswd,
                                                 std::string_view hdPath, const SigningAlgo& algo) {
  return base_.CreateAccount(*this, name, mnemonic, bip39Passwd, encryptPasswd, hdPath, algo);
}

errors::Result<InfoPtr> dbKeybase::CreateLedger(std::string_view name, const SigningAlgo& algo, std::string_view hrp,
                                                uint32_t account, uint32_t index) {
  return base_.CreateLedger(*this, name, algo, hrp, account, index);
}

MnemonicResult dbKeybase::CreateMnemonic(std::string_view name, Language language, std::string_view passwd,
                                         const SigningAlgo& algo) {
  return base_.CreateMnemonic(*this, name, language, passwd, algo);
}

errors::Result<InfoPtr> dbKeybase::CreateMulti(std::string_view name, PubKeyPtr pub) {
  return base_.writeMultisigKey(*this, name, std::move(pub));
}

errors::Result<InfoPtr> dbKeybase::CreateOffline(std::string_view name, PubKeyPtr pub, const SigningAlgo& algo) {
  return base_.writeOfflineKey(*this, name, std::move(pub), algo);
}

// ---- look-ups ----

errors::Result<InfoPtr> dbKeybase::Get(std::string_view name) {
  auto bs = db_->Get(infoKey(name));
  if (bs.err) return bs.err;
  if (bs.value.IsAbsent() || bs.value.empty()) return keyerror::NewErrKeyNotFound(name);
  return unmarshalInfo(bs.value.vec());
}

errors::Result<InfoPtr> dbKeybase::GetByAddress(const types::AccAddress& address) {
  auto ik = db_->Get(addrKey(address));
  if (ik.err) return ik.err;
  if (ik.value.IsAbsent() || ik.value.empty()) return ErrKeyWithAddressNotFound(address);
  auto bs = db_->Get(ik.value);
  if (bs.err) return bs.err;
  auto info = unmarshalInfo(bs.value.vec());
  if (info.err) return info.err;
  // An index item left behind by an older rewrite may name an entry that
  // now holds another key: that entry is not the key asked for.
  if (info.value->GetAddress() != address) return ErrKeyWithAddressNotFound(address);
  return info;
}

errors::Result<std::vector<InfoPtr>> dbKeybase::List() {
  auto it = db_->Iterator(cv_db::ByteView(), cv_db::ByteView());
  if (it.err) return it.err;
  std::vector<InfoPtr> res;
  for (; it.value->Valid(); it.value->Next()) {
    cv_db::Bytes key = it.value->Key();
    if (!key.str().ends_with("info")) continue;
    auto info = unmarshalInfo(it.value->Value().vec());
    if (info.err) {
      it.value->Close();
      return info.err;
    }
    res.push_back(std::move(info.value));
  }
  it.value->Close();
  return res;
}

// ---- signing ----

SignResult dbKeybase::Sign(std::string_view name, std::string_view passphrase, std::span<const uint8_t> msg) {
  auto info = Get(name);
  if (info.err) return {{}, nullptr, info.err};
  return base_.SignWithEntry(*info.value, msg, [&]() -> errors::Result<PrivKeyPtr> {
    const localInfo* local = AsLocal(info.value);
    if (local->PrivKeyArmor.empty()) return ErrPrivKeyNotAvailable();
    auto priv = mintkey::UnarmorDecryptPrivKey(local->PrivKeyArmor, passphrase);
    if (priv.err) return priv.err;
    return PrivKeyPtr(priv.key);
  });
}

// ---- export ----

errors::Result<std::string> dbKeybase::Export(std::string_view name) {
  auto bz = db_->Get(infoKey(name));
  if (bz.err) return bz.err;
  if (bz.value.IsAbsent()) return ErrNoKeyToExport(name);
  return mintkey::ArmorInfoBytes(bz.value.vec());
}

errors::Result<std::string> dbKeybase::ExportPubKey(std::string_view name) {
  auto bz = db_->Get(infoKey(name));
  if (bz.err) return bz.err;
  if (bz.value.IsAbsent()) return ErrNoKeyToExport(name);
  auto info = unmarshalInfo(bz.value.vec());
  if (info.err) return info.err;
  return mintkey::ArmorPubKeyBytes(info.value->GetPubKey()->Bytes(), info.value->GetAlgo());
}

errors::Result<PrivKeyPtr> dbKeybase::ExportPrivateKeyObject(std::string_view name, std::string_view passphrase) {
  auto info = Get(name);
  if (info.err) return info.err;
  const localInfo* local = AsLocal(info.value);
  if (local == nullptr) return errors::Error::NewWithStack("only works on local private keys");
  if (local->PrivKeyArmor.empty()) return ErrPrivKeyNotAvailable();
  auto priv = mintkey::UnarmorDecryptPrivKey(local->PrivKeyArmor, passphrase);
  if (priv.err) return priv.err;
  return priv.key;
}

errors::Result<std::string> dbKeybase::ExportPrivKey(std::string_view name, std::string_view decryptPassphrase,
                                                     std::string_view encryptPassphrase) {
  return base_.ExportPrivKey(*this, name, decryptPassphrase, encryptPassphrase);
}

// ---- import ----

errors::Error dbKeybase::Import(std::string_view name, std::string_view armor) {
  auto bz = db_->Get(infoKey(name));
  if (bz.err) return bz.err;
  if (!bz.value.empty()) {
    return errors::Error::NewWithStack("cannot overwrite data for name " + std::string(name));
  }
  auto infoBytes = mintkey::UnarmorInfoBytes(armor);
  if (infoBytes.err) return infoBytes.err;
  return db_->Set(infoKey(name), infoBytes.value);
}

errors::Error dbKeybase::ImportPrivKey(std::string_view name, std::string_view armor, std::string_view passphrase) {
  if (!Get(name).err) return errors::Error::NewWithStack("Cannot overwrite key " + std::string(name));
  auto priv = mintkey::UnarmorDecryptPrivKey(armor, passphrase);
  if (priv.err) return errors::WrapWithStack(priv.err, "couldn't import private key: " + priv.err.Text());
  return writeLocalKey(name, priv.key, passphrase, priv.algo).err;
}

errors::Error dbKeybase::ImportPubKey(std::string_view name, std::string_view armor) {
  auto bz = db_->Get(infoKey(name));
  if (bz.err) return bz.err;
  if (!bz.value.empty()) {
    return errors::Error::NewWithStack("cannot overwrite data for name " + std::string(name));
  }
  return base_.ImportArmoredPubKey(*this, name, armor);
}

// ---- maintenance ----

errors::Error dbKeybase::Delete(std::string_view name, std::string_view passphrase, bool skipPass) {
  auto info = Get(name);
  if (info.err) return info.err;
  if (const localInfo* local = AsLocal(info.value); local != nullptr && !skipPass) {
    auto priv = mintkey::UnarmorDecryptPrivKey(local->PrivKeyArmor, passphrase);
    if (priv.err) return priv.err;
  }
  const std::string key = infoKey(name);
  const std::string address = addrKey(info.value->GetAddress());
  // The address item may belong to another name holding the same key.
  auto indexed = db_->Get(address);
  if (indexed.err) return indexed.err;
  cv_db::BatchPtr batch = db_->NewBatch();
  if (Names(indexed.value, key)) Unindex(*batch, info.value->GetAddress(), key);
  batch->Delete(key);
  errors::Error err = batch->WriteSync();
  batch->Close();
  return err;
}

errors::Error dbKeybase::Update(std::string_view name, std::string_view oldpass, const GetNewPassFunc& getNewpass) {
  auto info = Get(name);
  if (info.err) return info.err;
  return base_.UpdateLocal(*this, name, info.value, oldpass, getNewpass, "locally stored key required. Received: ");
}

// ---- writers ----

errors::Result<InfoPtr> dbKeybase::writeLocalKey(std::string_view name, const PrivKeyPtr& priv,
                                                 std::string_view passphrase, const SigningAlgo& algo) {
  std::string armor = mintkey::EncryptArmorPrivKey(*priv, passphrase, algo);
  InfoPtr info = newLocalInfo(std::string(name), priv->PubKey(), std::move(armor), algo);
  if (auto err = writeInfo(name, info)) return err;
  return info;
}

void dbKeybase::Unindex(cv_db::Batch& batch, const types::AccAddress& address, const std::string& leaving) {
  const std::string item = addrKey(address);
  auto it = db_->Iterator(cv_db::ByteView(), cv_db::ByteView());
  if (!it.err) {
    for (; it.value->Valid(); it.value->Next()) {
      const std::string key(it.value->Key().str());
      if (key == leaving || !key.ends_with(".info")) continue;
      auto info = unmarshalInfo(it.value->Value().vec());
      // Another name holding the same key keeps it findable by address.
      if (!info.err && info.value->GetAddress() == address) {
        it.value->Close();
        batch.Set(item, key);
        return;
      }
    }
    it.value->Close();
  }
  batch.Delete(item);
}

errors::Error dbKeybase::writeInfo(std::string_view name, const InfoPtr& info) {
  const std::string key = infoKey(name);
  const std::string address = addrKey(info->GetAddress());
  cv_db::BatchPtr batch = db_->NewBatch();

  // A rewrite under a new key must not leave the old key's address leading
  // here; the old item goes only when it still names this entry.
  auto old = db_->Get(key);
  if (old.err) return old.err;
  if (!old.value.empty()) {
    auto oldInfo = unmarshalInfo(old.value.vec());
    if (!oldInfo.err) {
      const std::string oldAddress = addrKey(oldInfo.value->GetAddress());
      if (oldAddress != address) {
        auto indexed = db_->Get(oldAddress);
        if (indexed.err) return indexed.err;
        if (Names(indexed.value, key)) Unindex(*batch, oldInfo.value->GetAddress(), key);
      }
    }
  }
  batch->Set(key, marshalInfo(info));
  batch->Set(address, key);
  errors::Error err = batch->WriteSync();
  batch->Close();
  return err;
}

}  // namespace zyx::sdk::crypto::keys
