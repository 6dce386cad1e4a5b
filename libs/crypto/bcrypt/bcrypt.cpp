/*
 * Makes and checks bcrypt hash texts through one computation, Core, which keys a Blowfish cipher
 * in 2^cost rounds and encrypts a fixed text with it. GenerateFromPassword encodes the salt, runs
 * Core and renders the fields with Hashed::Text. CompareHashAndPassword goes the other way:
 * NewFromHash takes cost and salt out of the stored text, Core hashes the given password with
 * them, and the two rendered texts are compared.
 */
#include "libs/crypto/bcrypt/bcrypt.h"

#include <sodium.h>

#include <array>
#include <charconv>

#include "libs/crypto/blowfish/blowfish.h"
#include "libs/encoding/base64.h"

namespace zyx::crypto::bcrypt {

namespace {

constexpr uint8_t kMajorVersion = '2';
constexpr uint8_t kMinorVersion = 'a';
// The shortest form has no minor version: 6 characters of "$2$05$", 22 of salt and 31 of hash make
// 59.
constexpr size_t kMinHashSize = 59;
// 16 salt bytes give 24 base64 characters with padding, 22 without; the 23 hash bytes likewise
// give 32 and 31.
constexpr size_t kEncodedSaltSize = 22;
constexpr size_t kEncodedHashSize = 31;
constexpr size_t kTextArea = 60;

const encoding::Base64& BcEncoding() {
  static const encoding::Base64 enc("./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", '=');
  return enc;
}

std::string Base64Encode(std::span<const uint8_t> data) {
  std::string s = BcEncoding().Encode(data);
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

// Puts back the padding that Base64Encode strips, so that the decoder is given whole groups: 22
// characters become 24.
errors::Result<std::vector<uint8_t>> Base64Decode(std::string_view text) {
  std::string padded(text);
  while (padded.size() % 4 != 0) padded += '=';
  return BcEncoding().Decode(padded);
}

// The parsed form of a hash text.
struct Hashed {
  std::string hash;
  std::string salt;
  int cost = 0;
  uint8_t major = 0;
  uint8_t minor = 0;

  // Built in a 60-byte area: a longer hash is cut, a shorter one leaves zero
  // bytes; 59 bytes without a minor version, 60 with one.
  std::string Text() const {
    std::array<char, kTextArea> arr{};
    size_t n = 0;
    arr[n++] = '$';
    arr[n++] = char(major);
    if (minor != 0) arr[n++] = char(minor);
    arr[n++] = '$';
    arr[n++] = char('0' + cost / 10 % 10);
    arr[n++] = char('0' + cost % 10);
    arr[n++] = '$';
    for (char c : salt) {
      if (n == kTextArea) break;
      arr[n++] = c;
    }
    // With a minor version n is 7 + 22 = 29 here, so the end is 60; without one it is 28 + 31 =
    // 59.
    size_t end = std::min(kTextArea, n + kEncodedHashSize);
    for (size_t i = 0; i < hash.size() && n + i < end; ++i) arr[n + i] = hash[i];
    return std::string(arr.data(), end);
  }
};

// Go's strconv.Atoi on the two cost characters: an optional sign, then
// decimal digits.
errors::Result<int> ParseCost(std::string_view s) {
  // The sign is taken off by hand because from_chars refuses a leading plus.
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  int v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // ptr must reach the end, or "5x" would pass as 5.
  if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size()) {
    return errors::Error::New("strconv.Atoi: parsing \"" + std::string(s) + "\": invalid syntax");
  }
  return negative ? -v : v;
}

errors::Result<Hashed> NewFromHash(std::span<const uint8_t> hashed) {
  // This check keeps the fixed offsets below in range; the hash starts at 29 at the latest.
  if (hashed.size() < kMinHashSize) return ErrHashTooShort();
  std::string_view text(reinterpret_cast<const char*>(hashed.data()), hashed.size());
  Hashed p;
  if (text[0] != '$') return InvalidHashPrefixError(uint8_t(text[0]));
  p.major = uint8_t(text[1]);
  if (p.major > kMajorVersion) return HashVersionTooNewError(p.major);
  // The cost starts at 3 in "$2$05$" and at 4 in "$2a$05$"; adding 3 later steps over its two
  // characters and the separator.
  size_t pos = 3;
  if (text[2] != '$') {
    p.minor = uint8_t(text[2]);
    pos = 4;
  }
  auto cost = ParseCost(text.substr(pos, 2));
  if (cost.err) return cost.err;
  if (cost.value < kMinCost || cost.value > kMaxCost) return InvalidCostError(cost.value);
  p.cost = cost.value;
  pos += 3;
  p.salt = std::string(text.substr(pos, kEncodedSaltSize));
  p.hash = std::string(text.substr(pos + kEncodedSaltSize));
  return p;
}

errors::Result<blowfish::Cipher> ExpensiveBlowfishSetup(std::span<const uint8_t> key, int cost,
                                                        std::span<const uint8_t> salt) {
  auto c = blowfish::NewSaltedCipher(key, salt);
  if (c.err) return c.err;
  // Each step of cost doubles the work: 5 means 32 rounds, 31 means 2147483648. Key and salt must
  // alternate in this order, or stored hashes no longer match.
  const uint64_t rounds = uint64_t(1) << cost;
  for (uint64_t i = 0; i < rounds; ++i) {
    blowfish::ExpandKey(key, c.value);
    blowfish::ExpandKey(salt, c.value);
  }
  return c;
}

// The 31-character hash of `password` at `cost` under the salt text.
errors::Result<std::string> Core(std::span<const uint8_t> password, int cost, std::string_view salt_text) {
  auto salt = Base64Decode(salt_text);
  if (salt.err) return salt.err;
  // The key schedules read at most 72 bytes of password + NUL.
  std::vector<uint8_t> key(password.begin(), password.end());
  // The zero byte is part of the key, so an empty password still gives a key of one byte.
  key.push_back(0);
  auto c = ExpensiveBlowfishSetup(key, cost, salt.value);
  if (c.err) return c.err;
  std::array<uint8_t, 24> data{};
  const char magic[] = "OrpheanBeholderScryDoubt";
  std::copy(magic, magic + 24, data.begin());
  // The 24 characters are three 8-byte blocks, each encrypted 64 times in place.
  for (size_t i = 0; i < data.size(); i += blowfish::kBlockSize) {
    std::span<uint8_t, blowfish::kBlockSize> block(data.data() + i, blowfish::kBlockSize);
    for (int j = 0; j < 64; ++j) c->Encrypt(block, block);
  }
  // The last of the 24 bytes is left out, as bcrypt defines; 23 bytes make the 31 characters of
  // the format.
  return Base64Encode(std::span<const uint8_t>(data.data(), 23));
}

}  // namespace

errors::Error HashVersionTooNewError(uint8_t version) {
  return errors::Wrap(
      ErrHashVersionTooNew(), std::string("crypto/bcrypt: bcrypt algorithm version '") + char(version) +
                                  "' requested is newer than current version '" + char(kMajorVersion) + "'");
}

errors::Error InvalidHashPrefixError(uint8_t first) {
  return errors::Wrap(ErrInvalidHashPrefix(),
                      std::string("crypto/bcrypt: bcrypt hashes must start with '$', but hashedSecret started with '") +
                          char(first) + "'");
}

errors::Error InvalidCostError(int cost) {
  return errors::Wrap(ErrInvalidCost(), "crypto/bcrypt: cost " + std::to_string(cost) + " is outside allowed range (" +
                                            std::to_string(kMinCost) + "," + std::to_string(kMaxCost) + ")");
}

errors::Result<int> ResolveCost(int requested) {
  if (requested < kMinCost) return kDefaultCost;
  if (requested > kMaxCost) return InvalidCostError(requested);
  return requested;
}

errors::Result<std::vector<uint8_t>> GenerateFromPassword(std::span<const uint8_t> salt,
                                                          std::span<const uint8_t> password, int cost) {
  if (salt.size() != kSaltSize) return errors::Error::New("salt len must be " + std::to_string(kSaltSize));
  auto resolved = ResolveCost(cost);
  if (resolved.err) return resolved.err;
  Hashed p;
  p.major = kMajorVersion;
  p.minor = kMinorVersion;
  p.cost = resolved.value;
  p.salt = Base64Encode(salt);
  auto hash = Core(password, p.cost, p.salt);
  if (hash.err) return hash.err;
  p.hash = std::move(hash.value);
  std::string text = p.Text();
  return std::vector<uint8_t>(text.begin(), text.end());
}

errors::Error CompareHashAndPassword(std::span<const uint8_t> hashed, std::span<const uint8_t> password) {
  auto stored = NewFromHash(hashed);
  if (stored.err) return stored.err;
  auto hash = Core(password, stored->cost, stored->salt);
  if (hash.err) return hash.err;
  // The copy shares version, cost and salt with the stored form, so only the hash can make the
  // texts differ.
  Hashed other = stored.value;
  other.hash = std::move(hash.value);
  std::string a = stored->Text(), b = other.Text();
  // sodium_memcmp takes one length for both buffers, so the sizes have to be equal first.
  if (a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0) return {};
  return ErrMismatchedHashAndPassword();
}

}  // namespace zyx::crypto::bcrypt
