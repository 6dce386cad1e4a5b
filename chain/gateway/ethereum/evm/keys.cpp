/*
 * Builds the byte keys of the EVM module's store entries, walks entries by prefix and converts big
 * integers to and from big-endian bytes. Key parts have fixed widths and are simply joined, so no
 * separators are needed. SlotKey extends AddressStoragePrefix, which lets a prefix walk find the
 * slots of one address and generation.
 */
#include "chain/gateway/ethereum/evm/keys.h"

#include "framework/chain-app/store/types/validity.h"

namespace zyx::chain::gateway::ethereum::evm {

namespace st = sdk::store::types;

std::vector<uint8_t> Uint64ToBigEndian(uint64_t v) {
  std::vector<uint8_t> b(8);
  // Fills from the last byte: 258 gives six zero bytes, then 1, 2. With the high byte first, byte
  // order equals numeric order.
  for (int i = 7; i >= 0; --i, v >>= 8) b[i] = static_cast<uint8_t>(v);
  return b;
}

std::vector<uint8_t> HeightHashKey(uint64_t height) { return Uint64ToBigEndian(height); }
// Gives the same 8 bytes as HeightHashKey for the same height, so the two kinds of entry need a
// prefix or separate stores to stay apart.
std::vector<uint8_t> BloomKey(int64_t height) { return Uint64ToBigEndian(static_cast<uint64_t>(height)); }

std::vector<uint8_t> TransientBloomKey(int64_t height) {
  auto k = Uint64ToBigEndian(static_cast<uint64_t>(height));
  k.insert(k.begin(), KeyPrefixTransientBloom);
  return k;
}

std::vector<uint8_t> AddressStoragePrefix(const ::zyx::ethereum::Address& addr, uint64_t generation) {
  std::vector<uint8_t> k;
  k.reserve(1 + addr.size() + 8 + 32);
  // Generation 0 has no generation bytes: its prefix is 21 bytes long, against 29 for later ones.
  // The reserve leaves room for the 32-byte slot key that SlotKey appends.
  k.push_back(generation == 0 ? KeyPrefixStorage : KeyPrefixGenerationStorage);
  k.insert(k.end(), addr.begin(), addr.end());
  if (generation != 0) {
    const auto g = Uint64ToBigEndian(generation);
    k.insert(k.end(), g.begin(), g.end());
  }
  return k;
}

std::vector<uint8_t> SlotKey(const ::zyx::ethereum::Address& addr, const ::zyx::ethereum::Hash& key,
                             uint64_t generation) {
  auto k = AddressStoragePrefix(addr, generation);
  k.insert(k.end(), key.begin(), key.end());
  return k;
}

std::vector<uint8_t> StorageGenerationKey(const ::zyx::ethereum::Address& addr) {
  std::vector<uint8_t> k;
  k.reserve(1 + addr.size());
  k.push_back(KeyPrefixStorageGeneration);
  k.insert(k.end(), addr.begin(), addr.end());
  return k;
}

void ForEachPrefixed(st::KVStore& store, std::span<const uint8_t> prefix,
                     const std::function<void(const st::Bytes& key, const st::Bytes& value)>& fn) {
  // Closes the iterator on every way out, including when `fn` throws.
  struct Closer {
    st::IteratorPtr it;
    ~Closer() { it->Close(); }
  } walk{st::KVStorePrefixIterator(store, st::ByteView(prefix))};
  for (; walk.it->Valid(); walk.it->Next()) fn(walk.it->Key(), walk.it->Value());
}

void ForEachTxLogs(st::KVStore& store,
                   const std::function<void(const ::zyx::ethereum::Hash& txhash, std::span<const uint8_t> value)>& fn) {
  const uint8_t prefix[] = {KeyPrefixLogs};
  ForEachPrefixed(store, prefix, [&](const st::Bytes& key, const st::Bytes& value) {
    // A log key is the prefix byte and a 32-byte transaction hash; entries of another length are
    // skipped.
    if (key.size() != 1 + 32) return;
    fn(::zyx::ethereum::BytesToHash(key.vec()), std::span<const uint8_t>(value.data(), value.size()));
  });
}

sdk::types::BigInteger BigIntFromBytes(std::span<const uint8_t> b) {
  // Limbs start at zero, as the bytes are OR-ed in. Nine bytes need two limbs: b[0] has bit
  // position 64 and lands at the bottom of limb 1.
  std::vector<sdk::types::BigInteger::Limb> limbs((b.size() + 7) / 8);
  for (size_t i = 0; i < b.size(); ++i) {
    const size_t bit = (b.size() - 1 - i) * 8;  // position of this byte from the right
    limbs[bit / 64] |= static_cast<sdk::types::BigInteger::Limb>(b[i]) << (bit % 64);
  }
  return sdk::types::BigInteger::FromLimbs(limbs.data(), limbs.size(), false);
}

std::vector<uint8_t> BigIntToBytes(const sdk::types::BigInteger& v) {
  // The shortest form, without leading zero bytes or a sign: 256 has 9 bits and gives 1, 0, while
  // zero gives an empty vector.
  const size_t n = (v.BitLen() + 7) / 8;
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t bit = (n - 1 - i) * 8;
    out[i] = static_cast<uint8_t>(v.limbs()[bit / 64] >> (bit % 64));
  }
  return out;
}

}  // namespace zyx::chain::gateway::ethereum::evm
