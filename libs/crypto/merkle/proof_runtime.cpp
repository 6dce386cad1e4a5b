/*
 * Checks a chain of proof operators against a root hash and a key path. ProofRuntime looks up a
 * decoder for each record's type and builds ProofOperators, whose Verify does the real work by
 * passing each operator's output to the next. Decoders must be registered before the records that
 * need them are decoded. The value and absence forms differ only in the arguments given to the
 * first operator.
 */
#include "libs/crypto/merkle/proof_runtime.h"

#include "libs/crypto/merkle/key_path.h"
#include "libs/format/format.h"

namespace zyx::crypto::merkle {

namespace {

// Keys show as the text they spell in these messages.
std::string AsText(const Bytes& key) { return std::string(key.begin(), key.end()); }

}  // namespace

// Operators run from the innermost store outwards while the path is written outermost first, so
// keys are taken from the back. For "/store/k" the first operator must prove "k" and the second
// "store".
errors::Error ProofOperators::Verify(ByteView root, std::string_view keypath, const std::vector<Bytes>& args) const {
  auto keys = KeyPathToKeys(keypath);
  if (keys.err) return keys.err;
  std::vector<Bytes> cur = args;
  for (size_t i = 0; i < ops_.size(); ++i) {
    const Bytes key = ops_[i]->GetKey();
    // An operator with an empty key consumes nothing from the path but still transforms the
    // values.
    if (!key.empty()) {
      if (keys.value.empty()) {
        return errors::Error::NewWithStack(
            format::Sprintf("key path has insufficient # of parts: expected no more keys but got %+v", AsText(key)));
      }
      const Bytes& last = keys.value.back();
      if (last != key) {
        return errors::Error::NewWithStack(
            format::Sprintf("key mismatch on operation #%d: expected %+v but got %+v", i, AsText(last), AsText(key)));
      }
      keys.value.pop_back();
    }
    auto out = ops_[i]->Run(cur);
    if (out.err) return out.err;
    cur = std::move(out.value);
  }
  const Bytes want(root.begin(), root.end());
  const Bytes got = cur.empty() ? Bytes{} : cur.front();
  // The emptiness test is separate because no output at all must not equal an empty root.
  if (cur.empty() || got != want) {
    return errors::Error::NewWithStack(
        format::Sprintf("calculated root hash is invalid: expected %+v but got %+v", want, got));
  }
  // Parsing yields at least one key on success, so passing this check takes at least one operator
  // that named and consumed a key.
  if (!keys.value.empty()) return errors::Error::NewWithStack("keypath not consumed all");
  return {};
}

errors::Error ProofOperators::VerifyValue(ByteView root, std::string_view keypath, ByteView value) const {
  return Verify(root, keypath, {Bytes(value.begin(), value.end())});
}

ProofRuntime NewProofRuntime() { return ProofRuntime{}; }

void ProofRuntime::RegisterOpDecoder(const std::string& kind, OpDecoder decoder) {
  // Checked by hand because emplace would silently keep the first decoder.
  if (decoders_.count(kind) != 0) throw errors::Panic("already registered for type " + kind);
  decoders_.emplace(kind, std::move(decoder));
}

errors::Result<ProofOperatorPtr> ProofRuntime::Decode(const ProofOp& op) const {
  auto it = decoders_.find(op.Type);
  if (it == decoders_.end()) {
    return errors::Error::NewWithStack(format::Sprintf("unrecognized proof type %v", op.Type));
  }
  return it->second(op);
}

errors::Result<ProofOperators> ProofRuntime::DecodeProof(const Proof* proof) const {
  std::vector<ProofOperatorPtr> ops;
  if (proof == nullptr) return ProofOperators{};
  ops.reserve(proof->Ops.size());
  for (const ProofOp& rec : proof->Ops) {
    auto op = Decode(rec);
    if (op.err) return errors::WrapPrefix("decoding a proof operator", op.err);
    // A null operator is refused here, since ProofOperators::Verify dereferences each pointer
    // without checking.
    if (!op.value) return errors::Error::NewWithStack("decoding a proof operator: decoder gave no operator");
    ops.push_back(std::move(op.value));
  }
  return ProofOperators(std::move(ops));
}

errors::Error ProofRuntime::Verify(const Proof* proof, ByteView root, std::string_view keypath,
                                   const std::vector<Bytes>& args) const {
  auto ops = DecodeProof(proof);
  if (ops.err) return errors::WrapPrefix("decoding proof", ops.err);
  return ops.value.Verify(root, keypath, args);
}

errors::Error ProofRuntime::VerifyValue(const Proof* proof, ByteView root, std::string_view keypath,
                                        ByteView value) const {
  return Verify(proof, root, keypath, {Bytes(value.begin(), value.end())});
}

errors::Error ProofRuntime::VerifyAbsence(const Proof* proof, ByteView root, std::string_view keypath) const {
  // The empty list means that the first operator receives no value.
  return Verify(proof, root, keypath, {});
}

}  // namespace zyx::crypto::merkle
