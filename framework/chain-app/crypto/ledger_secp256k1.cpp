/*
 * Provides a private key object that holds only a derivation path and a cached public key, while
 * signatures are made on a Ledger device. Each device operation obtains a handle through the
 * process-wide discovery function, gives it to OpenDevice, which closes it on scope exit, and then
 * queries the device. Signing first fetches the public key again and stops if it differs from the
 * cached one. The discovery function is guarded by a mutex and reports that ledgers are
 * unsupported until SetDiscoverLedger replaces it. The curve context and the codec are built on
 * first use and kept.
 */
#include "framework/chain-app/crypto/ledger_secp256k1.h"

#include <iostream>
#include <mutex>

#include "framework/chain-app/types/config.h"
#include "libs/amino/json/register.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/format/format.h"
#include "libs/crypto/libsecp256k1/libsecp256k1.h"

namespace zyx::sdk::crypto {

// libsecp256k1, opened by the first call.
using ::zyx::crypto::libsecp256k1::LibSecp256k1;

namespace {

using ::zyx::crypto::PrivKeyPtr;
using ::zyx::crypto::PubKeyPtr;
using ::zyx::crypto::secp256k1::PubKeySecp256k1;

struct DiscoverySlot {
  std::mutex mu;
  DiscoverLedgerFn fn = DiscoverLedgerUnsupported;
};

DiscoverySlot& Discovery() {
  // Allocated once and never freed, so the slot stays usable by code that runs during static
  // destruction.
  static DiscoverySlot* slot = new DiscoverySlot();
  return *slot;
}

const secp256k1_context* ParseCtx() {
  static secp256k1_context* ctx = [] {
    // Parsing and serialising public keys need no extra context capabilities. If creation throws,
    // the static stays uninitialised and the next call tries again.
    secp256k1_context* c = LibSecp256k1().secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    if (c == nullptr) throw errors::Panic("secp256k1: cannot create the library context");
    return c;
  }();
  return ctx;
}

// The device's public key in any SEC 1 form, as a compressed secp256k1 key.
errors::Result<PubKeyPtr> ParsePubKey(std::span<const uint8_t> bz) {
  secp256k1_pubkey parsed;
  // The empty check comes first because an empty span may carry a null pointer, which the library
  // must not be given.
  if (bz.empty() || LibSecp256k1().secp256k1_ec_pubkey_parse(ParseCtx(), &parsed, bz.data(), bz.size()) != 1) {
    return format::Errorf("error parsing public key: %v",
                          errors::Error::New(format::Sprintf("invalid secp256k1 public key of %d bytes", bz.size())));
  }
  auto pub = std::make_shared<PubKeySecp256k1>();
  // Goes in as the buffer size and comes back as the bytes written. A 65-byte uncompressed key
  // from the device ends up as 33 bytes, so later comparisons see one form.
  size_t len = pub->bytes.size();
  LibSecp256k1().secp256k1_ec_pubkey_serialize(ParseCtx(), pub->bytes.data(), &len, &parsed, SECP256K1_EC_COMPRESSED);
  return PubKeyPtr(std::move(pub));
}

// Runs a device's Close; a failure is only reported on standard error.
void warnIfErrors(LedgerSECP256K1& device) {
  // Called from a destructor, which has no way to return the error.
  if (auto err = device.Close()) {
    std::cerr << "received error when closing ledger connection" << err.Text();
    std::cerr.flush();
  }
}

// Opens a device and closes it when the operation ends.
class OpenDevice {
 public:
  explicit OpenDevice(LedgerPtr d) : device_(std::move(d)) {}
  ~OpenDevice() {
    if (device_ != nullptr) warnIfErrors(*device_);
  }
  // A copy would close the same device twice.
  OpenDevice(const OpenDevice&) = delete;
  OpenDevice& operator=(const OpenDevice&) = delete;
  // The handle must not be null; getLedgerDevice rules that out for the callers here.
  LedgerSECP256K1& operator*() const { return *device_; }

