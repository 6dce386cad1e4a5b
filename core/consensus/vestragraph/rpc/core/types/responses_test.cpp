/*
 * Pins the JSON form of the RPC answers: a fixture is decoded with the amino codec, encoded again
 * and compared byte for byte, so member names, member order and number forms are all part of what
 * is checked. One codec, built on first use, serves the tests, and larger fixtures are spliced
 * together from shared fragments for a key, a transaction result and a node description. After a
 * round trip, the decoded value is often probed as well, since matching text alone does not show
 * where the data landed. Separate tests feed malformed answers, which must fail to decode, and
 * check how the transaction index setting is read.
 */
#include "core/consensus/vestragraph/rpc/core/types/responses.h"

#include <gtest/gtest.h>

#include "libs/amino/json/json.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/encoding/amino/amino.h"

namespace zyx::vestragraph::rpc::core::types {
namespace {

// The static initializer runs once, at the first call, even with concurrent callers. The codec is
// never deleted, so the returned reference stays valid until the process ends.
const amino::Codec& TheCodec() {
  static amino::Codec* cdc = [] {
    crypto::encoding::amino::RegisterCodec();
    auto* c = new amino::Codec();
    RegisterAmino(*c);
    return c;
  }();
  return *cdc;
}

// Decodes the fixture, re-encodes it and expects the same bytes.
template <class T>
T RoundTrip(const std::string& fixture) {
  // Members that a fixture leaves out keep the values they get here, which is how a missing
  // "proof" reads as an empty one.
  T v{};
  const errors::Error err = amino::json::UnmarshalJSON(TheCodec(), fixture, &v);
  // EXPECT is used because ASSERT needs a function returning void. After a failed decode the
  // function therefore carries on and returns whatever was filled in, so callers check pointers
  // and sizes before using them.
  EXPECT_FALSE(err) << err.Text() << "\n" << fixture;
  auto again = amino::json::MarshalJSON(TheCodec(), v);
  EXPECT_FALSE(again.err);
  // A fixture has to be written just as the encoder writes it: no spaces, members in record order,
  // hashes in upper-case hex and 64-bit numbers in quotes. JSON that is merely equivalent fails
  // here.
  EXPECT_EQ(again.value, fixture);
  return v;
}

// The type/value wrapper names the concrete key type, which the codec needs when the target member
// can hold different kinds of key.
const std::string kKey = R"({"type":"zyx/PubKeyEd25519","value":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="})";
// Note the two number forms: "code" is a bare number, while the gas amounts are quoted.
const std::string kTxResult =
    R"({"code":0,"data":null,"log":"","info":"","gasWanted":"0","gasUsed":"0","events":[],"codespace":""})";

// The argument is pasted in without escaping, so it must not contain quotes or backslashes.
std::string NodeInfo(const std::string& tx_index) {
  return R"({"protocol_version":{"p2p":"7","block":"10","app":"1"},"id":"0123456789abcdef0123456789abcdef01234567",)"
         R"("listen_addr":"tcp://0.0.0.0:26656","network":"zyx-test-1","version":"0.1.0","channels":"4020212223303800",)"
         R"("moniker":"node0","other":{"tx_index":")" +
         tx_index + R"(","rpc_address":"tcp://127.0.0.1:26657"}})";
}

