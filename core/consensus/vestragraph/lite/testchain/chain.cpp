/*
 * Builds signed chains in memory and serves them as a light client's source. Chain::Add makes the
 * next height from the one before, through MakeHeight, QueueHash and SignBlock, while Put and
 * Report let a test swap in another header or another reported set. ChainSource holds a pointer to
 * such a chain, which must outlive it, so edits made between calls show up in its answers, and it
 * counts its calls by kind.
 */
#include "core/consensus/vestragraph/lite/testchain/chain.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/lite/errors.h"
#include "core/consensus/vestragraph/types/codec.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/crypto/merkle/simple_tree.h"

namespace zyx::vestragraph::lite::testing {

void RegisterCodecs() {
  crypto::ed25519::RegisterCodec();
  crypto::encoding::amino::RegisterCodec();
  types::RegisterTypes();
}

// Writes n into the first four bytes, lowest byte first, so equal numbers give equal keys in each
// run: 258 gives seed[0] = 2 and seed[1] = 1.
Key KeyFromSeed(uint32_t n) {
  std::array<uint8_t, 32> seed{};
  for (size_t i = 0; i < 4; ++i) seed[i] = static_cast<uint8_t>(n >> (8 * i));
  seed[31] = 0x5A;
  return std::make_shared<crypto::ed25519::PrivKeyEd25519>(crypto::ed25519::NewKeyFromSeed(seed));
}

std::vector<Key> Keys(uint32_t first, uint32_t count) {
  std::vector<Key> keys;
  for (uint32_t i = 0; i < count; ++i) keys.push_back(KeyFromSeed(first + i));
  return keys;
}

std::vector<Key> Concat(std::vector<Key> a, const std::vector<Key>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

types::ValidatorSetPtr SetOf(const std::vector<Key>& keys, int64_t power) {
  std::vector<types::ValidatorPtr> vals;
  for (const auto& k : keys) vals.push_back(std::make_shared<types::Validator>(k->PubKey(), power));
  return types::NewValidatorSet(vals);
}

types::HexBytes QueueHash(const std::vector<types::ValidatorSetPtr>& queued) {
  std::vector<std::vector<uint8_t>> items;
  for (const auto& s : queued) items.push_back(s->Hash().Bytes());
  return types::HexBytes(crypto::merkle::SimpleHashFromByteSlices(items));
}

// The same arguments yield the same block contents, as the time comes from h and not from a clock.
// The transaction's last byte is h modulo 256, so heights 1 and 257 carry equal transactions.
Height MakeHeight(const std::string& chain_id, int64_t h, const types::ValidatorSetPtr& vals,
                  const types::HexBytes& next_hash, const types::BlockID& last, const std::string& app) {
  types::Txs txs;
  txs.items.push_back(types::Tx(std::vector<uint8_t>{'t', 'x', static_cast<uint8_t>(h)}));
  auto block = types::NewBlock(version::Consensus{{10}, {1}}, chain_id, h, h, last, time::FromUnix(1700000000 + h),
                               vals->Hash(), next_hash, types::HexBytes{}, types::HexBytes{}, types::HexBytes{},
                               types::HexBytes(std::vector<uint8_t>(app.begin(), app.end())), txs, types::Receipts{});
  Height out;
  out.block = block;
  out.vals = vals;
  out.shdr.Header = block->Header;
  // The commit takes the block's hash, so the header must be complete by now. Signatures are added
  // later, to the block and not to this commit.
  out.shdr.Commit = std::make_shared<types::Commit>(types::Commit{h, 0, block->Hash()});
  return out;
}

void SignBlock(types::Block& block, const std::vector<Key>& signers) {
  for (const auto& k : signers) block.SetSignature(errors::Must(block.Sign(*k)));
}

Chain::Chain(std::string chain_id) : chain_id_(std::move(chain_id)) {}

int64_t Chain::Top() const { return heights_.empty() ? 0 : heights_.rbegin()->first; }

Height& Chain::Add(const types::ValidatorSetPtr& vals, const std::vector<Key>& signers, const std::string& app) {
  const int64_t h = Top() + 1;
  types::BlockID last;
  // Height 1 has no predecessor and keeps an empty last ID. Above that, h - 1 is the present top,
  // so operator[] finds an entry and doesn't insert one.
  if (h > 1) last.Hash = heights_[h - 1].block->Hash();
  Height& out = heights_[h] = MakeHeight(chain_id_, h, vals, QueueHash({vals, vals, vals}), last, app);
  SignBlock(*out.block, signers);
  return out;
}

void Chain::Put(int64_t h, Height height) { heights_[h] = std::move(height); }

bool Chain::Has(int64_t h) const { return heights_.count(h) > 0; }

Height& Chain::At(int64_t h) { return heights_.at(h); }

types::ValidatorSetPtr Chain::ReportedSet(int64_t h) const {
  // A set given through Report wins, even a null one, which stands for a node that doesn't know
  // the set.
  if (auto it = reported_.find(h); it != reported_.end()) return it->second;
  if (auto it = heights_.find(h); it != heights_.end()) return it->second.vals;
  // With a top of 5 and nothing reported, height 6 answers with the set of 5 and height 7 with
  // null.
  if (h == Top() + 1 && !heights_.empty()) return heights_.rbegin()->second.vals;
  return nullptr;
}

void Chain::Report(int64_t h, types::ValidatorSetPtr set) { reported_[h] = std::move(set); }

ChainSource::ChainSource(Chain* chain) : chain_(chain) {}

void ChainSource::SetLogger(log::Logger) {}

errors::Result<FullCommit> ChainSource::LatestFullCommit(const std::string&, int64_t min_height, int64_t max_height) {
  ++full_commits;
  // A max_height of 0 asks for the top. Otherwise that one height is looked up with no search
  // below it, so a maximum of 9 on a chain of five heights finds nothing.
  const int64_t h = max_height == 0 ? chain_->Top() : max_height;
  if (!chain_->Has(h) || h < min_height) return errors::Result<FullCommit>(FullCommit{}, ErrCommitNotFound());
  auto vals = chain_->ReportedSet(h);
  auto next = chain_->ReportedSet(h + 1);
  if (!vals || !next) return ErrUnknownValidators(chain_->ChainID(), vals ? h + 1 : h);
  return NewFullCommit(chain_->At(h).shdr, vals, next);
}

errors::Result<types::ValidatorSetPtr> ChainSource::ValidatorSet(const std::string&, int64_t h) {
  ++sets;
  auto set = chain_->ReportedSet(h);
  if (!set) return ErrUnknownValidators(chain_->ChainID(), h);
  return set;
}

errors::Result<types::BlockPtr> ChainSource::SignedBlock(const std::string&, int64_t h) {
  const int n = ++blocks;
  // The hook runs before the lookup, so a test can change the chain, for example add signatures,
  // in time for this answer; n counts from 1.
  if (on_block) on_block(h, n);
  if (!chain_->Has(h)) return errors::Error::New("no block");
  // A copy, as a node's answer would be.
  auto b = std::make_shared<types::Block>();
  const auto& src = *chain_->At(h).block;
  b->Header = src.Header;
  b->Body = src.Body;
  b->Receipts = src.Receipts;
  b->Signatures = src.Signatures;
  return b;
}

}  // namespace zyx::vestragraph::lite::testing
