// Random records against libprotobuf: the bytes we write equal libprotobuf's
// for the same content, and libprotobuf's bytes decode to equal records.
// libprotobuf reads the schema through its dynamic descriptor API
// (protooracle); no generated code is involved.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/abci/types/protooracle/oracle.h"
#include "core/abci/types/test_util.h"
#include "core/abci/types/types.h"

namespace zyx::abci::types {
namespace {

// One record type: random content, our bytes against libprotobuf's, and
// libprotobuf's bytes back into an equal record.
void CheckAgainstOracle(const testutil::AnyRecord& type, int iterations, uint64_t seed) {
  const std::string name(type.Name());
  testutil::RandomFiller fill(seed);
  for (int i = 0; i < iterations; ++i) {
    const auto rec = type.New();
    rec->Fill(fill);
    auto ours = rec->Marshal();
    ASSERT_FALSE(ours.err) << name << ": " << ours.err.Text();
    ASSERT_EQ(static_cast<int64_t>(ours.value.size()), rec->Size()) << name;

    std::string theirs;
    const auto got = protooracle::Reencode(name, ours.value, theirs);
    ASSERT_NE(got, protooracle::Reencoded::kNoSuchType) << name;
    ASSERT_NE(got, protooracle::Reencoded::kParseFailed) << name << ": " << testutil::ToHex(ours.value);
    ASSERT_EQ(got, protooracle::Reencoded::kOk) << name;
    ASSERT_EQ(testutil::ToHex(std::vector<uint8_t>(theirs.begin(), theirs.end())), testutil::ToHex(ours.value)) << name;

    const auto back = type.New();
    const auto err =
        back->Unmarshal(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(theirs.data()), theirs.size()));
    ASSERT_FALSE(err) << name << ": " << err.Text();
    ASSERT_TRUE(back->Equal(*rec)) << name << ": " << testutil::ToHex(ours.value);
  }
}

// Seeds count on from `seed` across the lists, one a record type.
template <class... Ts>
void CheckAll(std::tuple<Ts...>*, int iterations, uint64_t& seed) {
  (CheckAgainstOracle(testutil::RecordOf<Ts>(), iterations, seed++), ...);
}

template <class... Ts>
constexpr size_t CountOf(std::tuple<Ts...>*) {
  return sizeof...(Ts);
}

using OtherRecords = std::tuple<kv::Pair, kv::KI64Pair, crypto::merkle::ProofOp, crypto::merkle::Proof>;
// the 41 ABCI records and the four merkle and pair records
static_assert(CountOf(static_cast<OtherRecords*>(nullptr)) + CountOf(static_cast<SchemaRecords*>(nullptr)) == 45);

TEST(OracleTest, RandomRecordsMatchLibprotobuf) {
  ASSERT_TRUE(protooracle::SchemaBuilt());
  uint64_t seed = 1;
  CheckAll(static_cast<OtherRecords*>(nullptr), 300, seed);
  CheckAll(static_cast<SchemaRecords*>(nullptr), 300, seed);
}

}  // namespace
}  // namespace zyx::abci::types
