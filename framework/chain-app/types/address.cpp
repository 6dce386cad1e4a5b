/*
 * Converts addresses and public keys between raw bytes and their text forms. Bech32, JSON and YAML
 * input for the three address kinds meets in BasicAddress::FromBech32, which decodes, compares the
 * prefix and then checks the format, while the hexadecimal parsers do not call
 * VerifyAddressFormat. Prefixes and the verifier are looked up in the configuration on each call,
 * so changing it alters how existing addresses print and which texts are accepted.
 */
#include "framework/chain-app/types/address.h"

#include <algorithm>
#include <array>

#include "framework/chain-app/types/keccak.h"
#include "libs/bech32/bech32.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"
#include "libs/json/json.h"

namespace zyx::sdk::types {

namespace {

errors::Error ErrNoAddress() { return errors::Error::New("decoding Bech32 address failed: must provide an address"); }

// Accepts the space and the range from tab to carriage return, which also holds newline, vertical
// tab and form feed. Empty text counts as blank, because all_of is true on an empty range.
bool Blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

errors::Result<std::vector<uint8_t>> FromHex(std::string_view text) {
  if (text.empty()) return ErrNoAddress();
  return encoding::HexDecode(text);
}

}  // namespace

bool Address::Equals(const Address& other) const {
  if (Empty() && other.Empty()) return true;
  return Bytes() == other.Bytes();
}

std::string Address::MarshalJSON() const { return json::Quote(String()); }

template <AddressKind K>
const std::string& BasicAddress<K>::Prefix() {
  const Config& c = GetConfig();
  switch (K) {
    case AddressKind::kAccount: return c.GetBech32AccountAddrPrefix();
    case AddressKind::kValidator: return c.GetBech32ValidatorAddrPrefix();
    default: return c.GetBech32ConsensusAddrPrefix();
  }
}

template <AddressKind K>
std::string BasicAddress<K>::String() const {
  if (bytes_.empty()) return "";
  // String has no way to return an error, so a failed encoding is left to errors::Must.
  return errors::Must(bech32::ConvertAndEncode(Prefix(), bytes_));
}

template <AddressKind K>
errors::Result<BasicAddress<K>> BasicAddress<K>::FromBech32(std::string_view text) {
  // Has to come first: GetFromBech32 refuses empty text, and an empty address would not pass the
  // 20-byte check.
  if (Blank(text)) return BasicAddress{};
  auto b = GetFromBech32(text, Prefix());
  if (b.err) return b.err;
  if (auto err = VerifyAddressFormat(b.value)) return err;
  return BasicAddress(std::move(b.value));
}

template <AddressKind K>
errors::Error BasicAddress<K>::UnmarshalJSON(std::string_view json) {
  if (json::IsNull(json)) {
    bytes_.clear();
    return {};
  }
  auto s = json::ParseString(json);
  if (s.err) return s.err;
  // Decoded into a temporary, so that a wrong prefix or length leaves the current bytes in place.
  auto a = FromBech32(s.value);
  if (a.err) return a.err;
  *this = std::move(a.value);
  return {};
}

template <AddressKind K>
errors::Error BasicAddress<K>::UnmarshalYAML(std::string_view yaml) {
  // A plain or quoted scalar; JSON's string syntax covers the double-quoted form.
  std::string_view t = json::TrimSpace(yaml);
  std::string text;
  if (!t.empty() && t.front() == '"') {
    auto s = json::ParseString(t);
    if (s.err) return s.err;
    text = std::move(s.value);
  } else if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') {
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    text = std::string(t.substr(1, t.size() - 2));
  } else if (!t.empty() && (t.front() == '[' || t.front() == '{')) {
    return errors::Error::New("yaml: cannot unmarshal a collection into a string");
  } else {
    // An empty scalar gives "" here and so the empty address.
    text = std::string(t);
  }
  auto a = FromBech32(text);
  if (a.err) return a.err;
  *this = std::move(a.value);
  return {};
}

// The member templates are defined in this source file, so other files can link only against the
// kinds instantiated here; a new AddressKind needs its own line.
template class BasicAddress<AddressKind::kAccount>;
template class BasicAddress<AddressKind::kValidator>;
template class BasicAddress<AddressKind::kConsensus>;

errors::Result<AccAddress> AccAddressFromHex(std::string_view text) {
  auto b = FromHex(text);
  if (b.err) return b.err;
  return AccAddress(std::move(b.value));
}

errors::Result<ValAddress> ValAddressFromHex(std::string_view text) {
  auto b = FromHex(text);
  if (b.err) return b.err;
  return ValAddress(std::move(b.value));
}

