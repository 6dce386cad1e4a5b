// The Ethereum JSON forms the gateway writes beyond libs/ethereum's: big
// quantities (with a sign, since a pending balance may go below zero) and
// the byte-string rules that turn engine hashes into Ethereum hashes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "libs/bigint/bigint.h"
#include "libs/errors/errors.h"
#include "libs/ethereum/common.h"

namespace zyx::chain::gateway::ethereum::rpc::types {

namespace eth = ::zyx::ethereum;
using bigint::BigInt;

// "0x" and the magnitude's hex digits without leading zeros ("0x0" for
// zero), "-0x..." below zero; quoted.
std::string BigJSON(const BigInt& v);
// Reads such a quantity back (quoted, "0x", no leading zeros, 256 bits at most).
errors::Result<BigInt> ParseBigJSON(std::string_view json);

// The hash rule: the last 32 bytes of a longer string, zero bytes in front
// of a shorter one; empty gives the zero hash.
eth::Hash HashFromBytes(std::span<const uint8_t> b);
// The root rule: the empty trie root with the value's bytes copied over
// its end (a longer value gives its last 32 bytes).
eth::Hash RootFromBytes(std::span<const uint8_t> b);
// Keccak-256 of the RLP of an empty list.
eth::Hash EmptyUncleHash();
// The root of an empty trie.
eth::Hash EmptyRootHash();

}  // namespace zyx::chain::gateway::ethereum::rpc::types
