/*
 * Expands the codec macros that define both records' binary and JSON methods.
 */
#include "libs/crypto/merkle/proof_records.h"

namespace zyx::crypto::merkle {

ZYX_PROTO_DEFINE(ProofOp)
ZYX_PROTO_JSON_DEFINE(ProofOp)
ZYX_PROTO_DEFINE(Proof)
ZYX_PROTO_JSON_DEFINE(Proof)

}  // namespace zyx::crypto::merkle
