// How a keybase makes Ethereum-style keys: the algorithm "eth_secp256k1",
// the derivation from a mnemonic along an Ethereum path, and the keybase
// options that put both in place.
//
//   auto kb = keys::NewKeyring(app, backend, dir, in, crypto::EthSecp256k1Options());
//   auto key = crypto::DeriveSecp256k1(mnemonic, "", "m/44'/60'/0'/0/0");
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/crypto/keys/base_keybase.h"
#include "libs/errors/errors.h"

namespace zyx::chain::crypto {

inline constexpr const char* kEthSecp256k1 = "eth_secp256k1";

// "eth_secp256k1", "secp256k1".
const std::vector<sdk::crypto::keys::SigningAlgo>& SupportedAlgorithms();

// Keygen LumbrecKeygenFunc, derivation DeriveKey, SupportedAlgorithms for
// local and for hardware-wallet keys.
std::vector<sdk::crypto::keys::KeybaseOption> EthSecp256k1Options();

// "secp256k1": the framework's derivation; "eth_secp256k1": DeriveSecp256k1;
// another name: "<name>: unsupported signing algo".
errors::Result<std::vector<uint8_t>> DeriveKey(std::string_view mnemonic, std::string_view bip39Passphrase,
                                               std::string_view hdPath, const sdk::crypto::keys::SigningAlgo& algo);

// "eth_secp256k1": a PrivKeySecp256k1 of the bytes as given; another name:
// "signing algorithm must be eth_secp256k1, got <name>".
errors::Result<zyx::crypto::PrivKeyPtr> LumbrecKeygenFunc(std::span<const uint8_t> bz,
                                                          const sdk::crypto::keys::SigningAlgo& algo);

// The path's indices, 2^31 added to hardened ones. "m/..." is absolute;
// anything else is relative to m/44'/60'/0'/0. A component is a number
// with base prefixes ("0x", "0b", "0o", a leading "0" for octal).
errors::Result<std::vector<uint32_t>> ParseDerivationPath(std::string_view path);

// The checked mnemonic's BIP-39 seed, its BIP-32 master key, then strict
// BIP-32 child derivation along the path: a seed outside 16 to 64 bytes,
// an unusable master key and an invalid child are errors. 32 bytes.
errors::Result<std::vector<uint8_t>> DeriveSecp256k1(std::string_view mnemonic, std::string_view bip39Passphrase,
                                                     std::string_view path);

}  // namespace zyx::chain::crypto
