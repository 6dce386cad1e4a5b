// The link check both fast-sync variants make before a block is applied: a
// block must name the block stored below it. Its signatures prove only that
// the validators made it; a block that does not follow this node's own
// predecessor means this node's stored chain is not the network's, and
// stacking further blocks on it would keep the node on a chain nobody else
// signs.
#pragma once

namespace zyx::errors {
class Error;
}  // namespace zyx::errors
namespace zyx::vestragraph::types {
class Block;
}  // namespace zyx::vestragraph::types

namespace zyx::vestragraph::blockchain {

// None when the block's last_block_id is the predecessor's hash, or when
// there is no predecessor to compare with (null). Otherwise an error that
// names both heights and hashes and says what to do (types::kRejoinAdvice).
errors::Error CheckLink(const types::Block& block, const types::Block* predecessor);
// Whether err came from CheckLink.
bool IsBrokenLink(const errors::Error& err);

}  // namespace zyx::vestragraph::blockchain
