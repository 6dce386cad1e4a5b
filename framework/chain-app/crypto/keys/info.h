// Key entries: what a keybase keeps under a key's name. Four kinds: a local
// key (this keybase holds the private key), a hardware-wallet key, an
// offline public key and a multisig threshold key. Entries are stored on the
// process-wide codec CryptoCdc() in their length-prefixed binary form; the
// registered names ("crypto/keys/localInfo", ...) fix the stored bytes.
//
//   auto bz = keys::marshalInfo(info);          // what a keybase writes
//   auto back = keys::unmarshalInfo(bz);        // Result<InfoPtr>
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/crypto/keys/hd/bip44.h"
#include "framework/chain-app/types/address.h"
#include "libs/amino/amino.h"
#include "libs/crypto/crypto.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::sdk::crypto::keys {

using ::zyx::crypto::PubKeyPtr;

// The kind of an entry.
enum class KeyType : uint32_t { TypeLocal = 0, TypeLedger = 1, TypeOffline = 2, TypeMulti = 3 };
inline constexpr KeyType TypeLocal = KeyType::TypeLocal;
inline constexpr KeyType TypeLedger = KeyType::TypeLedger;
inline constexpr KeyType TypeOffline = KeyType::TypeOffline;
inline constexpr KeyType TypeMulti = KeyType::TypeMulti;

// "local", "ledger", "offline", "multi"; empty for any other value.
std::string String(KeyType t);

// A signing algorithm's name ("secp256k1"; every multisig entry is "multi").
using SigningAlgo = std::string;
inline constexpr std::string_view kSecp256k1 = "secp256k1";
inline constexpr std::string_view kMultiAlgo = "multi";

// Mnemonic word lists; only English is accepted when keys are created.
enum class Language : int {
  English = 1,
  Japanese = 2,
  Korean = 3,
  Spanish = 4,
  ChineseSimplified = 5,
  ChineseTraditional = 6,
  French = 7,
  Italian = 8,
};

class Info {
 public:
  virtual ~Info() = default;
  ZYX_INTERFACE(Info, "keys.Info");

  // The address of the entry's public key.
  types::AccAddress GetAddress() const;
  virtual SigningAlgo GetAlgo() const = 0;
  virtual std::string GetName() const = 0;
  // The device path of a hardware-wallet entry; an error for the others.
  virtual errors::Result<hd::BIP44Params> GetPath() const = 0;
  virtual PubKeyPtr GetPubKey() const = 0;
  virtual KeyType GetType() const = 0;
};
using InfoPtr = std::shared_ptr<const Info>;

// "BIP44 Paths are not available for this type" (no call stack).
errors::Error ErrNoPath();

struct localInfo final : Info {
  std::string Name;
  PubKeyPtr PubKey;
  std::string PrivKeyArmor;  // armored encrypted key, or the key's bytes in a keyring
  SigningAlgo Algo;

  SigningAlgo GetAlgo() const override { return Algo; }
  std::string GetName() const override { return Name; }
  errors::Result<hd::BIP44Params> GetPath() const override { return ErrNoPath(); }
  PubKeyPtr GetPubKey() const override { return PubKey; }
  KeyType GetType() const override { return TypeLocal; }

  ZYX_RECORD(localInfo, "keys.localInfo", ZYX_F(Name, "name"), ZYX_F(PubKey, "pubkey"),
             ZYX_F(PrivKeyArmor, "privkey.armor"), ZYX_F(Algo, "algo"));
};

struct ledgerInfo final : Info {
  std::string Name;
  PubKeyPtr PubKey;
  hd::BIP44Params Path;
  SigningAlgo Algo;

  SigningAlgo GetAlgo() const override { return Algo; }
  std::string GetName() const override { return Name; }
  errors::Result<hd::BIP44Params> GetPath() const override { return Path; }
  PubKeyPtr GetPubKey() const override { return PubKey; }
  KeyType GetType() const override { return TypeLedger; }