errors::Result<AccAddress> AccAddressFromStr(std::string_view text) {
  // Text with the account prefix is committed to bech32: if decoding fails, the error is returned
  // and hexadecimal is not tried.
  if (text.starts_with(AccAddress::Prefix())) return AccAddressFromBech32(text);
  if (text.starts_with("0x")) text.remove_prefix(2);
  // No length check follows, so "0x0a0b" gives a two-byte address.
  return AccAddressFromHex(text);
}

errors::Result<AccAddress> ParseAccAddress(std::string_view text) {
  const std::string& prefix = AccAddress::Prefix();
  // The size test guards the index after it. Requiring the separator '1' keeps hexadecimal text
  // apart from a prefix made of hex digits: under a prefix "abc", "abc1..." is bech32 while
  // "abcdef..." goes on to the hexadecimal test.
  if (text.size() > prefix.size() && text.starts_with(prefix) && text[prefix.size()] == '1') {
    auto addr = AccAddressFromBech32(text);
    if (addr.err) return format::Errorf("invalid address %q: %v", text, addr.err);
    return addr;
  }
  std::string_view hex = text;
  if (hex.starts_with("0x") || hex.starts_with("0X")) hex.remove_prefix(2);
  // Counted after the "0x" is removed, so 40 or 42 characters are accepted. 40 digits make exactly
  // 20 bytes.
  if (hex.size() == 40 && hex.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos) {
    return AccAddressFromHex(hex);
  }
  return format::Errorf("invalid address %q: want a bech32 address (%s1...) or 40 hexadecimal digits", text, prefix);
}

errors::Error VerifyAddressFormat(std::span<const uint8_t> bytes) {
  // A configured verifier replaces the length rule entirely, so it may admit lengths other than
  // 20.
  if (const auto& verifier = GetConfig().GetAddressVerifier()) return verifier(bytes);
  if (bytes.size() != 20) return errors::Error::New("incorrect address length");
  return {};
}

namespace {
std::string PubPrefix(std::string_view kind) {
  const Config& c = GetConfig();
  if (kind == kBech32PubKeyTypeAccPub) return c.GetBech32AccountPubPrefix();
  if (kind == kBech32PubKeyTypeValPub) return c.GetBech32ValidatorPubPrefix();
  if (kind == kBech32PubKeyTypeConsPub) return c.GetBech32ConsensusPubPrefix();
  return "";
}
}  // namespace

errors::Result<std::string> Bech32ifyPubKey(std::string_view kind, const ::zyx::crypto::PubKey& key) {
  return bech32::ConvertAndEncode(PubPrefix(kind), key.Bytes());
}

errors::Result<::zyx::crypto::PubKeyPtr> GetPubKeyFromBech32(std::string_view kind, std::string_view text) {
  // Bypasses FromBech32 on purpose of length: encoded keys need not be 20 bytes, which the default
  // address check demands.
  auto bz = GetFromBech32(text, PubPrefix(kind));
  if (bz.err) return bz.err;
  return ::zyx::crypto::encoding::amino::PubKeyFromBytes(bz.value);
}

errors::Result<std::vector<uint8_t>> GetFromBech32(std::string_view text, std::string_view prefix) {
  if (text.empty()) return ErrNoAddress();
  auto d = bech32::DecodeAndConvert(text);
  if (d.err) return d.err;
  // Compared after decoding, so malformed text is reported as a decoding error before its prefix
  // is looked at.
  if (d.value.hrp != prefix)
    return format::Errorf("invalid Bech32 prefix; expected %s, got %s", std::string(prefix), d.value.hrp);
  return std::move(d.value.data);
}

std::string HexString(const AccAddress& address) {
  const auto& b = address.Bytes();
  if (b.empty()) return "";
  // Starts as zeros and is filled from the right. Three bytes land at indexes 17 to 19 after 17
  // zeros; of 32 bytes, n is 20 and copying starts at source index 12.
  std::array<uint8_t, 20> fitted{};
  const size_t n = std::min<size_t>(b.size(), fitted.size());
  std::copy(b.end() - static_cast<std::ptrdiff_t>(n), b.end(), fitted.end() - static_cast<std::ptrdiff_t>(n));
  return ChecksumHex(fitted);
}

void FormatAddress(std::string& out, const format::Spec& spec, const Address& address) {
  switch (spec.verb) {
    case 's': out += address.String(); break;
    case 'p': {
      // Only the verb is carried over, so width and flags of the caller's spec do not affect the
      // pointer text.
      format::Spec p;
      p.verb = 'p';
      format::FormatPointer(out, p, address.Bytes().data(), "*uint8");
      break;
    }
    // "v" ends up here as well, so a message that should show bech32 must ask for "s".
    default: out += encoding::HexEncodeUpper(address.Bytes()); break;
  }
}

}  // namespace zyx::sdk::types
