/*
 * Proves a key and value by hashing them into a map leaf, comparing that with the leaf in the
 * proof and returning the root the proof leads to. Comparing that root with an expected one is
 * left to the caller. The operator also converts to and from a generic proof record, where the key
 * has its own field and the rest is amino data.
 */
#include "libs/crypto/merkle/simple_value_op.h"

#include "libs/crypto/merkle/simple_tree.h"
#include "libs/format/format.h"

namespace zyx::crypto::merkle {

const amino::Codec& Cdc() {
  // Built once on first use and never deleted, so references to it stay valid during static
  // destruction.
  static amino::Codec* const cdc = [] {
    auto* c = new amino::Codec();
    c->Seal();
    return c;
  }();
  return *cdc;
}

merkle::ProofOp SimpleValueOp::ProofOp() const {
  auto bz = Cdc().MarshalBinaryLengthPrefixed(*this);
  if (bz.err) throw errors::Panic(bz.err);
  merkle::ProofOp op;
  op.Type = kProofOpSimpleValue;
  op.Key = key_;
  op.Data = std::move(bz.value);
  return op;
}

errors::Result<std::vector<Bytes>> SimpleValueOp::Run(const std::vector<Bytes>& args) {
  if (args.size() != 1) return errors::Error::NewWithStack(format::Sprintf("expected 1 arg, got %v", args.size()));
  // Proof is null in a default-constructed operator, and the lines below dereference it.
  if (!Proof) return errors::Error::NewWithStack("simple value operator holds no proof");
  // The leaf must be built exactly as SimpleMap builds it, from the hash of the value and not the
  // value itself.
  const Bytes kvhash = LeafHash(KVPairBytes(key_, Sha256(args[0])));
  if (kvhash != Proof->LeafHash) {
    return errors::Error::NewWithStack(format::Sprintf("leaf hash mismatch: want %X got %X", Proof->LeafHash, kvhash));
  }
  return std::vector<Bytes>{Proof->ComputeRootHash()};
}

std::string SimpleValueOp::String() const { return format::Sprintf("SimpleValueOp{%v}", key_); }

errors::Result<ProofOperatorPtr> SimpleValueOpDecoder(const merkle::ProofOp& op) {
  if (op.Type != kProofOpSimpleValue) {
    return errors::Error::NewWithStack(
        format::Sprintf("unexpected ProofOp.Type; got %v, want %v", op.Type, std::string(kProofOpSimpleValue)));
  }
  auto decoded = std::make_shared<SimpleValueOp>();
  const Bytes empty;
  const Bytes& data = op.Data ? *op.Data : empty;
  if (auto err = Cdc().UnmarshalBinaryLengthPrefixed(data, decoded.get())) {
    return errors::WrapPrefix("decoding ProofOp.Data into SimpleValueOp", err);
  }
  decoded->key_ = op.Key ? *op.Key : Bytes{};
  return ProofOperatorPtr(decoded);
}

}  // namespace zyx::crypto::merkle

// Printed through the interfaces they implement.
ZYX_RECORD_DEFINE(zyx::crypto::merkle::SimpleValueOp)