TEST(Results, FixturesRoundTrip) {
  auto status = RoundTrip<ResultStatus>(
      R"({"node_info":)" + NodeInfo("on") +
      R"(,"sync_info":{"latest_block_hash":"AB01","latest_app_hash":"","latest_block_height":"42","catching_up":false},)"
      R"("validator_info":{"address":"00112233445566778899AABBCCDDEEFF00112233","pub_key":)" +
      kKey + R"(,"voting_power":"10"}})");
  EXPECT_EQ(status.SyncInfo.LatestBlockHeight, 42);
  // A set pointer shows that the wrapper in kKey was resolved to a registered key type.
  ASSERT_TRUE(status.ValidatorInfo.PubKey);

  auto btx = RoundTrip<ResultBroadcastTx>(R"({"code":19,"data":"","log":"tx already in mempool","hash":"0A0B"})");
  EXPECT_EQ(btx.Code, 19u);
  // Hex text becomes raw bytes, two digits each: "0A0B" gives 0x0A, 0x0B.
  EXPECT_EQ(btx.Hash, (HexBytes{0x0A, 0x0B}));

  // Without a proof there is no "proof" member, and reading leaves it empty.
  auto tx =
      RoundTrip<ResultTx>(R"({"hash":"0A0B","height":"5","index":1,"tx_result":)" + kTxResult + R"(,"tx":"AQI="})");
  EXPECT_EQ(tx.Height, 5);
  EXPECT_TRUE(tx.Proof.Proof.Aunts.empty());

  RoundTrip<ResultTxSearch>(R"({"txs":[{"hash":"0A0B","height":"5","index":1,"tx_result":)" + kTxResult +
                            R"(,"tx":"AQI="}],"total_count":"1"})");
  RoundTrip<ResultBroadcastTxCommit>(
      R"({"check_tx":)" + kTxResult + R"(,"deliver_tx":)" + kTxResult + R"(,"hash":"0A","height":"9"})");

  // The signed header is a named member, not spread into the outer object.
  auto commit = RoundTrip<ResultCommit>(
      R"({"signed_header":{"header":null,"commit":{"height":"3","round":"0","hash":"0A0B"}},"canonical":true})");
  EXPECT_TRUE(commit.CanonicalCommit);
  // In this fixture the header is null but the commit is an object. The assertion ends the test
  // before the next line could dereference a null commit.
  ASSERT_TRUE(commit.SignedHeader.Commit);
  EXPECT_EQ(commit.SignedHeader.Commit->Height, 3);

  auto vals = RoundTrip<ResultValidators>(
      R"({"block_height":"8","validators":[{"address":"00112233445566778899AABBCCDDEEFF00112233","pub_key":)" + kKey +
      R"(,"voting_power":"10","proposer_priority":"-5"}]})");
  ASSERT_EQ(vals.Validators.size(), 1u);
  EXPECT_EQ(vals.Validators[0]->ProposerPriority, -5);

  // The counts agree with the list: four base64 characters with one pad hold two bytes, four
  // without a pad hold three, so total_bytes is 2 + 3 = 5.
  RoundTrip<ResultUnconfirmedTxs>(R"({"n_txs":"2","total":"2","total_bytes":"5","txs":["AQI=","AwQF"]})");
  // num_unconfirmed_txs: the counts without transactions.
  RoundTrip<ResultUnconfirmedTxs>(R"({"n_txs":"2","total":"2","total_bytes":"5","txs":[]})");
  // A null block has to come back as null, not as an object with default members.
  RoundTrip<ResultBlock>(R"({"block_hash":"","block":null})");
  RoundTrip<ResultGenesis>(R"({"genesis":null})");
  RoundTrip<ResultDialSeeds>(R"({"log":"Dialing seeds in progress. See /net_info for details"})");
  RoundTrip<ResultConsensusState>(R"({"round_state":{"height/round/step":"5/0/1"}})");
  RoundTrip<ResultHealth>("{}");

  auto event = RoundTrip<ResultEvent>(
      R"({"query":"cv.event='Tx'","data":{"type":"corvane/event/Tx","value":{"TxResult":{"height":"3","index":0,)"
      R"("tx":"AQI=","result":)" +
      kTxResult + R"(}}},"events":{"cv.event":["Tx"],"tx.height":["3"]}})");
  ASSERT_TRUE(event.Data);
  // The member is a pointer to a base type, so the cast checks that the "type" name selected the
  // right concrete event.
  EXPECT_NE(dynamic_cast<const cv::EventDataTx*>(event.Data.get()), nullptr);

  // This peer is built in memory and only encoded. Its other members keep their defaults, so the
  // checks look for fragments instead of comparing the whole text.
  Peer peer;
  peer.ConnectionStatus.Duration = time::Duration(1500);
  // The values follow the member order seen in the expected text: ID 0x40 (written as 64),
  // capacity 1, queue size 0, priority 5, recently sent 7.
  peer.ConnectionStatus.Channels.push_back({0x40, 1, 0, 5, 7});
  auto peer_json = amino::json::MarshalJSON(TheCodec(), peer);
  ASSERT_FALSE(peer_json.err);
  // The fragment stops right after "Start": so that the default start time is not pinned.
  EXPECT_NE(
      peer_json.value.find(R"("connection_status":{"Duration":"1500","SendMonitor":{"Start":)"), std::string::npos)
      << peer_json.value;
  EXPECT_NE(
      peer_json.value.find(
          R"("Channels":[{"ID":64,"SendQueueCapacity":"1","SendQueueSize":"0","Priority":"5","RecentlySent":"7"}])"),
      std::string::npos);
}