 private:
  LedgerPtr device_;
};

errors::Result<LedgerPtr> getLedgerDevice() {
  // This is a copy taken under the lock but called outside it, so slow discovery blocks nobody and
  // may itself call SetDiscoverLedger.
  DiscoverLedgerFn discover = DiscoverLedger();
  // Reached when SetDiscoverLedger was given an empty function.
  if (!discover) return errors::Error::NewWithStack("no Ledger discovery function defined");
  auto device = discover();
  if (device.err) return errors::WrapPrefix("ledger nano S", device.err);
  if (device.value == nullptr) {
    return errors::WrapPrefix("ledger nano S", errors::Error::New("discovery returned no device"));
  }
  return device;
}

errors::Result<PubKeyPtr> getPubKeyUnsafe(LedgerSECP256K1& device, const keys::hd::BIP44Params& path) {
  auto bz = device.GetPublicKeySECP256K1(path.DerivationPath());
  // Any failure of the request carries the hint to open the app, with the device's own error at
  // the end.
  if (bz.err) return format::Errorf("please open Halden app on the Ledger device - error: %v", bz.err);
  return ParsePubKey(bz.value);
}

struct PubKeyAddr {
  PubKeyPtr pub;
  std::string addr;
  errors::Error err;
};

// Key and address come from a single device request; the address text is the device's answer for
// hrp and is not computed here.
PubKeyAddr getPubKeyAddrSafe(LedgerSECP256K1& device, const keys::hd::BIP44Params& path, std::string_view hrp) {
  auto got = device.GetAddressPubKeySECP256K1(path.DerivationPath(), hrp);
  if (got.err) return {nullptr, "", format::Errorf("address %s rejected", got.addr)};
  auto pub = ParsePubKey(got.pub);
  if (pub.err) return {nullptr, "", pub.err};
  return {pub.value, got.addr, {}};
}

errors::Error validateKey(LedgerSECP256K1& device, const PrivKeyLedgerSecp256k1& key) {
  auto pub = getPubKeyUnsafe(device, key.Path);
  if (pub.err) return pub.err;
  // Catches a different device or seed behind the same path. A key without a cached public key
  // counts as a mismatch, and testing that first keeps the dereference valid.
  if (key.CachedPubKey == nullptr || !pub.value->Equals(*key.CachedPubKey)) {
    return errors::Error::New("cached key does not match retrieved key");
  }
  return {};
}

errors::Result<std::vector<uint8_t>> sign(LedgerSECP256K1& device, const PrivKeyLedgerSecp256k1& key,
                                          std::span<const uint8_t> msg) {
  // On a mismatch the message is never sent to the device for signing.
  if (auto err = validateKey(device, key)) return err;
  auto sig = device.SignSECP256K1(key.Path.DerivationPath(), msg);
  if (sig.err) return sig.err;
  // The result is still DER, but its length can change: a high S stored in 33 bytes with a leading
  // zero comes back in at most 32.
  return convertDERtoBER(sig.value);
}

std::shared_ptr<const PrivKeyLedgerSecp256k1> MakeKey(PubKeyPtr pub, const keys::hd::BIP44Params& path) {
  auto key = std::make_shared<PrivKeyLedgerSecp256k1>();
  key->CachedPubKey = std::move(pub);
  key->Path = path;
  return key;
}

}  // namespace

errors::Result<LedgerPtr> DiscoverLedgerUnsupported() {
  return errors::Error::NewWithStack("support for ledger devices is not available in this executable");
}

DiscoverLedgerFn DiscoverLedger() {
  DiscoverySlot& slot = Discovery();
  std::lock_guard lock(slot.mu);
  return slot.fn;
}

void SetDiscoverLedger(DiscoverLedgerFn fn) {
  DiscoverySlot& slot = Discovery();
  std::lock_guard lock(slot.mu);
  // Applies to the whole process from the next look-up on; an operation that already took its copy
  // carries on with the old function.
  slot.fn = std::move(fn);
}

// Encoding relies on this type being registered in the codec, which BuildCdc does.
std::vector<uint8_t> PrivKeyLedgerSecp256k1::Bytes() const { return Cdc().MustMarshalBinaryBare(*this); }

bool PrivKeyLedgerSecp256k1::Equals(const ::zyx::crypto::PrivKey& other) const {
  const auto* o = dynamic_cast<const PrivKeyLedgerSecp256k1*>(&other);
  // Without a cached public key on both sides nothing is equal, not even a key to itself. The path
  // is not compared.
  if (o == nullptr || CachedPubKey == nullptr || o->CachedPubKey == nullptr) return false;
  return CachedPubKey->Equals(*o->CachedPubKey);
}

errors::Result<std::vector<uint8_t>> PrivKeyLedgerSecp256k1::Sign(std::span<const uint8_t> msg) const {
  auto device = getLedgerDevice();
  if (device.err) return device.err;
  // Must stay in scope until the signature is made. The result is built before the destructor
  // closes the device, so each signature uses a connection of its own.
  OpenDevice open(device.value);
  return sign(*open, *this, msg);
}

errors::Error PrivKeyLedgerSecp256k1::ValidateKey() const {
  auto device = getLedgerDevice();
  if (device.err) return device.err;
  OpenDevice open(device.value);
  return validateKey(*open, *this);
}

errors::Result<PrivKeyPtr> NewPrivKeyLedgerSecp256k1Unsafe(const keys::hd::BIP44Params& path) {
  auto device = getLedgerDevice();
  if (device.err) return device.err;
  OpenDevice open(device.value);
  // Fetches only the public key and asks for no address, unlike NewPrivKeyLedgerSecp256k1.
  auto pub = getPubKeyUnsafe(*open, path);
  if (pub.err) return pub.err;
  return PrivKeyPtr(MakeKey(pub.value, path));
}

LedgerKeyWithAddress NewPrivKeyLedgerSecp256k1(const keys::hd::BIP44Params& path, std::string_view hrp) {
  auto device = getLedgerDevice();
  if (device.err) return {nullptr, "", device.err};
  OpenDevice open(device.value);
  PubKeyAddr got = getPubKeyAddrSafe(*open, path, hrp);
  // On failure the key is null and the address empty, so callers must look at the error first.
  if (got.err) return {nullptr, "", got.err};
  return {MakeKey(got.pub, path), got.addr, {}};
}

errors::Error LedgerShowAddress(const keys::hd::BIP44Params& path, const ::zyx::crypto::PubKey& expected) {
  const errors::Error mismatch = errors::Error::New(
      "the key's pubkey does not match with the one retrieved from Ledger. Check that the HD path and device are "
      "the correct ones");
  auto device = getLedgerDevice();
  if (device.err) return device.err;
  OpenDevice open(device.value);
  auto pub = getPubKeyUnsafe(*open, path);
  if (pub.err) return pub.err;
  // Compared before the address is requested, so the device is not asked for the address of a
  // wrong key.
  if (!pub.value->Equals(expected)) return mismatch;
  PubKeyAddr shown = getPubKeyAddrSafe(*open, path, types::GetConfig().GetBech32AccountAddrPrefix());
  if (shown.err) return shown.err;
  // The address request is a separate exchange that returns its own key, so that answer is checked
  // as well.
  if (!shown.pub->Equals(expected)) return mismatch;
  return {};
}

void RegisterAmino(::zyx::amino::Codec& cdc) {
  cdc.RegisterConcrete<PrivKeyLedgerSecp256k1>(kPrivKeyLedgerSecp256k1Name);
}

namespace {
::zyx::amino::Codec* BuildCdc() {
  auto* cdc = new ::zyx::amino::Codec();
  // Adds this key type; the call after it adds the general crypto types, which the codec needs to
  // encode the public key held through an interface pointer.
  RegisterAmino(*cdc);
  ::zyx::crypto::encoding::amino::RegisterAmino(*cdc);
  return cdc;
}
}  // namespace

// Lets a program build the codec at a moment it chooses. It is optional, because Cdc builds it on
// first use.
void RegisterCodec() { (void)Cdc(); }

const ::zyx::amino::Codec& Cdc() {
  // Initialising a local static is thread-safe, so concurrent first calls share one codec.
  static ::zyx::amino::Codec* cdc = BuildCdc();
  return *cdc;
}

}  // namespace zyx::sdk::crypto

// Printed through the interfaces they implement.
ZYX_RECORD_DEFINE(zyx::sdk::crypto::PrivKeyLedgerSecp256k1)
