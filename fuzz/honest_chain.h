// The chain the light-client fuzz program certifies against, as the honest
// validators signed it: heights 1 and 2 named and signed by set A (four
// keys); heights 3 and 4 named and signed by set AB, three of A's keys and
// three others (a change that A's three signatures bridge). Height 1 is the
// trusted seed. Shared by
// the fuzz program (the truth) and the seed generator (the honest answers).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/lite/testchain/chain.h"

namespace zyx::fuzz {

inline constexpr const char* kLiteChain = "fuzz-chain";
inline constexpr int64_t kLiteTop = 4;

inline vestragraph::lite::testing::Chain HonestChain() {
  namespace lt = vestragraph::lite::testing;
  lt::RegisterCodecs();
  const auto a = lt::Keys(1, 4);
  const auto ab = lt::Concat({a[0], a[1], a[2]}, lt::Keys(11, 3));
  const auto sa = lt::SetOf(a), sab = lt::SetOf(ab);
  lt::Chain chain(kLiteChain);
  chain.Add(sa, a);
  chain.Add(sa, a);
  chain.Add(sab, ab);
  chain.Add(sab, ab);
  return chain;
}

// The light-client fuzz program's input: a height byte, then three parts,
// each a two-byte big-endian length and amino binary bytes: the signed
// header the node claims at that height, its block with signatures, and the
// validator set it reports there (the rest of the input). A part that does
// not decode is answered honestly.
inline void AppendLitePart(std::string& out, const std::vector<uint8_t>& bytes) {
  out.push_back(static_cast<char>(bytes.size() >> 8));
  out.push_back(static_cast<char>(bytes.size() & 0xFF));
  out.append(bytes.begin(), bytes.end());
}

}  // namespace zyx::fuzz
