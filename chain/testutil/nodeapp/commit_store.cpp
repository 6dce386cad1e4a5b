#include "chain/testutil/nodeapp/commit_store.h"

#include <algorithm>
#include <vector>

namespace zyx::chain::testutil::nodeapp {

namespace st = ::zyx::sdk::store::types;

CommitStore::CommitStore(std::vector<std::string> committed, std::vector<std::string> transient)
    : committed_(std::move(committed)), transient_(std::move(transient)), root_(memstore::New()) {
  std::sort(committed_.begin(), committed_.end());
}

namespace {

// Brings the tree to the store's content: what the last saved version
// holds is walked beside the store, both in key order.
void Update(testtree::VersionedTree& tree, st::KVStore& store) {
  std::vector<std::pair<const Bytes*, const Bytes*>> before;
  tree.Last().ForEach([&](const Bytes& k, const Bytes& v) {
    before.emplace_back(&k, &v);  // the saved version keeps them alive
    return true;
  });
  size_t i = 0;
  auto it = store.Iterator(st::ByteView(), st::ByteView());
  for (; it->Valid(); it->Next()) {
    Bytes key = it->Key().Take();
    while (i < before.size() && *before[i].first < key) static_cast<void>(tree.Remove(*before[i++].first));
    if (i < before.size() && *before[i].first == key) {
      if (it->Value().vec() != *before[i].second) tree.Set(key, it->Value().Take());
      ++i;
    } else {
      tree.Set(key, it->Value().Take());
    }
  }
  it->Close();
  // Gone from the store since the last version. (Removing a key the walk
  // saw is always a removal of a present key.)
  for (; i < before.size(); ++i) static_cast<void>(tree.Remove(*before[i].first));
}

}  // namespace

Bytes CommitStore::Commit() {
  for (const auto& name : transient_) root_->Clear(name);
  auto v = std::make_shared<Version>();
  v->height = LastHeight() + 1;
  for (const auto& name : committed_) {
    // The trees' versions are the heights: the first is 1.
    auto& tree = working_.try_emplace(name, v->height).first->second;
    Update(tree, *root_->GetKVStore(memstore::Key(name)));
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
