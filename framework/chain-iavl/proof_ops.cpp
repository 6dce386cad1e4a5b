/*
 * Converts the two proof operators to and from generic proof records, and runs them. Encode and
 * Decode carry the range proof as the record's data, while the key travels beside it and is put
 * back by the decoders. Run first derives a root from the proof and verifies the proof against it,
 * then checks the key's presence or absence, and returns that root as the input for whatever
 * follows in the chain.
 */
#include "framework/chain-iavl/proof_ops.h"

#include "framework/chain-iavl/codec.h"
#include "framework/chain-iavl/errors.h"
#include "libs/format/format.h"

namespace zyx::iavl {

namespace {

using detail::Wrap;

using crypto::merkle::ProofOperatorPtr;

// The message already ends with the cause's text, because the wrapping call is given the full
// text, as in Wrap.
errors::Error NilProof() { return errors::WrapWithStack(ErrInvalidProof(), "proof is nil: invalid proof"); }

template <class Op>
crypto::merkle::ProofOp Encode(const Op& op, const char* kind, const Bytes& key) {
  auto bz = Cdc().MarshalBinaryLengthPrefixed(op);
  // A ProofOp has no place for an error, so a failed encoding is fatal.
  if (bz.err) throw errors::Panic(bz.err);
  crypto::merkle::ProofOp rec;
  rec.Type = kind;
  rec.Key = key;
  rec.Data = std::move(bz.value);
  return rec;
}

// The root of the proof, verified against itself: the comparison with the
// expected root is left to the next operator or the final check.
errors::Result<Bytes> SelfVerifiedRoot(RangeProof* proof) {
  if (proof == nullptr) return Wrap("computing root hash", NilProof());
  const Bytes root = proof->ComputeRootHash();
  // Success shows only that the proof is consistent with its own root; a caller must still compare
  // the returned root with one it knows.
  if (auto err = proof->Verify(root)) return Wrap("computing root hash", err);
  return root;
}

// Leaves the typed operator in `out` as well as returning it as the interface pointer. Both share
// one object, so a decoder can still fill in the key afterwards.
template <class Op>
errors::Result<ProofOperatorPtr> Decode(const crypto::merkle::ProofOp& rec, const char* kind, const char* name,
                                        std::shared_ptr<Op>& out) {
  // The type is compared before the data is touched, so a record of the other kind is refused even
  // if its bytes would decode.
  if (rec.Type != kind) {
    return errors::Error::NewWithStack(
        format::Sprintf("unexpected ProofOp.Type; got %v, want %v", rec.Type, std::string(kind)));
  }
  out = std::make_shared<Op>();
  const Bytes empty;
  // A record without data is decoded as an empty byte string, leaving the verdict to the codec.
  if (auto err = Cdc().UnmarshalBinaryLengthPrefixed(rec.Data ? *rec.Data : empty, out.get())) {
    return Wrap(std::string("decoding ProofOp.Data into ") + name, err);
  }
  return ProofOperatorPtr(out);
}

}  // namespace

crypto::merkle::ProofOp ValueOp::ProofOp() const { return Encode(*this, kProofOpIAVLValue, key_); }
crypto::merkle::ProofOp AbsenceOp::ProofOp() const { return Encode(*this, kProofOpIAVLAbsence, key_); }

std::string ValueOp::String() const { return format::Sprintf("IAVLValueOp{%v}", key_); }
std::string AbsenceOp::String() const { return format::Sprintf("IAVLAbsenceOp{%v}", key_); }

errors::Result<std::vector<Bytes>> ValueOp::Run(const std::vector<Bytes>& args) {
  // Exactly one value is needed: it is the one checked against the key below.
  if (args.size() != 1) return errors::Error::NewWithStack("value size is not 1");
  auto root = SelfVerifiedRoot(Proof.get());
  if (root.err) return root.err;
  // Ties the key and the given value to the proof; until this passes, the root is not handed on.
  if (auto err = Proof->VerifyItem(key_, args[0])) return Wrap("verifying value", err);
  return std::vector<Bytes>{root.value};
}

errors::Result<std::vector<Bytes>> AbsenceOp::Run(const std::vector<Bytes>& args) {
  if (!args.empty()) return errors::Error::NewWithStack(format::Sprintf("expected 0 args, got %v", args.size()));
  // A missing proof is accepted here, unlike in ValueOp, where SelfVerifiedRoot turns it into an
  // error.
  if (!Proof) return std::vector<Bytes>{Bytes{}};
  auto root = SelfVerifiedRoot(Proof.get());
  if (root.err) return root.err;
  if (auto err = Proof->VerifyAbsence(key_)) return Wrap("verifying absence", err);
  return std::vector<Bytes>{root.value};
}

errors::Result<ProofOperatorPtr> ValueOpDecoder(const crypto::merkle::ProofOp& rec) {
  std::shared_ptr<ValueOp> op;
  auto r = Decode(rec, kProofOpIAVLValue, "IAVLValueOp", op);
  if (r.err) return r;
  // The encoded form lists only the proof, so the key must come from the record. Setting it
  // through `op` also changes the operator held in r; an absent key becomes an empty one.
  op->key_ = rec.Key ? *rec.Key : Bytes{};
  return r;
}

errors::Result<ProofOperatorPtr> AbsenceOpDecoder(const crypto::merkle::ProofOp& rec) {
  std::shared_ptr<AbsenceOp> op;
  auto r = Decode(rec, kProofOpIAVLAbsence, "IAVLAbsenceOp", op);
  if (r.err) return r;
  // As for ValueOp, the key is restored only once decoding has succeeded, since `op` is null after
  // a type mismatch.
  op->key_ = rec.Key ? *rec.Key : Bytes{};
  return r;
}

}  // namespace zyx::iavl

// Printed through the interfaces they implement.
ZYX_RECORD_DEFINE(zyx::iavl::ValueOp)
ZYX_RECORD_DEFINE(zyx::iavl::AbsenceOp)
