// Random and mutated inputs give only errors: no crash, no exception, and
// whatever decodes re-encodes to bytes that decode to an equal record.
// ZYX_FUZZ_ITERATIONS sets the number of inputs per record type (default
// 20000; the long sanitizer run uses 1000000).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/abci/types/test_util.h"
#include "core/abci/types/types.h"

namespace zyx::abci::types {
namespace {

int Iterations() {
  if (const char* s = std::getenv("ZYX_FUZZ_ITERATIONS")) return std::max(1, std::atoi(s));
  return 20000;
}

std::vector<uint8_t> Mutate(std::vector<uint8_t> in, testutil::RandomFiller& r) {
  const size_t edits = 1 + r.Pick(4);
  for (size_t e = 0; e < edits; ++e) {
    switch (r.Pick(6)) {
      case 0:  // flip a byte
        if (!in.empty()) in[r.Pick(in.size())] ^= static_cast<uint8_t>(1 + r.Pick(255));
        break;
      case 1:  // truncate
        if (!in.empty()) in.resize(r.Pick(in.size()));
        break;
      case 2: {  // insert random bytes
        const size_t at = in.empty() ? 0 : r.Pick(in.size() + 1);
        for (size_t n = 1 + r.Pick(4); n > 0; --n) {
          in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(r.rng()()));
        }
        break;
      }
      case 3:  // duplicate a slice (repeated fields, merges)
        if (!in.empty()) {
          const size_t a = r.Pick(in.size());
          const size_t b = a + r.Pick(in.size() - a + 1);
          std::vector<uint8_t> slice(
              in.begin() + static_cast<std::ptrdiff_t>(a), in.begin() + static_cast<std::ptrdiff_t>(b));
          in.insert(in.end(), slice.begin(), slice.end());
        }
        break;
      case 4:  // a special byte: group keys, continuation, wire types 6 and 7
        if (!in.empty()) {
          static constexpr uint8_t kSpecial[] = {0x80, 0xFF, 0x03, 0x04, 0x0B, 0x0C, 0x0E, 0x0F, 0x00, 0x7F};
          in[r.Pick(in.size())] = kSpecial[r.Pick(sizeof(kSpecial))];
        }
        break;
      default:  // remove a byte
        if (!in.empty()) in.erase(in.begin() + static_cast<std::ptrdiff_t>(r.Pick(in.size())));
    }
  }
  return in;
}

void Fuzz(const testutil::AnyRecord& type, uint64_t seed) {
  testutil::RandomFiller r(seed, /*canonical=*/false);
  const int n = Iterations();
  for (int i = 0; i < n; ++i) {
    std::vector<uint8_t> in;
    if (r.Pick(4) == 0) {
      in.resize(r.Pick(48));
      for (auto& b : in) b = static_cast<uint8_t>(r.rng()());
    } else {
      const auto seedrec = type.New();
      seedrec->Fill(r);
      in = Mutate(seedrec->Marshal().value, r);
    }
    const auto rec = type.New();
    errors::Error err;
    ASSERT_NO_THROW(err = rec->Unmarshal(in)) << testutil::ToHex(in);
    if (err) continue;
    const auto out = rec->Marshal();
    ASSERT_FALSE(out.err) << testutil::ToHex(in) << ": " << out.err.Text();
    ASSERT_EQ(static_cast<int64_t>(out.value.size()), rec->Size());
    const auto again = type.New();
    ASSERT_FALSE(again->Unmarshal(out.value)) << testutil::ToHex(in);
    ASSERT_TRUE(again->Equal(*rec)) << testutil::ToHex(in);
  }
}

TEST(FuzzTest, EnvelopesAndNestedRecords) {
  Fuzz(testutil::RecordOf<Request>(), 11);
  Fuzz(testutil::RecordOf<Response>(), 12);
  Fuzz(testutil::RecordOf<RequestBeginBlock>(), 13);
  Fuzz(testutil::RecordOf<ResponseDeliverTx>(), 14);
  Fuzz(testutil::RecordOf<ConsensusParams>(), 15);
  Fuzz(testutil::RecordOf<RequestInitChain>(), 16);
  Fuzz(testutil::RecordOf<ResponseQuery>(), 17);
}

}  // namespace
}  // namespace zyx::abci::types
