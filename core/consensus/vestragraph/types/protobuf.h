// Conversions between the engine's records and the ABCI records exchanged
// with the application: public keys, receipts and validator updates.
//
//   auto updates = types::cv2pb.ValidatorUpdates(*set);     // to the application
//   auto vals = types::pb2cv.ValidatorUpdates(response.ValidatorUpdates);
#pragma once

#include <vector>

#include "core/abci/types/validator.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "libs/crypto/crypto.h"
#include "libs/errors/errors.h"

namespace zyx::vestragraph::types {

// Engine records to ABCI records.
struct Cv2Pb {
  // {"ed25519"|"sr25519"|"secp256k1", the key bytes}. Any other key (absent,
  // multisig) is a broken invariant: the engine holds only these key types
  // (Panic "unknown pubkey type: %v %v").
  abci::types::PubKey PubKey(const crypto::PubKeyPtr& key) const;
  // One ABCI receipt per receipt, in order. Receipts arrive in blocks from
  // peers, so a receipt key that does not decode (or is of a type the
  // application cannot take) is an error and the block is to be refused.
  errors::Result<std::vector<abci::types::Receipt>> Receipts(const types::Receipts& receipts) const;
  // One update per validator, in set order.
  std::vector<abci::types::ValidatorUpdate> ValidatorUpdates(const ValidatorSet& set) const;
};

// ABCI records to engine records.
struct Pb2Cv {
  // By type name, with its size check; "unknown pubkey type %v" otherwise.
  errors::Result<crypto::PubKeyPtr> PubKey(const abci::types::PubKey& pk) const;
  // The change list of the updates (priority 0); the first key error and no
  // list.
  errors::Result<std::vector<ValidatorPtr>> ValidatorUpdates(
      const std::vector<abci::types::ValidatorUpdate>& updates) const;
};

inline constexpr Cv2Pb cv2pb{};
inline constexpr Pb2Cv pb2cv{};

}  // namespace zyx::vestragraph::types