TEST(Results, MoreFixturesRoundTrip) {
  auto query = RoundTrip<ResultABCIQuery>(
      R"({"response":{"code":0,"log":"","info":"","index":"0","key":"a2V5","value":"dmFsdWU=",)"
      R"("proof":{"ops":[{"type":"iavl:v","key":"a2V5","data":"AQI="}]},"height":"5","codespace":""}})");
  EXPECT_EQ(query.Response.Height, 5);

  // With a proof the member is written, its hashes in hex and its aunts in
  // base64.
  auto proved = RoundTrip<ResultTx>(
      R"({"hash":"0A0B","height":"5","index":0,"tx_result":)" + kTxResult +
      R"(,"tx":"AQI=","proof":{"root_hash":"AB01","data":"AQI=","proof":{"total":"2","index":"0",)"
      R"("leaf_hash":"AQI=","aunts":["AwQ="]}}})");
  EXPECT_EQ(proved.Proof.Proof.Total, 2);
  // With two leaves in the tree, the proof of one leaf needs a single sibling hash, hence one aunt
  // for a total of 2.
  ASSERT_EQ(proved.Proof.Proof.Aunts.size(), 1u);

  auto block = RoundTrip<ResultBlock>(
      R"({"block_hash":"0A0B","block":{"header":{"version":{"block":"10","app":"1"},"chain_id":"zyx-test-1",)"
      R"("height":"3","round_received":"2","last_block_id":{"hash":"0A0B"},"timestamp":"2021-03-04T05:06:07.5Z",)"
      R"("validators_hash":"01","next_validators_hash":"02","consensus_hash":"03","last_results_hash":"",)"
      R"("frame_hash":"","txs_hash":"","app_hash":"04","receipts_hash":""},"txs":["AQI="],"receipts":[],)"
      R"("signatures":[{"validator":"0A","sig":"0B"}]}})");
  // Block and header are both pointers, so each is asserted before the line that reads through it.
  ASSERT_TRUE(block.Block);
  ASSERT_TRUE(block.Block->Header);
  EXPECT_EQ(block.Block->Header->Height, 3);
  EXPECT_EQ(block.Block->Body.size(), 1u);

  // The connection layer's records carry their member names as keys.
  auto net = RoundTrip<ResultNetInfo>(
      R"({"listening":true,"listeners":["tcp://0.0.0.0:26656"],"n_peers":"1","peers":[{"node_info":)" +
      NodeInfo("off") +
      R"(,"is_outbound":true,"connection_status":{"Duration":"1500","SendMonitor":{"Start":"2021-03-04T05:06:07Z",)"
      R"("Bytes":"10","Samples":"1","InstRate":"0","CurRate":"0","AvgRate":"0","PeakRate":"0","BytesRem":"0",)"
      R"("Duration":"5","Idle":"0","TimeRem":"0","Progress":0,"Active":true},"RecvMonitor":{"Start":"2021-03-04T05:06:07Z",)"
      R"("Bytes":"0","Samples":"0","InstRate":"0","CurRate":"0","AvgRate":"0","PeakRate":"0","BytesRem":"0",)"
      R"("Duration":"0","Idle":"0","TimeRem":"0","Progress":0,"Active":false},"Channels":[{"ID":64,)"
      R"("SendQueueCapacity":"1","SendQueueSize":"0","Priority":"5","RecentlySent":"7"}]},"remote_ip":"10.0.0.1"}]})");
  // Indexing an empty vector is undefined, so the size has to be settled before Peers[0] is read.
  ASSERT_EQ(net.Peers.size(), 1u);
  EXPECT_EQ(net.Peers[0].ConnectionStatus.Duration.Nanoseconds(), 1500);
  EXPECT_EQ(net.Peers[0].ConnectionStatus.Channels[0].ID, 64);
}

TEST(Results, BadAnswersAreErrors) {
  // The validators cases each spoil one thing: a height of 8 without quotes, text that ends inside
  // the array, and an object where the list belongs.
  struct Case {
    const char* what;
    std::string json;
  } cases[] = {
      {"unregistered event data", R"({"query":"q","data":{"type":"corvane/event/Nope","value":{}},"events":{}})"},
      {"bare 64-bit number", R"({"block_height":8,"validators":[]})"},
      {"truncated", R"({"block_height":"8","validators":[)"},
      {"wrong type", R"({"block_height":"8","validators":{}})"},
  };
  for (const auto& c : cases) {
    // The case name selects the target type. A renamed event case would be decoded as
    // ResultValidators and could then fail for the wrong reason; a new case goes to
    // ResultValidators unless it is added here. The std::string makes this a comparison of text,
    // not of pointers.
    if (std::string(c.what) == "unregistered event data") {
      ResultEvent e;
      EXPECT_TRUE(amino::json::UnmarshalJSON(TheCodec(), c.json, &e)) << c.what;
    } else {
      ResultValidators v;
      // An Error converts to true when it holds an error, so this expects the decode to fail.
      EXPECT_TRUE(amino::json::UnmarshalJSON(TheCodec(), c.json, &v)) << c.what;
    }
  }
}

TEST(Results, TxIndexEnabled) {
  // A missing status counts as "not enabled" and must not be dereferenced.
  EXPECT_FALSE(TxIndexEnabled(nullptr));
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"on", true}, {"ON", false}, {"off", false}, {"", false}, {"yes", false}};
  // The match is exact and case-sensitive: "on" enables the index, while "ON" and "yes" do not.
  for (const auto& c : cases) {
    ResultStatus s;
    s.NodeInfo.Other.TxIndex = c.value;
    EXPECT_EQ(TxIndexEnabled(&s), c.on) << c.value;
  }
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::core::types
