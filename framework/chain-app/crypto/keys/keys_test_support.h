// Helpers shared by the keybase tests.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/crypto/keys/base_keybase.h"
#include "framework/chain-app/crypto/keys/mintkey/mintkey.h"
#include "framework/chain-app/crypto/ledger_secp256k1.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::sdk::crypto::keys::keystest {

// The first key of the shared HD vectors: the 12-word test mnemonic at
// 44'/118'/0'/0/0 with the empty BIP-39 passphrase.
inline constexpr const char* kMnemonic =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
inline constexpr const char* kPath0 = "44'/118'/0'/0/0";
inline constexpr const char* kPath1 = "44'/118'/0'/0/1";
inline constexpr const char* kPriv0 = "c4a48e2fce1481cd3294b4490f6678090ea98d3d0e5cd984558ab0968741b104";
inline constexpr const char* kBech0 = "zyx19rl4cm2hmr8afy4kldpxz3fka4jguq0adj9c9j";
inline constexpr const char* kBech1 = "zyx1jrkmdcwgq94uaamx6zax2luewlhf7u4kd2w5v9";

// bcrypt at its lowest cost while a test runs, so key encryption is quick.
class FastBcrypt {
 public:
  FastBcrypt() : saved_(mintkey::BcryptSecurityParameter()) { (void)mintkey::SetBcryptSecurityParameter(4); }
  ~FastBcrypt() { (void)mintkey::SetBcryptSecurityParameter(saved_); }

 private:
  int saved_;
};

// A device that holds one software key at every path and signs with it in
// DER, recording how often it was opened and closed.
struct FakeDevice final : LedgerSECP256K1 {
  PrivKeyPtr key;
  int opens = 0;
  int closes = 0;

  // The compressed point: the key's Bytes without the 4 prefix bytes and
  // the length byte.
  std::vector<uint8_t> Point() const {
    std::vector<uint8_t> bz = key->PubKey()->Bytes();
    return {bz.begin() + 5, bz.end()};
  }

  errors::Error Close() override {
    ++closes;
    return {};
  }
  AddressPubKey GetAddressPubKeySECP256K1(const std::vector<uint32_t>&, std::string_view hrp) override {
    return {Point(), std::string(hrp) + "1fake", {}};
  }
  errors::Result<std::vector<uint8_t>> GetPublicKeySECP256K1(const std::vector<uint32_t>&) override { return Point(); }
  errors::Result<std::vector<uint8_t>> SignSECP256K1(const std::vector<uint32_t>&, std::span<const uint8_t>) override {
    return std::vector<uint8_t>{0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01};
  }
};

// Installs a FakeDevice as the discovery function for the scope.
class WithFakeDevice {
 public:
  explicit WithFakeDevice(PrivKeyPtr key) : device_(std::make_shared<FakeDevice>()) {
    device_->key = std::move(key);
    auto d = device_;
    SetDiscoverLedger([d]() -> errors::Result<LedgerPtr> {
      ++d->opens;
      return LedgerPtr(d);
    });
  }
  ~WithFakeDevice() { SetDiscoverLedger(DiscoverLedgerUnsupported); }
  FakeDevice& device() { return *device_; }

 private:
  std::shared_ptr<FakeDevice> device_;
};

// A secp256k1 key whose 32 bytes are all `fill`.
inline PrivKeyPtr FixedKey(uint8_t fill) {
  auto k = std::make_shared<::zyx::crypto::secp256k1::PrivKeySecp256k1>();
  k->bytes.fill(fill);
  return k;
}

// The bytes of a text, without a copy.
inline std::span<const uint8_t> BytesOf(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

using ::zyx::testsupport::Hex;

}  // namespace zyx::sdk::crypto::keys::keystest
