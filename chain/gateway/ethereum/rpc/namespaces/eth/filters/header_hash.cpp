/*
 * Computes a block header's Ethereum hash by encoding its fields as one RLP list and taking the
 * Keccak-256 of the bytes.
 */
#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/header_hash.h"

#include <vector>

#include "libs/crypto/keccak/keccak.h"
#include "libs/ethereum/rlp.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters {

namespace {

namespace rlp = ::zyx::ethereum::rlp;

// The headers made from engine headers carry a height and difficulty 0,
// both within 64 bits; an absent value is 0.
rlp::Bytes EncodeBig(const std::optional<types::BigInt>& v) {
  // The sign and range tests guard the conversions below: cast to uint64_t, a negative value would
  // turn into a huge one.
  if (!v || v->IsNegative() || !v->FitsInt64()) return rlp::EncodeUint(0);
  return rlp::EncodeUint(static_cast<uint64_t>(v->ToInt64()));
}

}  // namespace

::zyx::ethereum::Hash EthHeaderHash(const types::EthHeader& h) {
  // The order and number of the fields are part of the hash: moving, adding or leaving out one
  // changes every result.
  const rlp::Bytes enc = rlp::EncodeList({
      rlp::EncodeBytes(h.ParentHash),
      rlp::EncodeBytes(h.UncleHash),
      rlp::EncodeBytes(h.Coinbase),
      rlp::EncodeBytes(h.Root),
      rlp::EncodeBytes(h.TxHash),
      rlp::EncodeBytes(h.ReceiptHash),
      rlp::EncodeBytes(h.Bloom),
      EncodeBig(h.Difficulty),
      EncodeBig(h.Number),
      rlp::EncodeUint(h.GasLimit),
      rlp::EncodeUint(h.GasUsed),
      rlp::EncodeUint(h.Time),
      rlp::EncodeBytes(h.Extra),
      rlp::EncodeBytes(h.MixDigest),
      rlp::EncodeBytes(h.Nonce),
  });
  return ::zyx::crypto::keccak::Keccak256(enc);
}

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters
