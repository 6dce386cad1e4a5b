// Deterministic keys and small builders shared by the tests of this package.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/event.h"
#include "core/consensus/vestragraph/types/validator.h"
#include "libs/crypto/ed25519/ed25519.h"

namespace zyx::vestragraph::types::testing {

inline std::shared_ptr<crypto::ed25519::PrivKeyEd25519> KeyFromSeed(uint8_t n) {
  std::array<uint8_t, 32> seed{};
  seed.fill(n);
  return std::make_shared<crypto::ed25519::PrivKeyEd25519>(crypto::ed25519::NewKeyFromSeed(seed));
}

inline ValidatorPtr Val(const crypto::PrivKey& key, int64_t power) {
  return std::make_shared<Validator>(key.PubKey(), power);
}

inline std::vector<uint8_t> Unhex(const std::string& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

// The raw key bytes of the seed's public key, in upper-case hexadecimal.
inline std::string KeyHex(uint8_t seed) {
  const auto b = KeyFromSeed(seed)->PubKey()->Bytes();
  return bytes::HexBytes(std::vector<uint8_t>(b.begin() + 5, b.end())).String();
}

inline std::string Hex(const std::vector<uint8_t>& b) { return bytes::HexBytes(b).String(); }

// A new event with e's fields, field by field: a copy of the record would
// keep e's worked-out hash, which changing a field must not keep.
inline EventPtr CloneEvent(const Event& e) {
  auto c = std::make_shared<Event>();
  c->Index = e.Index;
  c->CreatorPubkey = e.CreatorPubkey;
  c->Parents = e.Parents;
  c->Txs = e.Txs;
  c->BlockSigs = e.BlockSigs;
  c->TimeStamp = e.TimeStamp;
  c->Signature = e.Signature;
  return c;
}

}  // namespace zyx::vestragraph::types::testing
