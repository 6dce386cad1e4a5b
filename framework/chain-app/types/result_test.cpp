/*
 * Checks how node answers become a TxResponse and how that response is written out. Small builders
 * make check and deliver results with recognisable gas, data and codespace values, so an assertion
 * shows which part a field came from. The cases then cover commit answers in both transports,
 * plain broadcasts, stored transactions, log parsing, the text, JSON and YAML forms, and the page
 * arithmetic of a search.
 */
#include "framework/chain-app/types/result.h"

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/rpc/core/types/responses.h"
#include "libs/amino/json/json.h"

namespace zyx::sdk::types {
namespace {

// Data starts with a byte below 0x10, so the expected "0AFF" also proves zero padding. GasUsed is
// half of wanted, and the codespace is set only for a failing code.
abci::types::ResponseDeliverTx Deliver(uint32_t code, std::string log, int64_t wanted) {
  abci::types::ResponseDeliverTx r;
  r.Code = code;
  r.Log = std::move(log);
  r.Data = std::vector<uint8_t>{0x0a, 0xff};
  r.GasWanted = wanted;
  r.GasUsed = wanted / 2;
  r.Codespace = code ? "sdk" : "";
  return r;
}

// Leaves Data unset and uses a fixed gas of 9, which none of the Deliver calls here yields, so a
// mix-up of the two parts would show.
abci::types::ResponseCheckTx Check(uint32_t code, std::string log) {
  abci::types::ResponseCheckTx r;
  r.Code = code;
  r.Log = std::move(log);
  r.GasWanted = 9;
  return r;
}

// Has just the members the gRPC templates read. The optionals fit because the templates only test
// them and dereference them.
struct Grpc {
  std::optional<abci::types::ResponseCheckTx> CheckTx;
  std::optional<abci::types::ResponseDeliverTx> DeliverTx;
  std::optional<std::vector<uint8_t>> Hash;
  int64_t Height = 0;
};

TEST(TxResponse, CommitAnswers) {
  node::ResultBroadcastTxCommit commit;
  commit.Height = 12;
  commit.Hash = vestragraph::types::HexBytes{0xab, 0x01};

  // A failed check wins, with its log and gas; nothing of the deliver part.
  commit.CheckTx = Check(5, "insufficient funds");
  commit.DeliverTx = Deliver(0, "[]", 100);
  TxResponse r = NewResponseFormatBroadcastTxCommit(&commit);
  EXPECT_EQ(r.Code, 5u);
  EXPECT_EQ(r.RawLog, "insufficient funds");
  // The log is plain words, not a JSON list, so it stays in RawLog alone.
  EXPECT_FALSE(r.Logs);
  EXPECT_EQ(r.GasWanted, 9);
  // The deliver part holds "0AFF"; an empty string proves its data did not leak into a failed
  // check's response.
  EXPECT_EQ(r.Data, "");
  EXPECT_EQ(r.Height, 12);
  EXPECT_EQ(r.TxHash, "AB01");

  // A passed check: the deliver part, whatever its code.
  commit.CheckTx = Check(0, "");
  commit.DeliverTx = Deliver(7, "out of gas", 100);
  r = NewResponseFormatBroadcastTxCommit(&commit);
  EXPECT_EQ(r.Code, 7u);
  EXPECT_EQ(r.Data, "0AFF");
  EXPECT_EQ(r.Codespace, "sdk");
  EXPECT_EQ(r.GasUsed, 50);

  // The gRPC form agrees; a missing part counts as an empty one.
  Grpc g{Check(0, ""), Deliver(7, "out of gas", 100), std::vector<uint8_t>{0xab, 0x01}, 12};
  TxResponse rg = NewGRPCResponseFormatBroadcastTxCommit(&g);
  // Comparing the printed text covers every field that String writes, in one step.
  EXPECT_EQ(rg.String(), r.String());
  // Without a check part the deliver part is chosen, and an absent hash becomes an empty one.
  Grpc no_check{std::nullopt, Deliver(0, "[]", 4), std::nullopt, 3};
  rg = NewGRPCResponseFormatBroadcastTxCommit(&no_check);
  EXPECT_EQ(rg.Code, 0u);
  EXPECT_EQ(rg.GasWanted, 4);
  EXPECT_EQ(rg.TxHash, "");
  // A passed check with no deliver part leaves only the height, since the check's own gas of 9 is
  // not reported.
  Grpc nothing{Check(0, ""), std::nullopt, std::nullopt, 3};
  rg = NewGRPCResponseFormatBroadcastTxCommit(&nothing);
  EXPECT_EQ(rg.Height, 3);
  EXPECT_EQ(rg.RawLog, "");
  // The type is spelled out because a bare nullptr gives the template nothing to deduce from.
  EXPECT_TRUE(NewGRPCResponseFormatBroadcastTxCommit<Grpc>(nullptr).Empty());
  EXPECT_TRUE(NewResponseFormatBroadcastTxCommit(nullptr).Empty());
}

TEST(TxResponse, SyncAnswersAndResultTx) {
  node::ResultBroadcastTx sync;
  sync.Code = 19;
  sync.Log = "tx already in mempool";
  sync.Hash = vestragraph::types::HexBytes{0x01, 0x02};
  TxResponse r = NewResponseFormatBroadcastTx(&sync);
  EXPECT_EQ(r.Height, 0);
  EXPECT_EQ(r.Code, 19u);
  EXPECT_EQ(r.TxHash, "0102");
  // Height is zero in a plain broadcast answer and is therefore not printed, and the text ends
  // without a newline.
  EXPECT_EQ(r.String(), "Response:\n  TxHash: 0102\n  Code: 19\n  Raw Log: tx already in mempool");

  node::ResultTx tx;
  tx.Height = 4;
  tx.Hash = vestragraph::types::HexBytes{0xff};
  tx.TxResult = Deliver(
      0, R"([{"msg_index":0,"log":"","events":[{"type":"message","attributes":[{"key":"action","value":"send"}]}]}])",
      10);
  r = NewResponseResultTx(&tx, nullptr, "2021-03-04T05:06:07Z");
  EXPECT_EQ(r.TxHash, "FF");
  // Fatal assertions here and below, because the following lines dereference the logs and index
  // into them.
  ASSERT_TRUE(r.Logs);
  ASSERT_EQ(r.Logs->size(), 1u);
  ASSERT_EQ((*r.Logs)[0].Events.size(), 1u);
  EXPECT_EQ((*r.Logs)[0].Events[0].Attributes[0].Value, "send");
  EXPECT_EQ(r.Timestamp, "2021-03-04T05:06:07Z");
  EXPECT_TRUE(NewResponseResultTx(nullptr, nullptr, "x").Empty());
}

// The "null" and "{}" rows are valid JSON but not lists, so they count as absent. The row of four
// includes a bare string, which still yields an entry.
TEST(TxResponse, LogParsing) {
  struct Case {
    const char* log;
    bool present;
    size_t n;
  } cases[] = {
      {"plain words", false, 0},
      {"null", false, 0},
      {"{}", false, 0},
      {"[]", true, 0},
      {R"([{"msg_index":1,"log":"ok"},{"MSG_INDEX":2},"not an object",{"msg_index":"x"}])", true, 4},
      {R"([{"msg_index":1)", false, 0},
  };
  for (const auto& c : cases) {
    ABCIMessageLogs logs = ParseABCILogs(c.log);
    EXPECT_EQ(logs.has_value(), c.present) << c.log;
    if (logs) {
      EXPECT_EQ(logs->size(), c.n) << c.log;
    }
  }
  ABCIMessageLogs mixed =
      ParseABCILogs(R"([{"msg_index":1,"log":"ok"},{"MSG_INDEX":2},"not an object",{"msg_index":"x"}])");
  EXPECT_EQ((*mixed)[0].MsgIndex, 1);
  EXPECT_EQ((*mixed)[0].Log, "ok");
  EXPECT_EQ((*mixed)[1].MsgIndex, 2);  // keys match without regard to case
  EXPECT_EQ((*mixed)[3].MsgIndex, 0);  // a value of the wrong kind stays zero
}

TEST(TxResponse, TextJsonAndYaml) {
  EXPECT_EQ(TxResponse{}.String(), "Response:");
  TxResponse r;
  // Negative values separate the two print rules: height needs to be above zero, gas only
  // different from zero.
  r.Height = -3;
  r.GasWanted = -1;
  r.Logs = std::vector<ABCIMessageLog>{};
  EXPECT_EQ(r.String(), "Response:\n  Logs: []\n  GasWanted: -1");
  EXPECT_FALSE(r.Empty());
  // With the logs gone and no hash set, the response counts as empty even though height and gas
  // still hold values.
  r.Logs.reset();
  EXPECT_TRUE(r.Empty());

  amino::Codec cdc;
  RegisterCodec(cdc);  // the Msg and Tx interfaces
  TxResponse full;
  full.Height = 5;
  full.TxHash = "AB";
  full.Code = 3;
  full.RawLog = "[]";
  full.Logs = std::vector<ABCIMessageLog>{};
  full.GasWanted = 7;
  auto j = amino::json::MarshalJSON(cdc, full);
  ASSERT_FALSE(j.err) << j.err.Text();
  // An empty list of logs counts as empty for the JSON form too.
  EXPECT_EQ(j.value, R"({"height":"5","txhash":"AB","code":3,"raw_log":"[]","gas_wanted":"7"})");
  // Height and hash are the two fields without the omit-empty mark, so they appear even at their
  // zero values.
  auto empty = amino::json::MarshalJSON(cdc, TxResponse{});
  EXPECT_EQ(empty.value, R"({"height":"0","txhash":""})");

  ABCIMessageLog log;
  log.Log = "yes";
  log.Events = {StringEvent{"message", {Attribute{"action", "send"}}}};
  full.Logs = std::vector<ABCIMessageLog>{log};
  // Set by hand and not in step with Logs: writing YAML takes each field as it stands and does not
  // parse the raw log again.
  full.RawLog = R"([{"msg_index":0}])";
  // Unlike the JSON form, unset fields are written too. The quotes around "yes" keep a YAML reader
  // from taking it as a boolean, and those around rawlog keep the bracketed text from being read
  // as a list.
  EXPECT_EQ(
      full.MarshalYAML(),
      "height: 5\n"
      "txhash: AB\n"
      "codespace: \"\"\n"
      "code: 3\n"
      "data: \"\"\n"
      "rawlog: '[{\"msg_index\":0}]'\n"
      "logs:\n"
      "- msgindex: 0\n"
      "  log: \"yes\"\n"
      "  events:\n"
      "  - type: message\n"
      "    attributes:\n"
      "    - key: action\n"
      "      value: send\n"
      "info: \"\"\n"
      "gaswanted: 7\n"
      "gasused: 0\n"
      "tx: null\n"
      "timestamp: \"\"\n");
}

TEST(SearchTxsResult, PageTotalRoundsUp) {
  EXPECT_EQ(NewSearchTxsResult(25, 10, 2, 10, {}).PageTotal, 3);
  EXPECT_EQ(NewSearchTxsResult(20, 10, 2, 10, {}).PageTotal, 2);
  // No results give no pages: (0 + 29) / 30 is 0 in integer division.
  EXPECT_EQ(NewSearchTxsResult(0, 0, 1, 30, {}).PageTotal, 0);
}

}  // namespace
}  // namespace zyx::sdk::types
