/*
 * Builds the records for local, ledger, offline and multisig keys and converts them to and from
 * length-prefixed amino bytes. The constructor functions fill a mutable record and hand it out as
 * a pointer to const. Both conversions take their codec from one process-wide slot guarded by a
 * mutex, filled with a default on first use unless SetCryptoCdc has already put another there.
 */
#include "framework/chain-app/crypto/keys/info.h"

#include <mutex>

#include "libs/crypto/encoding/amino/amino.h"
#include "libs/crypto/multisig/multisig.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::crypto::keys {

std::string String(KeyType t) {
  switch (t) {
    case TypeLocal: return "local";
    case TypeLedger: return "ledger";
    case TypeOffline: return "offline";
    case TypeMulti: return "multi";
  }
  // Reached only by a value outside the four cases, such as one cast from an integer.
  return "";
}

types::AccAddress Info::GetAddress() const {
  PubKeyPtr pub = GetPubKey();
  if (pub == nullptr) return types::AccAddress();
  return types::AccAddress(pub->Address().Bytes());
}

errors::Error ErrNoPath() { return errors::Error::New("BIP44 Paths are not available for this type"); }

std::shared_ptr<const localInfo> newLocalInfo(std::string name, PubKeyPtr pub, std::string priv_armor,
                                              SigningAlgo algo) {
  auto info = std::make_shared<localInfo>();
  info->Name = std::move(name);
  info->PubKey = std::move(pub);
  info->PrivKeyArmor = std::move(priv_armor);
  info->Algo = std::move(algo);
  return info;
}

std::shared_ptr<const ledgerInfo> newLedgerInfo(std::string name, PubKeyPtr pub, hd::BIP44Params path,
                                                SigningAlgo algo) {
  auto info = std::make_shared<ledgerInfo>();
  info->Name = std::move(name);
  info->PubKey = std::move(pub);
  info->Path = path;
  info->Algo = std::move(algo);
  return info;
}

std::shared_ptr<const offlineInfo> newOfflineInfo(std::string name, PubKeyPtr pub, SigningAlgo algo) {
  auto info = std::make_shared<offlineInfo>();
  info->Name = std::move(name);
  info->PubKey = std::move(pub);
  info->Algo = std::move(algo);
  return info;
}

std::shared_ptr<const multiInfo> NewMultiInfo(std::string name, PubKeyPtr pub) {
  // The cast gives null for a null key as well as for another key type, so both end in the panic.
  const auto* multi = dynamic_cast<const ::zyx::crypto::multisig::PubKeyMultisigThreshold*>(pub.get());
  if (multi == nullptr) throw errors::Panic("NewMultiInfo expects a multisig threshold public key");
  auto info = std::make_shared<multiInfo>();
  info->Name = std::move(name);
  info->Threshold = multi->K;
  // Members keep their order, and a key listed twice gives two entries, each with 1 as its second
  // field.
  for (const PubKeyPtr& member : multi->PubKeys) info->PubKeys.push_back(multisigPubKeyInfo{member, 1});
  info->PubKey = std::move(pub);
  return info;
}

// Amino derives the prefix bytes of a concrete type from its registered name, so renaming an entry
// makes records already encoded unreadable.
void RegisterCodec(::zyx::amino::Codec& cdc) {
  cdc.RegisterInterface<Info>();
  cdc.RegisterConcrete<hd::BIP44Params>("crypto/keys/hd/BIP44Params");
  cdc.RegisterConcrete<localInfo>("crypto/keys/localInfo");
  cdc.RegisterConcrete<ledgerInfo>("crypto/keys/ledgerInfo");
  cdc.RegisterConcrete<offlineInfo>("crypto/keys/offlineInfo");
  cdc.RegisterConcrete<multiInfo>("crypto/keys/multiInfo");
}

namespace {

struct CdcSlot {
  std::mutex mu;
  std::shared_ptr<const ::zyx::amino::Codec> cdc;
};

// Never deleted, so the slot stays usable while other static objects are being destroyed.
CdcSlot& Slot() {
  static CdcSlot* slot = new CdcSlot();
  return *slot;
}

std::shared_ptr<const ::zyx::amino::Codec> BuildDefault() {
  auto cdc = std::make_shared<::zyx::amino::Codec>();
  ::zyx::crypto::encoding::amino::RegisterAmino(*cdc);
  RegisterCodec(*cdc);
  // Sealed before it is shared, as callers use the codec without holding the slot's lock.
  cdc->Seal();
  return cdc;
}

}  // namespace

void RegisterCryptoCdc() {
  CdcSlot& slot = Slot();
  std::lock_guard lock(slot.mu);
  if (slot.cdc == nullptr) slot.cdc = BuildDefault();
}

std::shared_ptr<const ::zyx::amino::Codec> CryptoCdc() {
  // Must run before the lock below is taken: it locks the same mutex, which is not recursive.
  RegisterCryptoCdc();
  CdcSlot& slot = Slot();
  std::lock_guard lock(slot.mu);
  return slot.cdc;
}

// Callers that already hold the old codec keep it alive through their own pointer. After a null,
// the next CryptoCdc call builds the default again.
void SetCryptoCdc(std::shared_ptr<const ::zyx::amino::Codec> cdc) {
  CdcSlot& slot = Slot();
  std::lock_guard lock(slot.mu);
  slot.cdc = std::move(cdc);
}

std::vector<uint8_t> marshalInfo(const InfoPtr& info) {
  return errors::Must(CryptoCdc()->MarshalBinaryLengthPrefixed(info));
}

errors::Result<InfoPtr> unmarshalInfo(std::span<const uint8_t> bz) {
  InfoPtr info;
  // On failure only the error is returned, and whatever was decoded into info is dropped.
  if (auto err = CryptoCdc()->UnmarshalBinaryLengthPrefixed(bz, &info)) return err;
  return info;
}

}  // namespace zyx::sdk::crypto::keys

// Printed through the interfaces they implement.
ZYX_RECORD_DEFINE(zyx::sdk::crypto::keys::localInfo)
ZYX_RECORD_DEFINE(zyx::sdk::crypto::keys::ledgerInfo)
ZYX_RECORD_DEFINE(zyx::sdk::crypto::keys::offlineInfo)
ZYX_RECORD_DEFINE(zyx::sdk::crypto::keys::multiInfo)
