// The query answer the node writes shares the application's response; its
// text is byte for byte that of the record holding a copy, laid out as a
// single answer and compact, for the edge responses (nothing set, empty
// byte strings, an application error, texts that need escapes, large
// values) and seeded random ones. Both routes' forms answer a query alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/rpc/core/handlers.h"
#include "core/consensus/vestragraph/rpc/core/testnode/testnode.h"
#include "core/consensus/vestragraph/rpc/core/types/responses.h"
#include "core/consensus/vestragraph/rpc/lib/types/types.h"
#include "libs/amino/json/json.h"

namespace zyx::vestragraph::rpc::core {
namespace {

namespace ctypes = ::zyx::vestragraph::rpc::core::types;
namespace abt = ::zyx::abci::types;
using testnode::TestNode;

std::vector<uint8_t> RandomBytes(std::mt19937_64& rng, size_t n) {
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Text with what JSON writing treats apart: quotes, backslashes, control
// bytes, <, > and &, multi-byte UTF-8 and broken UTF-8.
std::string RandomText(std::mt19937_64& rng, size_t n) {
  static const std::vector<std::string> pieces = {
      "a", "Z", " ", "\"",       "\\",           "\n",   "\t",  std::string(1, '\x01'),
      "<", ">", "&", "\xc3\xa9", "\xe2\x82\xac", "\xff", "\xc3"};
  std::string s;
  while (s.size() < n) s += pieces[rng() % pieces.size()];
  return s;
}

abt::Bytes RandomByteString(std::mt19937_64& rng) {
  switch (rng() % 4) {
    case 0: return std::nullopt;
    case 1: return std::vector<uint8_t>{};
    default: return RandomBytes(rng, rng() % 5 == 0 ? 70000 : rng() % 64);
  }
}

abt::ResponseQuery RandomResponse(std::mt19937_64& rng) {
  abt::ResponseQuery r;
  if (rng() % 3 == 0) r.Code = static_cast<uint32_t>(rng());
  r.Log = RandomText(rng, rng() % 80);
  r.Info = RandomText(rng, rng() % 10);
  r.Index = static_cast<int64_t>(rng());
  r.Key = RandomByteString(rng);
  r.Value = RandomByteString(rng);
  if (rng() % 2 == 0) {
    auto& proof = r.Proof.emplace();
    for (uint64_t i = rng() % 3; i > 0; --i) {
      crypto::merkle::ProofOp op;
      op.Type = RandomText(rng, rng() % 8);
      op.Key = RandomByteString(rng);
      op.Data = RandomByteString(rng);
      proof.Ops.push_back(op);
    }
  }
  r.Height = static_cast<int64_t>(rng()) >> (rng() % 64);
  r.Codespace = RandomText(rng, rng() % 6);
  return r;
}

std::vector<abt::ResponseQuery> EdgeResponses() {
  std::vector<abt::ResponseQuery> out;
  out.emplace_back();  // what a missing answer reads as
  abt::ResponseQuery empty;
  empty.Key = std::vector<uint8_t>{};
  empty.Value = std::vector<uint8_t>{};
  empty.Proof.emplace().Ops.emplace_back();
  out.push_back(empty);
  abt::ResponseQuery failed;
  failed.Code = 18;
  failed.Log = R"(invalid request: "x" <&> )";
  failed.Codespace = "sdk";
  out.push_back(failed);
  abt::ResponseQuery balance;
  const std::string v = R"({"balance":"1000000"})";
  balance.Value = std::vector<uint8_t>(v.begin(), v.end());
  balance.Height = 1;
  out.push_back(balance);
  abt::ResponseQuery large;
  large.Value = std::vector<uint8_t>(300 * 1024, 0xFF);
  large.Height = INT64_MIN;
  out.push_back(large);
  return out;
}

TEST(SharedQueryResult, WritesTheBytesOfTheRecordWithACopy) {
  TestNode node;
  const amino::Codec& cdc = *node.cdc;
  const uint64_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  std::vector<abt::ResponseQuery> responses = EdgeResponses();
  for (int i = 0; i < 300; ++i) responses.push_back(RandomResponse(rng));
  for (size_t i = 0; i < responses.size(); ++i) {
    ctypes::ResultABCIQuery own;
    own.Response = responses[i];
    ctypes::ResultABCIQueryShared shared;
    shared.Response = std::make_shared<const abt::ResponseQuery>(responses[i]);

    std::string want, got;
    const bool want_ok = amino::json::AppendJSONLaidOut(
        cdc, want, own, lib::types::kAnswerResultPrefix, lib::types::kAnswerIndent, /*escape_html=*/true);
    const bool got_ok = amino::json::AppendJSONLaidOut(
        cdc, got, shared, lib::types::kAnswerResultPrefix, lib::types::kAnswerIndent, /*escape_html=*/true);
    EXPECT_EQ(got_ok, want_ok) << "response " << i;
    EXPECT_EQ(got, want) << "response " << i;

    const auto compact_want = amino::json::MarshalJSON(cdc, own);
    const auto compact_got = amino::json::MarshalJSON(cdc, shared);
    ASSERT_FALSE(compact_want.err) << compact_want.err.Text();
    ASSERT_FALSE(compact_got.err) << compact_got.err.Text();
    EXPECT_EQ(compact_got.value, compact_want.value) << "response " << i;
  }
}

// The route's later form (the shared response) and the waiting form (a
// record of its own) give the same answer, a missing data included.
TEST(SharedQueryResult, LaterAndWaitingFormsAnswerAlike) {
  TestNode node;
  const std::shared_ptr<const Environment> env = node.env;
  const lib::types::Context ctx;
  for (const std::vector<uint8_t>& data :
       {std::vector<uint8_t>{}, std::vector<uint8_t>{'n', 'a', 'm', 'e'}, std::vector<uint8_t>{'n', 'o', 'n', 'e'}}) {
    std::optional<Result<ctypes::ResultABCIQueryShared>> later;
    ABCIQueryThen(env, "", vestragraph::types::HexBytes(data), 0, false,
                  std::function<void(Result<ctypes::ResultABCIQueryShared>)>(
                      [&](Result<ctypes::ResultABCIQueryShared> r) { later = std::move(r); }));
    ASSERT_TRUE(later.has_value());
    ASSERT_FALSE(later->err) << later->err.Text();
    ASSERT_TRUE(later->value.Response);
    const auto waiting = ABCIQuery(*env, ctx, "", vestragraph::types::HexBytes(data), 0, false);
    ASSERT_FALSE(waiting.err) << waiting.err.Text();
    EXPECT_TRUE(later->value.Response->Equal(&waiting.value.Response));
    EXPECT_EQ(amino::json::MarshalJSON(*node.cdc, later->value).value,
              amino::json::MarshalJSON(*node.cdc, waiting.value).value);
  }
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::core
