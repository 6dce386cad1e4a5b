// Hand-made signed chains for the light client's tests, benchmark and fuzz
// program: keys from small seeds, validator sets, and per height a header
// with its block signed by the keys a test picks. Nothing here ships; the
// bodies are in chain.cpp, so a unit that uses them compiles only these
// declarations.
//
//   testing::Chain chain("test-chain");
//   auto a = testing::Keys(1, 4);
//   chain.Add(testing::SetOf(a), a);               // height 1, signed by all of a
//   chain.Add(testing::SetOf(b), a);               // height 2 names b, signed by a only
//
// A unit that reads a key (`k->PubKey()`) includes
// "libs/crypto/ed25519/ed25519.h"; one that makes a TempDir includes
// "libs/testsupport/testsupport.h".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/lite/provider.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/validator_set.h"

namespace zyx::crypto::ed25519 {
struct PrivKeyEd25519;
}  // namespace zyx::crypto::ed25519

namespace zyx::testsupport {
class TempDir;
}  // namespace zyx::testsupport

namespace zyx::vestragraph::lite::testing {

using Key = std::shared_ptr<const crypto::ed25519::PrivKeyEd25519>;
using TempDir = ::zyx::testsupport::TempDir;

// The key and engine codecs the chains' records are written with.
void RegisterCodecs();

Key KeyFromSeed(uint32_t n);

// Keys with seeds first .. first + count - 1.
std::vector<Key> Keys(uint32_t first, uint32_t count);

std::vector<Key> Concat(std::vector<Key> a, const std::vector<Key>& b);

types::ValidatorSetPtr SetOf(const std::vector<Key>& keys, int64_t power = 10);

// What NextValidatorsHash holds in this chain: the merkle root over the
// hashes of the three queued sets, not the hash of the next height's set.
types::HexBytes QueueHash(const std::vector<types::ValidatorSetPtr>& queued);

struct Height {
  types::SignedHeader shdr;
  types::BlockPtr block;
  types::ValidatorSetPtr vals;
};

// The block of height h named by `vals`, with one transaction and no
// signatures; its commit refers to it.
Height MakeHeight(const std::string& chain_id, int64_t h, const types::ValidatorSetPtr& vals,
                  const types::HexBytes& next_hash, const types::BlockID& last, const std::string& app = "app");

void SignBlock(types::Block& block, const std::vector<Key>& signers);

// Heights 1, 2, ... each named by a set and signed by chosen keys.
class Chain {
 public:
  explicit Chain(std::string chain_id);

  const std::string& ChainID() const { return chain_id_; }
  int64_t Top() const;

  // The next height, named by `vals` and signed by `signers`.
  Height& Add(const types::ValidatorSetPtr& vals, const std::vector<Key>& signers, const std::string& app = "app");

  // Replaces height h by another header (a forgery the node may tell).
  void Put(int64_t h, Height height);

  bool Has(int64_t h) const;
  Height& At(int64_t h);
  // The set the node reports at h: the one its header names, or above the
  // top the newest one, unless a test set another.
  types::ValidatorSetPtr ReportedSet(int64_t h) const;
  // What the node answers for the validators at h (null: it does not know).
  void Report(int64_t h, types::ValidatorSetPtr set);

 private:
  std::string chain_id_;
  std::map<int64_t, Height> heights_;
  std::map<int64_t, types::ValidatorSetPtr> reported_;
};

// A source that answers from a hand-made chain and counts what it is asked.
class ChainSource : public SourceProvider {
 public:
  explicit ChainSource(Chain* chain);
  void SetLogger(log::Logger) override;

  errors::Result<FullCommit> LatestFullCommit(const std::string&, int64_t min_height, int64_t max_height) override;
  errors::Result<types::ValidatorSetPtr> ValidatorSet(const std::string&, int64_t h) override;
  errors::Result<types::BlockPtr> SignedBlock(const std::string&, int64_t h) override;

  std::atomic<int> full_commits{0}, sets{0}, blocks{0};
  std::function<void(int64_t, int)> on_block;

 private:
  Chain* chain_;
};

}  // namespace zyx::vestragraph::lite::testing
