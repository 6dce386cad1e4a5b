// The layout of the EVM store, the code store and the EVM transient store.
//
// EVM store (one key space, one byte of prefix; nothing begins with 0x04):
//   0x01 block hash         -> height, 8 bytes big-endian (the keeper)
//   0x02 height (BloomKey)  -> block bloom, 256 bytes (the keeper)
//   0x03 transaction hash   -> the transaction's logs, a length-prefixed list
//   0x05 address, slot key  -> slot value, 32 bytes (a zero value is deleted)
//   0x06                    -> the chain configuration (the keeper)
//   0x07 height             -> block hash, 32 bytes
//   0x08 address            -> the account's storage generation, 8 bytes
//                              big-endian (absent: 0)
//   0x09 address, generation (8 bytes big-endian), slot key
//                           -> slot value of a generation above 0
// An account's slots are those of its current generation: 0 keeps the 0x05
// keys, so accounts that never went away keep theirs. Removing an account
// moves its address to the next generation with one write, whatever the
// number of its slots; the old slots stay unread in the store.
// Code store: code hash -> code, written at commit and never deleted.
// Transient store: 0x01 height -> block bloom, minimal big-endian (empty
// for 0); 0x02 -> transaction index; 0x03 -> log count (8 bytes each).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "framework/chain-app/store/types/store.h"
#include "framework/chain-app/types/int.h"
#include "libs/ethereum/common.h"

namespace zyx::chain::gateway::ethereum::evm {

inline constexpr uint8_t KeyPrefixBlockHash = 0x01;
inline constexpr uint8_t KeyPrefixBloom = 0x02;
inline constexpr uint8_t KeyPrefixLogs = 0x03;
inline constexpr uint8_t KeyPrefixStorage = 0x05;
inline constexpr uint8_t KeyPrefixChainConfig = 0x06;
inline constexpr uint8_t KeyPrefixHeightHash = 0x07;
inline constexpr uint8_t KeyPrefixStorageGeneration = 0x08;
inline constexpr uint8_t KeyPrefixGenerationStorage = 0x09;

inline constexpr uint8_t KeyPrefixTransientBloom = 0x01;
inline constexpr uint8_t KeyPrefixTransientTxIndex = 0x02;
inline constexpr uint8_t KeyPrefixTransientLogSize = 0x03;

// 8 bytes big-endian.
std::vector<uint8_t> Uint64ToBigEndian(uint64_t v);
std::vector<uint8_t> HeightHashKey(uint64_t height);
std::vector<uint8_t> BloomKey(int64_t height);
// The transient store's block-bloom key: 0x01 and the height, 8 bytes
// big-endian.
std::vector<uint8_t> TransientBloomKey(int64_t height);

// Generation 0: 0x05 and the address; above: 0x09, the address and the
// generation. SlotKey adds the slot key.
std::vector<uint8_t> AddressStoragePrefix(const ::zyx::ethereum::Address& addr, uint64_t generation = 0);
std::vector<uint8_t> SlotKey(const ::zyx::ethereum::Address& addr, const ::zyx::ethereum::Hash& key,
                             uint64_t generation = 0);
// 0x08 and the address.
std::vector<uint8_t> StorageGenerationKey(const ::zyx::ethereum::Address& addr);

// Every key that begins with `prefix`, ascending, keys whole; the walk is
// closed on every way out.
void ForEachPrefixed(
    sdk::store::types::KVStore& store, std::span<const uint8_t> prefix,
    const std::function<void(const sdk::store::types::Bytes& key, const sdk::store::types::Bytes& value)>& fn);

// Every stored log list under 0x03 in ascending key order, with the
// transaction hash. The keeper writes unprefixed keys into the same store
// (hash pairs, block-hash and bloom mappings, name-pool keys) and some
// begin with 0x03: only keys of exactly 33 bytes are log lists, the others
// are skipped. The walk is closed on every way out.
void ForEachTxLogs(sdk::store::types::KVStore& store,
                   const std::function<void(const ::zyx::ethereum::Hash& txhash, std::span<const uint8_t> value)>& fn);

// Unsigned big-endian bytes to an integer and back (minimal: no leading
// zero bytes, empty for 0). The value must not be negative.
sdk::types::BigInteger BigIntFromBytes(std::span<const uint8_t> b);
std::vector<uint8_t> BigIntToBytes(const sdk::types::BigInteger& v);

}  // namespace zyx::chain::gateway::ethereum::evm
