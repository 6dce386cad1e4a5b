/*
 * Orders pairs by key and then value, and expands the macros that define the codec and JSON
 * methods of both records.
 */
#include "libs/kv/kv.h"

#include <algorithm>

namespace zyx::kv {

namespace {
int Compare(const protowire::Bytes& a, const protowire::Bytes& b) {
  const auto x = protowire::detail::View(a);
  const auto y = protowire::detail::View(b);
  const auto c = std::lexicographical_compare_three_way(x.begin(), x.end(), y.begin(), y.end());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
// The value decides only between equal keys: ("a","1") precedes ("a","2"), and both precede
// ("b","0").
bool PairLess(const Pair& a, const Pair& b) {
  const int c = Compare(a.Key, b.Key);
  if (c != 0) return c < 0;
  return Compare(a.Value, b.Value) < 0;
}
}  // namespace

bool Pairs::Less(size_t i, size_t j) const { return PairLess(items_[i], items_[j]); }

void Pairs::Sort() { std::sort(items_.begin(), items_.end(), PairLess); }

ZYX_PROTO_DEFINE(Pair)
ZYX_PROTO_JSON_DEFINE(Pair)
ZYX_PROTO_DEFINE(KI64Pair)
ZYX_PROTO_JSON_DEFINE(KI64Pair)

}  // namespace zyx::kv