  ZYX_RECORD(ledgerInfo, "keys.ledgerInfo", ZYX_F(Name, "name"), ZYX_F(PubKey, "pubkey"), ZYX_F(Path, "path"),
             ZYX_F(Algo, "algo"));
};

struct offlineInfo final : Info {
  std::string Name;
  PubKeyPtr PubKey;
  SigningAlgo Algo;

  SigningAlgo GetAlgo() const override { return Algo; }
  std::string GetName() const override { return Name; }
  errors::Result<hd::BIP44Params> GetPath() const override { return ErrNoPath(); }
  PubKeyPtr GetPubKey() const override { return PubKey; }
  KeyType GetType() const override { return TypeOffline; }

  ZYX_RECORD(offlineInfo, "keys.offlineInfo", ZYX_F(Name, "name"), ZYX_F(PubKey, "pubkey"), ZYX_F(Algo, "algo"));
};

struct multisigPubKeyInfo {
  PubKeyPtr PubKey;
  uint64_t Weight = 0;

  ZYX_RECORD(multisigPubKeyInfo, "keys.multisigPubKeyInfo", ZYX_F(PubKey, "pubkey"), ZYX_F(Weight, "weight"));
};

struct multiInfo final : Info {
  std::string Name;
  PubKeyPtr PubKey;
  uint64_t Threshold = 0;
  std::vector<multisigPubKeyInfo> PubKeys;

  SigningAlgo GetAlgo() const override { return SigningAlgo(kMultiAlgo); }
  std::string GetName() const override { return Name; }
  errors::Result<hd::BIP44Params> GetPath() const override { return ErrNoPath(); }
  PubKeyPtr GetPubKey() const override { return PubKey; }
  KeyType GetType() const override { return TypeMulti; }

  ZYX_RECORD(multiInfo, "keys.multiInfo", ZYX_F(Name, "name"), ZYX_F(PubKey, "pubkey"), ZYX_F(Threshold, "threshold"),
             ZYX_F(PubKeys, "pubkeys"));
};

std::shared_ptr<const localInfo> newLocalInfo(std::string name, PubKeyPtr pub, std::string priv_armor,
                                              SigningAlgo algo);
std::shared_ptr<const ledgerInfo> newLedgerInfo(std::string name, PubKeyPtr pub, hd::BIP44Params path,
                                                SigningAlgo algo);
std::shared_ptr<const offlineInfo> newOfflineInfo(std::string name, PubKeyPtr pub, SigningAlgo algo);
// The entry of a multisig threshold key, each member with weight 1. Any
// other key type is a broken invariant (errors::Panic).
std::shared_ptr<const multiInfo> NewMultiInfo(std::string name, PubKeyPtr pub);

// Registers on `cdc`, in this order: the interface Info,
// "crypto/keys/hd/BIP44Params", "crypto/keys/localInfo",
// "crypto/keys/ledgerInfo", "crypto/keys/offlineInfo",
// "crypto/keys/multiInfo". Application codecs call it too.
void RegisterCodec(::zyx::amino::Codec& cdc);

// The codec entries are stored on. Built at first use (or by
// RegisterCryptoCdc at start-up): a new codec with the key types, then
// RegisterCodec, then sealed.
std::shared_ptr<const ::zyx::amino::Codec> CryptoCdc();
// Idempotent start-up step that builds the default CryptoCdc.
void RegisterCryptoCdc();
// Replaces CryptoCdc (the entry point's application codec), once at start,
// before any keybase is used.
void SetCryptoCdc(std::shared_ptr<const ::zyx::amino::Codec> cdc);

// The length-prefixed stored form on CryptoCdc. Failing to encode one of the
// four kinds is a broken invariant (errors::Panic).
std::vector<uint8_t> marshalInfo(const InfoPtr& info);
// The entry of stored bytes, or the codec's error (never a Panic).
errors::Result<InfoPtr> unmarshalInfo(std::span<const uint8_t> bz);

}  // namespace zyx::sdk::crypto::keys
