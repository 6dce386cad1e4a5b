// The merkle proof records of the protobuf form: a proof as a chain of
// operator records, carried in store query answers. Schema file
// "libs/crypto/merkle/merkle.proto", package "libs.crypto.merkle".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libs/protowire/codec.h"
#include "libs/protowire/json.h"

namespace zyx::crypto::merkle {

// One operator: its kind ("simple:v", "iavl:v", "iavl:a", "multistore"), the
// key it proves and its kind-specific payload.
struct ProofOp {
  std::string Type{};
  protowire::Bytes Key{};
  protowire::Bytes Data{};
  std::vector<uint8_t> XXX_unrecognized{};

  ZYX_RECORD(ProofOp, "libs.crypto.merkle.ProofOp", ZYX_F(Type, "type"),
             ZYX_F(Key, "key"), ZYX_F(Data, "data"))
  ZYX_PROTO_METHODS(ProofOp)
  ZYX_PROTO_JSON_METHODS(ProofOp)
};

// The operators in the order they are applied.
struct Proof {
  std::vector<ProofOp> Ops{};
  std::vector<uint8_t> XXX_unrecognized{};

  ZYX_RECORD(Proof, "libs.crypto.merkle.Proof", ZYX_F(Ops, "ops"))
  ZYX_PROTO_METHODS(Proof)
  ZYX_PROTO_JSON_METHODS(Proof)
};

inline const errors::Error& ErrInvalidLengthMerkle() { return protowire::ErrInvalidLength(); }
inline const errors::Error& ErrIntOverflowMerkle() { return protowire::ErrIntOverflow(); }
inline const errors::Error& ErrUnexpectedEndOfGroupMerkle() { return protowire::ErrUnexpectedEndOfGroup(); }

}  // namespace zyx::crypto::merkle
