// The merkle proof records of the protobuf form: a proof as a chain of
// operator records, carried in store query answers. Schema file
// "libs/crypto/merkle/merkle.proto", package "libs.crypto.merkle".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libs/protowire/codec.h"
#include "libs/protowire/field_list.h"
#include "libs/protowire/json.h"

namespace zyx::crypto::merkle {

// One operator: its kind ("simple:v", "iavl:v", "iavl:a", "multistore"), the
// key it proves and its kind-specific payload.
struct ProofOp {
  ZYX_PROTO_FIELDS(ProofOp, "libs.crypto.merkle.ProofOp",
                   (std::string, Type, "type"),
                   (protowire::Bytes, Key, "key"),
                   (protowire::Bytes, Data, "data"))
  ZYX_PROTO_JSON_METHODS(ProofOp)
};

// The operators in the order they are applied.
struct Proof {
  ZYX_PROTO_FIELDS(Proof, "libs.crypto.merkle.Proof", (std::vector<ProofOp>, Ops, "ops"))
  ZYX_PROTO_JSON_METHODS(Proof)
};

inline const errors::Error& ErrInvalidLengthMerkle() { return protowire::ErrInvalidLength(); }
inline const errors::Error& ErrIntOverflowMerkle() { return protowire::ErrIntOverflow(); }
inline const errors::Error& ErrUnexpectedEndOfGroupMerkle() { return protowire::ErrUnexpectedEndOfGroup(); }

}  // namespace zyx::crypto::merkle
