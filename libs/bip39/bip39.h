// BIP-39 mnemonic sentences over the English word list: fresh entropy,
// entropy to mnemonic, validation with checksum, and mnemonic to seed
// (PBKDF2-HMAC-SHA512, 2048 iterations, 64 bytes).
//
// Unlike the standard, sentences and passwords are used exactly as given
// (no NFKD normalisation), so seeds match normalising implementations only
// for ASCII input.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::bip39 {

// Splits the built-in word list into WordList and ReverseWordMap and checks
// the list's CRC-32 (a mismatch throws errors::Panic "englishWordList
// checksum invalid"). Idempotent; every function below makes sure it has
// run, so the first use of the list pays for it and a process that never
// needs it (most commands) does not.
void RegisterWordList();

// The 2048 words in list order (EnglishWordList is the same list).
const std::vector<std::string>& WordList();
const std::vector<std::string>& EnglishWordList();
// Word to its index 0..2047.
const std::unordered_map<std::string, int>& ReverseWordMap();

ZYX_SENTINEL(ErrEntropyLength, "Entropy length must be [128, 256] and a multiple of 32")
ZYX_SENTINEL(ErrInvalidMnemonic, "Invalid mnemonic")

// Where NewEntropy takes its bytes from; the default is the operating
// system's cryptographic source.
using RandomSource = std::function<errors::Error(std::span<uint8_t>)>;

// `bit_size` bits (128 to 256, a multiple of 32) of fresh entropy. A failing
// source returns its error and no entropy.
errors::Result<std::vector<uint8_t>> NewEntropy(int bit_size);
errors::Result<std::vector<uint8_t>> NewEntropy(int bit_size, const RandomSource& source);

// The mnemonic of 16, 20, 24, 28 or 32 bytes of entropy: 12 to 24 words
// joined by single spaces.
errors::Result<std::string> NewMnemonic(std::span<const uint8_t> entropy);

// True when the sentence, split at any run of white space, has 12, 15, 18, 21
// or 24 words of the list. The checksum is not checked.
bool IsMnemonicValid(std::string_view mnemonic);

// Checks the sentence fully (split at single spaces, checksum included) and
// returns the entropy and checksum bits right-aligned in entropy-length + 1
// bytes.
errors::Result<std::vector<uint8_t>> MnemonicToByteArray(std::string_view mnemonic);

// The 64-byte seed: PBKDF2-HMAC-SHA512 of the sentence with the salt
// "mnemonic" + password, 2048 iterations. No validation.
std::vector<uint8_t> NewSeed(std::string_view mnemonic, std::string_view password);

// MnemonicToByteArray's error, else NewSeed.
errors::Result<std::vector<uint8_t>> NewSeedWithErrorChecking(std::string_view mnemonic, std::string_view password);

}  // namespace zyx::bip39
