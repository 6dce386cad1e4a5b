// The application's committed state: an in-memory multistore (the latest
// state, which a block's cache layer writes into at Commit) and, per
// committed height, an IAVL-shaped tree of every committed store and the
// multistore commit info whose root is the application hash. The last
// kVersionsKept heights are kept for queries with proofs.
//
//   CommitStore cs({"acc", "evm", "staking"}, {"transient_evm"});
//   auto cache = cs.Root()->CacheMultiStore();   // a block's writes
//   ... cache->Write();
//   auto hash = cs.Commit();                       // height 1
//   auto v = cs.At(1);                             // trees and commit info
//
// Each store's tree is versioned: the latest state remembers the keys
// written since the last Commit, which changes only those in the trees,
// so its work (new nodes and their hashes) follows what changed, not the
// size of the state; a store that did not change keeps its tree and hash.
// Kept heights share every node they have in common. One thread at a
// time.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/chain-app/store/rootmulti/multistore_proof.h"
#include "framework/chain-app/testutil/memstore/memstore.h"
#include "framework/chain-iavl/testtree/versioned.h"

namespace zyx::chain::testutil::nodeapp {

namespace memstore = ::zyx::sdk::testutil::memstore;
namespace rootmulti = ::zyx::sdk::store::rootmulti;
namespace testtree = ::zyx::iavl::testtree;
using Bytes = std::vector<uint8_t>;

inline constexpr size_t kVersionsKept = 100;

// One committed height.
struct Version {
  int64_t height = 0;
  std::map<std::string, testtree::Snapshot> trees;  // by store name
  std::vector<rootmulti::StoreInfo> infos;          // sorted by name
  Bytes app_hash;
};
using VersionPtr = std::shared_ptr<const Version>;

class CommitStore {
 public:
  CommitStore(std::vector<std::string> committed, std::vector<std::string> transient);

  // The latest state (what the last Commit saw, plus writes since).
  const std::shared_ptr<memstore::MultiStore>& Root() const { return root_; }
  const std::vector<std::string>& Committed() const { return committed_; }

  // Empties the transient stores, builds the next height's trees from the
  // root's content and keeps them; returns the application hash.
  Bytes Commit();

  int64_t LastHeight() const { return versions_.empty() ? 0 : versions_.back()->height; }
  // Empty before the first commit.
  Bytes LastHash() const { return versions_.empty() ? Bytes{} : versions_.back()->app_hash; }
  // The height's version; null when it was never committed or not kept.
  VersionPtr At(int64_t height) const;
  // A new root multistore holding what the version's stores held.
  std::shared_ptr<memstore::MultiStore> ViewOf(const Version& v) const;

 private:
  std::vector<std::string> committed_;
  std::vector<std::string> transient_;
  std::shared_ptr<memstore::MultiStore> root_;
  std::deque<VersionPtr> versions_;
  std::map<std::string, testtree::VersionedTree> working_;  // by store name
};

}  // namespace zyx::chain::testutil::nodeapp
