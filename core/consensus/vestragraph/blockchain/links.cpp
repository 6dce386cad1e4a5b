/*
 * Compares the predecessor hash a block names in its header with the hash of the stored block
 * below it. A mismatch wraps one sentinel error, so a caller can recognise it by identity,
 * whatever heights and hashes the text holds.
 */
#include "core/consensus/vestragraph/blockchain/links.h"

#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/rejoin.h"
#include "libs/errors/errors.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::blockchain {

namespace {
ZYX_SENTINEL(ErrBrokenLink, "the block does not follow the stored chain")
}  // namespace

errors::Error CheckLink(const types::Block& block, const types::Block* predecessor) {
  // A block without a header passes as well: it names no hash to compare, so an empty result does
  // not mean the block is valid.
  if (!predecessor || !block.Header) return {};
  const types::HexBytes stored = predecessor->Hash();
  const types::HexBytes& named = block.Header->LastBlockID.Hash;
  if (named == stored) return {};
  return errors::Wrap(
      ErrBrokenLink(),
      format::Sprintf("block %d names %v as its predecessor (last_block_id), but the stored block %d is %v: this "
                      "node's chain diverged from the network's at or below height %d; %s",
                      block.Height(), named.String(), predecessor->Height(), stored.String(), predecessor->Height(),
                      types::kRejoinAdvice));
}

bool IsBrokenLink(const errors::Error& err) { return err && err.Is(ErrBrokenLink()); }

}  // namespace zyx::vestragraph::blockchain
