// The key interfaces every signature is made and checked through, with one
// concrete type per algorithm (ed25519, secp256k1, sr25519, multisig).
//
// Keys are immutable values. Interface values are held as shared pointers to
// const (`PubKeyPtr`, `PrivKeyPtr`), the form the amino codec carries them in.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "libs/bytes/bytes.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::crypto {

class PubKey {
 public:
  virtual ~PubKey() = default;
  ZYX_INTERFACE(PubKey, "crypto.PubKey");

  // AddressSize (20) bytes identifying the key; each key type defines how.
  virtual bytes::HexBytes Address() const = 0;
  // The amino bare form: the 4 prefix bytes of the key type's registered
  // name, then the amino body of the key value (for a byte-array key, its
  // length byte and the bytes). Each key type produces it with its codec.
  virtual std::vector<uint8_t> Bytes() const = 0;
  // True only for the same concrete key type holding the same value.
  virtual bool Equals(const PubKey& other) const = 0;
  // True when `sig` is a valid signature of `msg` by this key. Every failure,
  // malformed input included, is plain false.
  virtual bool VerifyBytes(std::span<const uint8_t> msg, std::span<const uint8_t> sig) const = 0;
};

using PubKeyPtr = std::shared_ptr<const PubKey>;

class PrivKey {
 public:
  virtual ~PrivKey() = default;
  ZYX_INTERFACE(PrivKey, "crypto.PrivKey");

  // The amino bare form, as for PubKey.
  virtual std::vector<uint8_t> Bytes() const = 0;
  // True only for the same concrete key type holding the same value
  // (compared in constant time where the key type says so).
  virtual bool Equals(const PrivKey& other) const = 0;
  // The matching public key.
  virtual PubKeyPtr PubKey() const = 0;
  // The signature of `msg`, or the signing step's error.
  virtual errors::Result<std::vector<uint8_t>> Sign(std::span<const uint8_t> msg) const = 0;
};

using PrivKeyPtr = std::shared_ptr<const PrivKey>;

}  // namespace zyx::crypto
