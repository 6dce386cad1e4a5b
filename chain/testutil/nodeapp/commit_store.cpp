/*
 * Carries the writes made to the latest state into one tree per committed store and hashes the
 * trees into the application hash. The root multistore records which keys changed, Commit replays
 * just those on the trees and keeps the snapshots as a new version, and At and ViewOf read kept
 * versions back.
 */
#include "chain/testutil/nodeapp/commit_store.h"

#include <algorithm>
#include <vector>

namespace zyx::chain::testutil::nodeapp {

namespace st = ::zyx::sdk::store::types;

CommitStore::CommitStore(std::vector<std::string> committed, std::vector<std::string> transient)
    : committed_(std::move(committed)), transient_(std::move(transient)), root_(memstore::New()) {
  // The order of the names here becomes the order of infos in every version.
  std::sort(committed_.begin(), committed_.end());
  // Every write to the latest state, from genesis on, is seen by Commit.
  root_->RecordChanges();
}

Bytes CommitStore::Commit() {
  for (const auto& name : transient_) root_->Clear(name);
  auto changes = root_->TakeChanges();
  auto v = std::make_shared<Version>();
  v->height = LastHeight() + 1;
  for (const auto& name : committed_) {
    // The trees' versions are the heights: the first is 1.
    auto& tree = working_.try_emplace(name, v->height).first->second;
    if (auto it = changes.find(name); it != changes.end()) {
      auto store = root_->GetKVStore(memstore::Key(name));
      for (const auto& key : it->second) {
        // The record holds keys alone, so the value is read from the root now: a key written twice
        // enters the tree with its last value.
        auto value = store->Get(st::ByteView(key));
        if (value.IsPresent()) {
          tree.Set(key, value.vec());
        } else {
          static_cast<void>(tree.Remove(key));  // a key deleted before it was ever committed is no change
        }
      }
    }
    const testtree::Snapshot snap = tree.SaveVersion();
    v->infos.push_back(rootmulti::StoreInfo{name, rootmulti::StoreCore{st::CommitID{v->height, snap.RootHash()}}});
    v->trees.emplace(name, snap);
  }
  v->app_hash = rootmulti::CommitInfo{v->height, v->infos}.Hash();
  versions_.push_back(v);
  while (versions_.size() > kVersionsKept) versions_.pop_front();
  return v->app_hash;
}

VersionPtr CommitStore::At(int64_t height) const {
  if (versions_.empty() || height < versions_.front()->height || height > versions_.back()->height) return nullptr;
  // Each Commit adds exactly one height, so the deque has no gaps and the offset is the index:
  // with heights 2 to 101 kept, height 5 is at index 3, and height 1 got null above.
  return versions_[static_cast<size_t>(height - versions_.front()->height)];
}

std::shared_ptr<memstore::MultiStore> CommitStore::ViewOf(const Version& v) const {
  auto view = memstore::New();
  for (const auto& [name, tree] : v.trees) {
    auto store = view->GetKVStore(memstore::Key(name));
    tree.ForEach([&](const Bytes& k, const Bytes& val) {
      store->Set(st::ByteView(k), st::ByteView(val));
      return true;
    });
  }
  return view;
}

}  // namespace zyx::chain::testutil::nodeapp
