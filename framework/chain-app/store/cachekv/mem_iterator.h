// MemIterator: walks a fixed list of pairs of the cache store in either
// direction; Next, Key and Value with no pair left throw errors::Panic
// "invalid memIterator".
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "framework/chain-app/store/types/store.h"
#include "libs/kv/kv.h"

namespace zyx::sdk::store::cachekv {

class MemIterator final : public types::Iterator {
 public:
  using PairPtr = std::shared_ptr<const kv::Pair>;
  // `items` ascending by key; the bounds are kept only for Domain.
  MemIterator(types::Bytes start, types::Bytes end, std::vector<PairPtr> items, bool ascending);

  void Close() override;
  std::pair<types::Bytes, types::Bytes> Domain() const override { return {start_, end_}; }
  errors::Error Error() override;
  types::Bytes Key() override;
  void Next() override;
  bool Valid() override { return lo_ < hi_; }
  types::Bytes Value() override;

  // Views of the current pair (valid until the iterator moves or closes).
  types::ByteView KeyView() override;
  types::ByteView ValueView() override;

 private:
  const kv::Pair& Current() const;

  types::Bytes start_, end_;
  std::vector<PairPtr> items_;
  size_t lo_ = 0, hi_ = 0;  // the pairs left: [lo_, hi_)
  bool ascending_;
};

}  // namespace zyx::sdk::store::cachekv
