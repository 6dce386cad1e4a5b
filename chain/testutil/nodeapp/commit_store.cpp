#include "chain/testutil/nodeapp/commit_store.h"

#include <algorithm>

namespace zyx::chain::testutil::nodeapp {

namespace st = ::zyx::sdk::store::types;

CommitStore::CommitStore(std::vector<std::string> committed, std::vector<std::string> transient)
    : committed_(std::move(committed)), transient_(std::move(transient)), root_(memstore::New()) {
  std::sort(committed_.begin(), committed_.end());
}

namespace {

testtree::Tree::ItemList ItemsOf(st::KVStore& store) {
  testtree::Tree::ItemList items;
  auto it = store.Iterator(st::ByteView(), st::ByteView());
  for (; it->Valid(); it->Next()) {
    items.emplace_back(it->Key().Take(), it->Value().Take());
  }
  it->Close();
  return items;
}

}  // namespace

Bytes CommitStore::Commit() {
  for (const auto& name : transient_) root_->Clear(name);
  auto v = std::make_shared<Version>();
  v->height = LastHeight() + 1;
  const Version* prev = versions_.empty() ? nullptr : versions_.back().get();
  for (const auto& name : committed_) {
    auto items = ItemsOf(*root_->GetKVStore(memstore::Key(name)));
    std::shared_ptr<const testtree::Tree> tree;
    if (prev) {
      const auto& before = prev->trees.at(name);
      if (before->Items() == items) tree = before;
    }
    if (!tree) tree = std::make_shared<const testtree::Tree>(std::move(items), v->height);
    v->infos.push_back(rootmulti::StoreInfo{
        name, rootmulti::StoreCore{st::CommitID{v->height, tree->RootHash()}}});
    v->trees.emplace(name, std::move(tree));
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
    for (const auto& [k, val] : tree->Items()) store->Set(st::ByteView(k), st::ByteView(val));
  }
  return view;
}

}  // namespace zyx::chain::testutil::nodeapp
