// This node's block signatures that no own event has carried yet, one per
// signer and height ("%d-%X" of height and key). No lock: used under the
// core lock only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/types/block.h"

namespace zyx::vestragraph::consensus {

class SigPool {
 public:
  void Add(const types::BlockSignature& sig) { items_[sig.Key()] = sig; }
  void Remove(const std::string& key) { items_.erase(key); }
  void RemoveSlice(const std::vector<types::BlockSignature>& sigs) {
    for (const auto& s : sigs) items_.erase(s.Key());
  }
  size_t Len() const { return items_.size(); }
  std::map<std::string, types::BlockSignature>& Items() { return items_; }
  std::vector<types::BlockSignature> Slice() const {
    std::vector<types::BlockSignature> out;
    out.reserve(items_.size());
    for (const auto& [k, v] : items_) out.push_back(v);
    return out;
  }

 private:
  std::map<std::string, types::BlockSignature> items_;
};

}  // namespace zyx::vestragraph::consensus
