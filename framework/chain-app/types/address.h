// Account, validator-operator and consensus addresses: byte strings that
// users see as bech32 texts under the prefixes of the address configuration
// (config.h). Decoding from bech32 checks the length (20 bytes, or the
// configured verifier); the other constructors take any bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/types/config.h"
#include "libs/crypto/crypto.h"
#include "libs/errors/errors.h"
#include "libs/format/format.h"

namespace zyx::sdk::types {

// What the three address kinds share.
class Address {
 public:
  virtual ~Address() = default;
  virtual const std::vector<uint8_t>& Bytes() const = 0;
  bool Empty() const { return Bytes().empty(); }
  // True when both are empty, else whether the bytes are equal; the kind of
  // the other address does not matter.
  bool Equals(const Address& other) const;
  std::vector<uint8_t> Marshal() const { return Bytes(); }
  virtual std::string String() const = 0;
  std::string MarshalJSON() const;
};

enum class AddressKind { kAccount, kValidator, kConsensus };

// One address kind; AccAddress, ValAddress and ConsAddress below.
template <AddressKind K>
class BasicAddress final : public Address {
 public:
  BasicAddress() = default;
  explicit BasicAddress(std::vector<uint8_t> b) : bytes_(std::move(b)) {}
  explicit BasicAddress(std::span<const uint8_t> b) : bytes_(b.begin(), b.end()) {}

  const std::vector<uint8_t>& Bytes() const override { return bytes_; }
  // Replaces the bytes without any check.
  zyx::errors::Error Unmarshal(std::span<const uint8_t> b) {
    bytes_.assign(b.begin(), b.end());
    return {};
  }
  // The bech32 text with the kind's prefix; "" for an empty address.
  std::string String() const override;
  // The value must be a JSON string (or null, the empty address); it is
  // decoded like FromBech32. A failed decode leaves the address unchanged.
  zyx::errors::Error UnmarshalJSON(std::string_view json);
  std::string MarshalYAML() const { return String(); }
  // The YAML value read as a string scalar, then decoded like FromBech32.
  zyx::errors::Error UnmarshalYAML(std::string_view yaml);

  // The kind's bech32 prefix, read from the configuration now.
  static const std::string& Prefix();
  // A blank text gives the empty address; any other text, untrimmed, must be
  // bech32 under Prefix() and pass VerifyAddressFormat.
  static zyx::errors::Result<BasicAddress> FromBech32(std::string_view text);

  friend bool operator==(const BasicAddress& a, const BasicAddress& b) { return a.bytes_ == b.bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

using AccAddress = BasicAddress<AddressKind::kAccount>;
using ValAddress = BasicAddress<AddressKind::kValidator>;
using ConsAddress = BasicAddress<AddressKind::kConsensus>;

inline zyx::errors::Result<AccAddress> AccAddressFromBech32(std::string_view text) {
  return AccAddress::FromBech32(text);
}
inline zyx::errors::Result<ValAddress> ValAddressFromBech32(std::string_view text) {
  return ValAddress::FromBech32(text);
}
inline zyx::errors::Result<ConsAddress> ConsAddressFromBech32(std::string_view text) {
  return ConsAddress::FromBech32(text);
}
// Hexadecimal text of either case, any length; "" is an error.
zyx::errors::Result<AccAddress> AccAddressFromHex(std::string_view text);
zyx::errors::Result<ValAddress> ValAddressFromHex(std::string_view text);
// Bech32 when the text begins with the account prefix; otherwise hexadecimal,
// with a leading "0x" (lower-case x only) removed.
zyx::errors::Result<AccAddress> AccAddressFromStr(std::string_view text);

// A whole account address as a user types one: bech32 under the account
// prefix, or 40 hexadecimal digits with an optional "0x"/"0X". Anything else
// is "invalid address %q: ..." (a short hex text is no address).
zyx::errors::Result<AccAddress> ParseAccAddress(std::string_view text);

// The configured verifier's verdict, or: 20 bytes pass, others fail with
// "incorrect address length".
zyx::errors::Error VerifyAddressFormat(std::span<const uint8_t> bytes);
// Decodes bech32 text that must carry `prefix`.
zyx::errors::Result<std::vector<uint8_t>> GetFromBech32(std::string_view text, std::string_view prefix);

// The public-key kinds of the bech32 public-key texts.
inline constexpr std::string_view kBech32PubKeyTypeAccPub = "accpub";
inline constexpr std::string_view kBech32PubKeyTypeValPub = "valpub";
inline constexpr std::string_view kBech32PubKeyTypeConsPub = "conspub";

// The key's codec bytes (with its type prefix) as bech32 text under the
// kind's public-key prefix; an unknown kind uses the empty prefix.
zyx::errors::Result<std::string> Bech32ifyPubKey(std::string_view kind, const ::zyx::crypto::PubKey& key);
// The inverse: the text must carry the kind's prefix, and its bytes must
// decode as a registered key type.
zyx::errors::Result<::zyx::crypto::PubKeyPtr> GetPubKeyFromBech32(std::string_view kind, std::string_view text);

// The EIP-55 checksummed "0x" text of an account address fitted to 20 bytes
// (a longer one keeps its last 20, a shorter one gets leading zeros); "" for
// an empty address.
std::string HexString(const AccAddress& address);

// "s": String; "p": the location of the bytes; any other verb: upper-case hex.
void FormatAddress(std::string& out, const format::Spec& spec, const Address& address);

}  // namespace zyx::sdk::types

namespace zyx::format {
template <zyx::sdk::types::AddressKind K>
struct Formatter<zyx::sdk::types::BasicAddress<K>> {
  static void Format(std::string& out, const Spec& spec, const zyx::sdk::types::BasicAddress<K>& v) {
    zyx::sdk::types::FormatAddress(out, spec, v);
  }
  static std::string TypeName() {
    switch (K) {
      case zyx::sdk::types::AddressKind::kAccount: return "types.AccAddress";
      case zyx::sdk::types::AddressKind::kValidator: return "types.ValAddress";
      default: return "types.ConsAddress";
    }
  }
};
}  // namespace zyx::format
