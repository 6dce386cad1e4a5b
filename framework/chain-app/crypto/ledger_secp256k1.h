// The secp256k1 key of a Ledger hardware wallet. The key value holds only
// the public key read from the device and the key's BIP-44 path; signing
// sends the message to the device.
//
//   auto made = crypto::NewPrivKeyLedgerSecp256k1(hd::NewFundraiserParams(0, 118, 0), "zyx");
//   if (made.err) ...;                 // "ledger nano S: ..."
//   auto sig = made.key->Sign(msg);    // DER, low S
//
// Devices are reached through one process-wide discovery function, called
// once per operation; every operation closes the device it opened. This
// executable carries no device support: the default discovery function
// always fails with "support for ledger devices is not available in this
// executable", so every device operation fails with that text behind
// "ledger nano S: ". PubKey, Bytes and Equals need no device.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/crypto/keys/hd/bip44.h"
#include "libs/amino/codec.h"
#include "libs/crypto/crypto.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::sdk::crypto {

inline constexpr const char* kPrivKeyLedgerSecp256k1Name = "zyx/PrivKeyLedgerSecp256k1";

// An opened device.
class LedgerSECP256K1 {
 public:
  virtual ~LedgerSECP256K1() = default;

  struct AddressPubKey {
    std::vector<uint8_t> pub;
    std::string addr;
    errors::Error err;
  };

  virtual errors::Error Close() = 0;
  // Shows the bech32 address (prefix `hrp`) of the key at `path` on the
  // device for the user to confirm.
  virtual AddressPubKey GetAddressPubKeySECP256K1(const std::vector<uint32_t>& path, std::string_view hrp) = 0;
  virtual errors::Result<std::vector<uint8_t>> GetPublicKeySECP256K1(const std::vector<uint32_t>& path) = 0;
  // A DER signature; the device hashes the message itself.
  virtual errors::Result<std::vector<uint8_t>> SignSECP256K1(const std::vector<uint32_t>& path,
                                                             std::span<const uint8_t> msg) = 0;
};
using LedgerPtr = std::shared_ptr<LedgerSECP256K1>;

// Opens a device.
using DiscoverLedgerFn = std::function<errors::Result<LedgerPtr>()>;

// The process-wide discovery function; unless replaced, the one that always
// fails (with a call stack) with "support for ledger devices is not
// available in this executable".
DiscoverLedgerFn DiscoverLedger();
// Replaces it; an empty function leaves discovery unset, so that device
// operations fail with "no Ledger discovery function defined". Meant for
// start-up (and tests), before keys are used.
void SetDiscoverLedger(DiscoverLedgerFn fn);
// The default discovery function.
errors::Result<LedgerPtr> DiscoverLedgerUnsupported();

struct PrivKeyLedgerSecp256k1 final : ::zyx::crypto::PrivKey {
  // Always a secp256k1 key in its 33-byte compressed form.
  ::zyx::crypto::PubKeyPtr CachedPubKey;
  keys::hd::BIP44Params Path;

  // The record on Cdc() in bare form (the prefix of
  // "zyx/PrivKeyLedgerSecp256k1", then the fields).
  std::vector<uint8_t> Bytes() const override;
  // True for another ledger key with an equal cached public key; paths are
  // not compared.
  bool Equals(const ::zyx::crypto::PrivKey& other) const override;
  ::zyx::crypto::PubKeyPtr PubKey() const override { return CachedPubKey; }
  // Checks that the device holds this key at Path, has it sign the whole
  // message and returns the signature as minimal DER with low S.
  errors::Result<std::vector<uint8_t>> Sign(std::span<const uint8_t> msg) const override;
  // Checks that the device holds this key at Path: "cached key does not
  // match retrieved key" when not.
  errors::Error ValidateKey() const;
  void AssertIsPrivKeyInner() const {}

  ZYX_RECORD(PrivKeyLedgerSecp256k1, "crypto.PrivKeyLedgerSecp256k1", ZYX_F(CachedPubKey, "CachedPubKey"),
             ZYX_F(Path, "Path"));
};

// A key at `path` with the public key the device gives; the device shows
// nothing.
errors::Result<::zyx::crypto::PrivKeyPtr> NewPrivKeyLedgerSecp256k1Unsafe(const keys::hd::BIP44Params& path);

struct LedgerKeyWithAddress {
  ::zyx::crypto::PrivKeyPtr key;
  std::string address;  // as the device showed it
  errors::Error err;
};
// The same, after the device has shown the key's bech32 address under `hrp`
// and the user confirmed it ("address %s rejected" otherwise).
LedgerKeyWithAddress NewPrivKeyLedgerSecp256k1(const keys::hd::BIP44Params& path, std::string_view hrp);

// Has the device show the account address of the key at `path`, after
// checking that it is `expected`.
errors::Error LedgerShowAddress(const keys::hd::BIP44Params& path, const ::zyx::crypto::PubKey& expected);

// Registers "zyx/PrivKeyLedgerSecp256k1" on `cdc`.
void RegisterAmino(::zyx::amino::Codec& cdc);
// The codec of this key: the ledger key, then the key types. Built once
// (idempotent start-up step RegisterCodec, or on first use).
void RegisterCodec();
const ::zyx::amino::Codec& Cdc();

// A strict DER secp256k1 signature (minimal integers, 0 < R, S < n, nothing
// left over) encoded again as minimal DER with S replaced by n - S when S is
// above n / 2. Refusals are errors naming what is wrong.
errors::Result<std::vector<uint8_t>> convertDERtoBER(std::span<const uint8_t> der);

}  // namespace zyx::sdk::crypto
