/*
 * Maps an address and the fork's rules to a precompile, and runs it against a gas allowance. Each
 * entry pairs a price function with a run function, and the price is checked before the run
 * function is called. The entries are constants in this file's anonymous namespace, so lookups
 * hand out pointers that nobody frees. Hashing, copying and signature recovery are implemented
 * here; modular exponentiation, the curve operations and BLAKE2 are only wired in.
 */
#include "libs/evm/precompiles.h"

#include "libs/evm/precompiles_impl.h"

#include <cstring>

#include "libs/crypto/keccak/keccak.h"
#include "libs/crypto/ripemd160/ripemd160.h"
#include "libs/crypto/secp256k1/recovery.h"
#include "libs/crypto/sha256/sha256.h"

#include "libs/evm/words.h"

namespace zyx::evm {

namespace {

using detail::Words;
// Linear prices: base + per word, saturating on absurd lengths.
uint64_t Linear(size_t n, uint64_t base, uint64_t perWord) {
  uint64_t w = Words(n);
  // Testing by division finds the overflow before the multiplication could wrap; perWord must not
  // be zero.
  if (w > (UINT64_MAX - base) / perWord) return UINT64_MAX;
  return base + w * perWord;
}

// Input longer than n is cut to n, so trailing bytes are ignored.
Bytes RightPad(const Bytes& in, size_t n) {
  Bytes out(n, 0);
  if (!in.empty()) std::memcpy(out.data(), in.data(), std::min(n, in.size()));
  return out;
}

uint64_t EcrecoverGas(const Bytes&) { return 3000; }
// The input holds the hash, v, r and s as four 32-byte words. Malformed input gives empty output
// without an error, so the caller still pays the 3000 gas.
errors::Result<Bytes> Ecrecover(const Bytes& input) {
  Bytes in = RightPad(input, 128);
  // v is a whole word: 27 or 28, nothing else in the upper 31 bytes.
  for (int i = 32; i < 63; ++i)
    if (in[i] != 0) return {Bytes{}, {}};
  uint8_t v = in[63];
  if (v != 27 && v != 28) return {Bytes{}, {}};
  uint8_t sig[65];
  std::memcpy(sig, in.data() + 64, 64);
  // The recovery id is 0 or 1, for v of 27 or 28.
  sig[64] = v - 27;
  auto pub =
      crypto::secp256k1::RecoverPubkey(std::span<const uint8_t, 32>(in.data(), 32), std::span<const uint8_t>(sig, 65));
  if (pub.err) return {Bytes{}, {}};  // an invalid signature returns nothing and succeeds
  // The first byte of the uncompressed key is a format marker and is left out of the hash. The
  // address is the last 20 bytes of the digest, right-aligned in a 32-byte word.
  auto h = crypto::keccak::Keccak256(std::span<const uint8_t>(pub.value.data() + 1, 64));
  Bytes out(32, 0);
  std::memcpy(out.data() + 12, h.data() + 12, 20);
  return {out, {}};
}

uint64_t Sha256Gas(const Bytes& in) { return Linear(in.size(), 60, 12); }
errors::Result<Bytes> Sha256(const Bytes& in) {
  Bytes out(crypto::sha256::kSize);
  crypto::sha256::Sum(in, out.data());
  return {out, {}};
}

uint64_t RipemdGas(const Bytes& in) { return Linear(in.size(), 600, 120); }
errors::Result<Bytes> Ripemd(const Bytes& in) {
  auto d = crypto::ripemd160::Sum160(in);
  Bytes out(32, 0);
  // The 20-byte digest sits at the end of the word, behind 12 zero bytes.
  std::memcpy(out.data() + 12, d.data(), 20);
  return {out, {}};
}

uint64_t IdentityGas(const Bytes& in) { return Linear(in.size(), 15, 3); }
errors::Result<Bytes> Identity(const Bytes& in) { return {in, {}}; }

const Precompile kEcrecover{EcrecoverGas, Ecrecover};
const Precompile kSha256{Sha256Gas, Sha256};
const Precompile kRipemd{RipemdGas, Ripemd};
const Precompile kIdentity{IdentityGas, Identity};
const Precompile kModExp{ModExpGas, ModExp};
const Precompile kBn254Add{Bn254AddGas, Bn254Add};
const Precompile kBn254Mul{Bn254MulGas, Bn254Mul};
const Precompile kBn254Pairing{Bn254PairingGas, Bn254Pairing};
// The prices before Istanbul cut them.
const Precompile kBn254AddByzantium{[](const Bytes&) -> uint64_t { return 500; }, Bn254Add};
const Precompile kBn254MulByzantium{[](const Bytes&) -> uint64_t { return 40000; }, Bn254Mul};
// Whole 192-byte pairs are counted: 384 bytes cost 100000 + 2 * 80000 = 260000.
const Precompile kBn254PairingByzantium{
    [](const Bytes& in) -> uint64_t { return 100000 + 80000 * static_cast<uint64_t>(in.size() / 192); }, Bn254Pairing};
const Precompile kBlake2F{Blake2FGas, Blake2FRun};

}  // namespace

// All of the first 19 bytes must be zero, so an address that merely ends in 1 to 9 is no
// precompile.
const Precompile* FindPrecompile(const Address& addr, const Rules& rules) {
  for (int i = 0; i < 19; ++i)
    if (addr[i] != 0) return nullptr;
  switch (addr[19]) {
    case 1: return &kEcrecover;
    case 2: return &kSha256;
    case 3: return &kRipemd;
    case 4: return &kIdentity;
    case 5: return rules.IsByzantium ? &kModExp : nullptr;
    // Istanbul is tested first because its rule set has the Byzantium flag on as well; the other
    // order would charge the old prices.
    case 6: return rules.IsIstanbul ? &kBn254Add : rules.IsByzantium ? &kBn254AddByzantium : nullptr;
    case 7: return rules.IsIstanbul ? &kBn254Mul : rules.IsByzantium ? &kBn254MulByzantium : nullptr;
    case 8: return rules.IsIstanbul ? &kBn254Pairing : rules.IsByzantium ? &kBn254PairingByzantium : nullptr;
    case 9: return rules.IsIstanbul ? &kBlake2F : nullptr;
    default: return nullptr;
  }
}

// When the price exceeds the gas, Run is never called, which ModExp relies on to bound its
// buffers. When Run itself fails, LeftOverGas still holds gas minus cost alongside the error.
CallResult RunPrecompile(const Precompile& p, const Bytes& input, uint64_t gas) {
  CallResult r;
  uint64_t cost = p.RequiredGas(input);
  if (cost > gas) {
    r.Err = ErrOutOfGas();
    return r;
  }
  r.LeftOverGas = gas - cost;
  auto out = p.Run(input);
  r.Ret = std::move(out.value);
  r.Err = out.err;
  return r;
}

}  // namespace zyx::evm
