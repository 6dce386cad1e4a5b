/*
 * Turns entropy into a phrase of English words and back, and derives a seed from a phrase.
 * Encoding appends a few SHA-256 bits to the entropy and cuts the result into 11-bit word indexes;
 * decoding looks the indexes up, separates the entropy again and recomputes the checksum. Both
 * directions share one word list that is filled on first use, so it has to be reached through the
 * accessors rather than through TheLists. Seed derivation hashes the phrase text itself and does
 * not use the entropy.
 */
#include "libs/bip39/bip39.h"

#include <array>
#include <mutex>

#include "libs/crypto/libcrypto/libcrypto.h"
#include "libs/bip39/english.h"
#include "libs/crypto/sha256/sha256.h"
#include "libs/encoding/crc.h"
#include "libs/rand/random.h"

namespace zyx::bip39 {

using ::zyx::crypto::libcrypto::LibCrypto;

namespace {

constexpr uint32_t kEnglishCrc32 = 0xc1dbd296;
// BIP-39 fixes the iteration count and the seed size; changing either would give a different seed
// for the same phrase.
constexpr int kPbkdf2Iterations = 2048;
constexpr size_t kSeedSize = 64;

struct Lists {
  std::vector<std::string> words;
  std::unordered_map<std::string, int> reverse;
};

// The reference is writable, but only RegisterWordList fills the lists. Once its call_once has
// returned, readers need no lock.
Lists& TheLists() {
  static Lists lists;
  return lists;
}

std::once_flag g_register_once;

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Byte length of the Unicode white-space character starting at s[i] (beyond
// ASCII: U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000), or 0.
size_t SpaceLen(std::string_view s, size_t i) {
  // Reads past the end give 0, which matches none of the bytes tested below, so a cut-off sequence
  // is not taken for a space.
  auto b = [&](size_t k) { return i + k < s.size() ? uint8_t(s[i + k]) : 0; };
  if (IsAsciiSpace(s[i])) return 1;
  if (b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
  if (b(0) == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;
  if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
  if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  return 0;
}

std::vector<std::string_view> SplitFields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    size_t n = SpaceLen(s, i);
    if (n > 0) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
      i += n;
    } else {
      if (start == std::string_view::npos) start = i;
      // Single-byte steps are enough: UTF-8 continuation bytes lie in 0x80..0xBF and cannot be
      // mistaken for the lead bytes SpaceLen tests.
      ++i;
    }
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

// Keeps empty pieces: two spaces between "a" and "b" give "a", "" and "b", where SplitFields gives
// two fields. Empty input gives one empty piece.
std::vector<std::string_view> SplitSingleSpace(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == ' ') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool ValidEntropyBits(size_t bits) { return bits % 32 == 0 && bits >= 128 && bits <= 256; }

bool ValidEntropyWithChecksumBits(size_t bits) {
  // One checksum bit per 32 entropy bits; the sums 132, 165, 198, 231 and 264 are 12, 15, 18, 21
  // and 24 words of 11 bits.
  return bits == 128 + 4 || bits == 160 + 5 || bits == 192 + 6 || bits == 224 + 7 || bits == 256 + 8;
}

// A big-endian bit string, filled from the front.
class Bits {
 public:
  void Push(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bits_.push_back((value >> i) & 1);
  }
  size_t size() const { return bits_.size(); }
  bool at(size_t i) const { return bits_[i]; }
  uint32_t Take(size_t from, int count) const {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = v << 1 | bits_[from + i];
    return v;
  }
  // The first `n` bits as a number, right-aligned in `width` bytes.
  std::vector<uint8_t> Bytes(size_t n, size_t width) const {
    std::vector<uint8_t> out(width, 0);
    for (size_t i = 0; i < n; ++i) {
      // For n = 132 and width = 17, `pos` starts at 136 - 132 = 4, so the first bit goes to mask
      // 0x08 of out[0] and the four bits above it stay 0.
      size_t pos = width * 8 - n + i;
      if (bits_[i]) out[pos / 8] |= uint8_t(0x80 >> (pos % 8));
    }
    return out;
  }

 private:
  std::vector<bool> bits_;
};

// The entropy bits followed by the first len/4 bits of its SHA-256.
Bits WithChecksum(std::span<const uint8_t> entropy) {
  const auto digest = crypto::sha256::Sum(entropy);
  Bits bits;
  for (uint8_t b : entropy) bits.Push(b, 8);
  int cs = int(entropy.size() / 4);
  // Accepted entropy of 16 to 32 bytes gives 4 to 8 checksum bits, so the first digest byte is
  // enough; 16 bytes take its top 4 bits.
  bits.Push(digest[0] >> (8 - cs), cs);
  return bits;
}

}  // namespace

namespace internal {

errors::Error CheckWordListText(std::string_view text) {
  auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  // The checksum covers the text byte for byte, including the outer white space that
  // RegisterWordList trims off before splitting.
  if (encoding::Crc32(bytes) != kEnglishCrc32) return errors::Error::New("englishWordList checksum invalid");
  return {};
}

}  // namespace internal

void RegisterWordList() {
  // Threads that arrive during the first call wait here until the lists are filled.
  std::call_once(g_register_once, [] {
    std::string_view text(internal::kEnglishText, internal::kEnglishTextSize);
    Lists& lists = TheLists();
    size_t b = 0, e = text.size();
    while (b < e && IsAsciiSpace(text[b])) ++b;
    while (e > b && IsAsciiSpace(text[e - 1])) --e;
    std::string_view trimmed = text.substr(b, e - b);
    size_t start = 0;
    // Runs one position past the end so that the last word, which has no newline after trimming,
    // is added too.
    for (size_t i = 0; i <= trimmed.size(); ++i) {
      if (i == trimmed.size() || trimmed[i] == '\n') {
        lists.words.emplace_back(trimmed.substr(start, i - start));
        start = i + 1;
      }
    }
    for (size_t i = 0; i < lists.words.size(); ++i) lists.reverse[lists.words[i]] = int(i);
    errors::Must(internal::CheckWordListText(text));
  });
}

const std::vector<std::string>& WordList() {
  RegisterWordList();
  return TheLists().words;
}

const std::vector<std::string>& EnglishWordList() { return WordList(); }

const std::unordered_map<std::string, int>& ReverseWordMap() {
  RegisterWordList();
  return TheLists().reverse;
}

errors::Result<std::vector<uint8_t>> NewEntropy(int bit_size) { return NewEntropy(bit_size, rand::ReadSystemRandom); }

errors::Result<std::vector<uint8_t>> NewEntropy(int bit_size, const RandomSource& source) {
  if (bit_size < 0 || !ValidEntropyBits(size_t(bit_size))) return ErrEntropyLength();
  std::vector<uint8_t> entropy(size_t(bit_size) / 8);
  // The source fills the buffer in place, and its error is passed on unchanged.
  if (auto err = source(entropy)) return err;
  return entropy;
}

errors::Result<std::string> NewMnemonic(std::span<const uint8_t> entropy) {
  if (!ValidEntropyBits(entropy.size() * 8)) return ErrEntropyLength();
  const auto& words = WordList();
  Bits bits = WithChecksum(entropy);
  std::string out;
  // The accepted sizes divide evenly by 11, so no bits are left over: 16 bytes give 132 bits and
  // 12 words. Take returns 0..2047, the index range the word list has to cover.
  for (size_t i = 0; i + 11 <= bits.size(); i += 11) {
    if (!out.empty()) out += ' ';
    out += words[bits.Take(i, 11)];
  }
  return out;
}

// Checks only the number of words and that each one is listed, with any white space as separator.
// The checksum is compared in MnemonicToByteArray.
bool IsMnemonicValid(std::string_view mnemonic) {
  auto fields = SplitFields(mnemonic);
  size_t n = fields.size();
  if (n != 12 && n != 15 && n != 18 && n != 21 && n != 24) return false;
  const auto& reverse = ReverseWordMap();
  for (std::string_view w : fields) {
    if (reverse.find(std::string(w)) == reverse.end()) return false;
  }
  return true;
}

errors::Result<std::vector<uint8_t>> MnemonicToByteArray(std::string_view mnemonic) {
  if (!IsMnemonicValid(mnemonic)) return ErrInvalidMnemonic();
  // Stricter than the check above, since only single ' ' characters separate words here. A doubled
  // space in a 12-word phrase makes 13 pieces and 143 bits, and the error then names 128 + 4 = 132
  // as expected.
  auto pieces = SplitSingleSpace(mnemonic);
  size_t b = pieces.size() * 11;
  if (!ValidEntropyWithChecksumBits(b)) {
    size_t whole = b - b % 32;
    return errors::Error::New("Wrong entropy + checksum size - expected " + std::to_string(whole + whole / 32) +
                              ", got " + std::to_string(b));
  }
  const auto& reverse = ReverseWordMap();
  Bits bits;
  for (std::string_view piece : pieces) {
    auto it = reverse.find(std::string(piece));
    if (it == reverse.end()) return errors::Error::New("Word `" + std::string(piece) + "` not found in reverse map");
    bits.Push(uint32_t(it->second), 11);
  }
  // For 12 words b = 132, so c = 4 checksum bits follow m = 16 entropy bytes.
  size_t c = b % 32;
  size_t m = (b - c) / 8;
  std::vector<uint8_t> got = bits.Bytes(b, m + 1);
  std::vector<uint8_t> entropy = bits.Bytes(b - c, m);
  // Built from the decoded entropy, so it can differ from `got` only in the checksum bits.
  std::vector<uint8_t> expected = WithChecksum(entropy).Bytes(b, m + 1);
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != expected[i]) return errors::Error::New("Invalid byte at position " + std::to_string(i));
  }
  // The result holds entropy and checksum together, right-aligned: 17 bytes for 12 words, not the
  // 16 that NewMnemonic takes.
  return got;
}

// Accepts any text without checking it against the word list. The bytes go into the hash as given,
// so a change in spacing or letter case leads to another seed.
std::vector<uint8_t> NewSeed(std::string_view mnemonic, std::string_view password) {
  std::string salt = "mnemonic";
  salt += password;
  std::vector<uint8_t> seed(kSeedSize);
  if (LibCrypto().PKCS5_PBKDF2_HMAC(
          mnemonic.data(), int(mnemonic.size()), reinterpret_cast<const unsigned char*>(salt.data()), int(salt.size()),
          kPbkdf2Iterations, LibCrypto().EVP_sha512(), int(seed.size()), seed.data()) != 1) {
    throw errors::Panic("bip39: PBKDF2-HMAC-SHA512 failed");
  }
  return seed;
}

errors::Result<std::vector<uint8_t>> NewSeedWithErrorChecking(std::string_view mnemonic, std::string_view password) {
  // The decoded bytes serve only as a check; the seed is still derived from the phrase text.
  auto bytes = MnemonicToByteArray(mnemonic);
  if (bytes.err) return bytes.err;
  return NewSeed(mnemonic, password);
}

}  // namespace zyx::bip39
