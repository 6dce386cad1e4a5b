/*
 * Tests the debug namespace from outside, sending JSON-RPC requests through a real Server to an
 * API whose node is a scripted AppNode. Each fixture test gets its own temporary home directory,
 * so the profile files can be read back and checked on disk. The node's answers are registered per
 * query path, which lets the trace test prove the exact request that was sent. ExpandHome and the
 * runtime's settings are also checked directly, without a request.
 */
#include "chain/gateway/ethereum/rpc/namespaces/debug/api.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "chain/gateway/ethereum/evm/query.h"
#include "chain/gateway/ethereum/rpc/namespaces/debug/runtime.h"
#include "chain/gateway/ethereum/rpc/types/gateway_test.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "libs/encoding/base64.h"
#include "libs/encoding/hex.h"
#include "libs/ethereum/hexutil.h"
#include "libs/ethereum/rlp.h"
#include "libs/json/json.h"
#include "libs/json/tagged/tagged.h"
#include "libs/os/os.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::debug {
namespace {

namespace ts = ::zyx::chain::gateway::ethereum::rpc::testing_support;
namespace ethlib = ::zyx::ethereum;
using sdk::testutil::appnode::AppNode;
using sdk::testutil::appnode::QueryAnswer;
using vestragraph::rpc::client::testnode::Reply;

// Wires node, context, API and server together anew for each test. The runtime's own settings
// belong to the process, not to this fixture, so they can outlast a test.
class DebugTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = AppNode::Start();
    ctx = sdk::client::context::CLIContext{}
              .WithNodeURI(app->Remote())
              .WithCodec(ts::GatewayCodec())
              .WithTrustNode(true)
              .WithHomeDir(home.path());
    app->Node().Answer("blockchain", ts::ChainInfoAnswer(10));
    api = NewAPI(ctx, std::make_shared<backend::LumbrecBackend>(ctx));
    // RegisterName returns an error object that is false on success, hence ASSERT_FALSE.
    ASSERT_FALSE(srv.RegisterName("debug", api->Methods()));
  }
  // Sends one request and reduces the reply to a string that is easy to compare: the raw JSON of
  // the result, or "error: " and the message. A method without a return value gives "null", and a
  // string result keeps its quotes. A reply with neither member is returned whole.
  std::string Call(const std::string& method, const std::string& params = "[]") {
    CallContext c;
    auto a = srv.Handle(R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" + params + "}", c);
    if (!a) return "<none>";
    for (const auto& m : errors::Must(json::ObjectMembers(*a))) {
      if (m.key == "result") return std::string(m.raw);
      if (m.key == "error") {
        for (const auto& e : errors::Must(json::ObjectMembers(m.raw))) {
          if (e.key == "message") return "error: " + errors::Must(json::ParseString(e.raw));
        }
      }
    }
    return *a;
  }
  std::string Profile(const std::string& name) const { return home.path() + "/profiles/" + name; }
  std::string Read(const std::string& name) const {
    auto text = os::ReadFile(Profile(name));
    // A read error is returned in angle brackets, so a missing file shows its reason in the failed
    // comparison.
    return text.err ? "<" + text.err.Text() + ">" : text.value;
  }

  // Members are destroyed in reverse order, so the directory goes last, after the server, the API
  // and the node that may still use it.
  testsupport::TempDir home;
  std::unique_ptr<AppNode> app;
  sdk::client::context::CLIContext ctx;
  std::shared_ptr<API> api;
  Server srv;
};

// Walks the machine through idle, running and idle again, with a refused call in each state.
TEST_F(DebugTest, CPUProfileStateMachine) {
  EXPECT_EQ(Call("debug_stopCPUProfile"), "error: CPU profiling not in progress");
  EXPECT_EQ(Call("debug_startCPUProfile", R"(["cpu.out"])"), "null");
  EXPECT_EQ(Call("debug_startCPUProfile", R"(["other.out"])"), "error: CPU profiling already in progress");
  // The running check comes before the file is created, so the refused start must leave no trace
  // on disk.
  EXPECT_FALSE(std::filesystem::exists(Profile("other.out")));
  // Some CPU time for the sampler.
  volatile uint64_t spin = 0;
  // The volatile variable keeps the compiler from removing the loop, which has no other effect.
  for (uint64_t i = 0; i < 20000000; ++i) spin = spin + i;
  EXPECT_EQ(Call("debug_stopCPUProfile"), "null");
  EXPECT_EQ(Call("debug_stopCPUProfile"), "error: CPU profiling not in progress");
  const std::string text = Read("cpu.out");
  // Compares the first 51 characters only, since what follows depends on the run.
  EXPECT_EQ(text.substr(0, 51), "cpu profile: 1 sample every 10000 microseconds of c");
  EXPECT_NE(text.find("\nsamples: "), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat(Profile("cpu.out").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The timed form passes through both states in one call.
  EXPECT_EQ(Call("debug_cpuProfile", R"(["timed.out",0])"), "null");
  EXPECT_EQ(Read("timed.out").substr(0, 12), "cpu profile:");
  // The timed call has to end with the machine idle, so a further stop is refused.
  EXPECT_EQ(Call("debug_stopCPUProfile"), "error: CPU profiling not in progress");
}

// The same walk for the execution trace, which has its own file and state in the handler.
TEST_F(DebugTest, ExecutionTraceStateMachine) {
  EXPECT_EQ(Call("debug_stopGoTrace"), "error: trace not in progress");
  EXPECT_EQ(Call("debug_startGoTrace", R"(["trace.out"])"), "null");
  EXPECT_EQ(Call("debug_startGoTrace", R"(["trace2.out"])"), "error: trace already in progress");
  EXPECT_EQ(Call("debug_stopGoTrace"), "null");
  EXPECT_EQ(Read("trace.out"), "execution trace: 0 records\n");
  EXPECT_EQ(Call("debug_goTrace", R"(["trace3.out",0])"), "null");
  // As with the CPU profile, the timed form must not leave a trace running.
  EXPECT_EQ(Call("debug_stopGoTrace"), "error: trace not in progress");
}

TEST_F(DebugTest, ProfileFilesStayInTheProfileDirectory) {
  EXPECT_EQ(Call("debug_writeMemProfile", R"(["heap.out"])"), "null");
  EXPECT_EQ(Read("heap.out").substr(0, 24), "heap profile: 0 records\n");
  EXPECT_EQ(Call("debug_writeBlockProfile", R"(["block.out"])"), "null");
  EXPECT_EQ(Read("block.out"), "block profile: 0 records\n");
  // Zero seconds switches the mutex profile on and off without waiting, but still writes the file.
  EXPECT_EQ(Call("debug_mutexProfile", R"(["mutex.out",0])"), "null");
  EXPECT_EQ(Read("mutex.out"), "mutex profile: 0 records\n");

  // "~/p.out" is refused for its slash, before any expansion of the home directory. Each name goes
  // through both start calls and a direct write, since all of them rely on profilePath.
  for (const std::string name : {"~/p.out", "/tmp/p.out", "..", ".", "a/b", "", "../p.out"}) {
    const std::string want = "error: invalid profile file name " + json::Quote(name);
    EXPECT_EQ(Call("debug_startCPUProfile", "[" + json::Quote(name) + "]"), want);
    EXPECT_EQ(Call("debug_startGoTrace", "[" + json::Quote(name) + "]"), want);
    EXPECT_EQ(Call("debug_writeMemProfile", "[" + json::Quote(name) + "]"), want);
  }
  // Never through a symbolic link: the target stays as it was.
  home.Write("target", "keep");
  // The link can be placed here only because the successful writes above have already created the
  // profiles directory.
  ASSERT_EQ(::symlink((home.path() + "/target").c_str(), Profile("link.out").c_str()), 0);
  // The name itself is valid, so the refusal comes from the open and carries its message; only the
  // fixed start is compared, not the path or the system's reason.
  EXPECT_EQ(Call("debug_writeMemProfile", R"(["link.out"])").substr(0, 12), "error: open ");
  EXPECT_EQ(errors::Must(os::ReadFile(home.path() + "/target")), "keep");
  // A refused start leaves the machine idle.
  EXPECT_EQ(Call("debug_stopCPUProfile"), "error: CPU profiling not in progress");
}

// Covers the expansion and the lexical cleaning without a server.
TEST(ExpandHome, HomeAndCleaning) {
  const char* home = std::getenv("HOME");
  auto expanded = ExpandHome("~/p.out");
  ASSERT_FALSE(expanded.err);
  EXPECT_EQ(expanded.value.substr(expanded.value.size() - 6), "/p.out");
  // ExpandHome asks the user database and doesn't read HOME, so the full path is compared only
  // where HOME is "/root".
  if (home != nullptr && std::string(home) == "/root") {
    EXPECT_EQ(expanded.value, "/root/p.out");
  }
  // The doubled slash is skipped, ".." takes back "b" and the last slash is dropped. In the next
  // case ".." at the root has nothing to remove.
  EXPECT_EQ(errors::Must(ExpandHome("a//b/../c/")), "a/c");
  EXPECT_EQ(errors::Must(ExpandHome("/../x/./y")), "/x/y");
  // Without a separator after it, "~" is an ordinary character.
  EXPECT_EQ(errors::Must(ExpandHome("~x")), "~x");
  EXPECT_EQ(errors::Must(ExpandHome("")), ".");
}

TEST_F(DebugTest, Settings) {
  // The call answers with the previous value, so 100 here is the setting before the test and the
  // next call returns the 50 set by this one.
  EXPECT_EQ(Call("debug_setGCPercent", "[50]"), "100");
  EXPECT_EQ(Call("debug_setGCPercent", "[70]"), "50");
  EXPECT_EQ(Call("debug_setMutexProfileFraction", "[3]"), "null");
  // A negative value is accepted but ignored, which the check for 3 below proves.
  EXPECT_EQ(Call("debug_setMutexProfileFraction", "[-1]"), "null");
  EXPECT_EQ(runtime::MutexProfileFraction(), 3);
  EXPECT_EQ(Call("debug_setBlockProfileRate", "[2]"), "null");
  EXPECT_EQ(runtime::BlockProfileRate(), 2);
  EXPECT_EQ(Call("debug_freeOSMemory"), "null");
  EXPECT_TRUE(json::Valid(Call("debug_memStats")));
  EXPECT_EQ(Call("debug_gcStats").substr(0, 40), R"({"LastGC":"0001-01-01T00:00:00Z","NumGC")");
  // The dump arrives as a JSON string and has to be unescaped before it can be searched.
  const std::string stacks = errors::Must(json::ParseString(Call("debug_stacks")));
  EXPECT_NE(stacks.find("(current)"), std::string::npos);
  EXPECT_NE(stacks.find("    #0 "), std::string::npos);
  EXPECT_EQ(Call("debug_intermediateRoots", "[" + ethlib::hexutil::HashJSON({}) + "]"), "null");
}

TEST_F(DebugTest, BlockMethods) {
  // Serves one block with a single transaction for the heights 1 to 40000 and nothing outside
  // them, which the failing seed request for 50000 relies on.
  ts::ServeBlocks(*app, [](int64_t h) -> std::shared_ptr<vestragraph::types::Block> {
    if (h < 1 || h > 40000) return nullptr;
    return ts::MakeBlock(h, {ts::NodeTx(ts::SignedTx(1, 0, ts::KeyAddress(2), 5))});
  });
  evm::QueryBloomFilter bloom;
  // The backend's lookup of block 30000 also asks for its bloom filter; an empty one is enough
  // here.
  app->AnswerQuery("custom/evm/logsBloom/30000", [bloom](const auto&) { return ts::RecordAnswer(bloom); });
  // The seed of epoch 1: Keccak-256 of 32 zero bytes.
  EXPECT_EQ(
      Call("debug_seedHash", "[30000]"), "\"0x290decd9548b62a8d60345a988386fc84ba6bc95484008f6362f93160ef3e563\"");
  // The largest 64-bit number, and below it 2^63, the first one refused.
  EXPECT_EQ(Call("debug_seedHash", "[18446744073709551615]"), "error: block number 18446744073709551615 out of range");
  EXPECT_EQ(Call("debug_seedHash", "[9223372036854775808]"), "error: block number 9223372036854775808 out of range");
  // This number is within the permitted range, so the error comes from the header lookup instead.
  EXPECT_EQ(Call("debug_seedHash", "[50000]").substr(0, 7), "error: ");

  const std::string header = Call("debug_getHeaderRlp", "[30000]");
  auto rlp = ethlib::rlp::Decode(errors::Must(ethlib::hexutil::ParseBytesJSON(header)));
  ASSERT_FALSE(rlp.err) << header;
  ASSERT_TRUE(rlp.value.is_list);
  // One item for each header field that HeaderRLP encodes.
  EXPECT_EQ(rlp.value.items.size(), 15u);
  const std::string block = Call("debug_getBlockRlp", "[30000]");
  auto block_rlp = ethlib::rlp::Decode(errors::Must(ethlib::hexutil::ParseBytesJSON(block)));
  ASSERT_FALSE(block_rlp.err) << block;
  // Header, transactions and uncles; the second item holds the one transaction of the served
  // block.
  ASSERT_EQ(block_rlp.value.items.size(), 3u);
  EXPECT_EQ(block_rlp.value.items[1].items.size(), 1u);
  EXPECT_NE(
      errors::Must(json::ParseString(Call("debug_printBlock", "[30000]"))).find("Block(#30000)"), std::string::npos);
}

// Follows a trace from the Ethereum hash to the compacted answer while the node reports different
// positions for the transaction in a block of three.
TEST_F(DebugTest, TraceTransaction) {
  const std::vector<std::vector<uint8_t>> txs = {
      ts::NodeTx(ts::SignedTx(1, 0, ts::KeyAddress(2), 5)), ts::NodeTx(ts::SignedTx(1, 1, ts::KeyAddress(2), 5)),
      ts::NodeTx(ts::SignedTx(1, 2, ts::KeyAddress(2), 5))};
  auto block = ts::MakeBlock(5, txs);
  ts::ServeBlocks(*app, [block](int64_t h) { return h == 5 ? block : nullptr; });
  ethlib::Hash eth_hash{};
  // An arbitrary hash that is not derived from any of the transactions: the scripted node answers
  // whatever it is asked, and the hash is checked in tx_params instead.
  eth_hash.fill(0x77);
  // The pair query knows nothing: the hash itself is looked up.
  evm::QueryResTxHashPair pair;
  app->AnswerQuery(
      "custom/evm/txHashPair/" + ethlib::HashHex(eth_hash), [pair](const auto&) { return ts::RecordAnswer(pair); });
  std::string tx_params;
  uint32_t index = 2;
  // Captures by reference, so changing index later changes the next answer. The clamp to 2 keeps
  // the lookup inside the three transactions when the reported index is 3 or 4.
  app->Node().AnswerWith("tx", [&](const std::string& params) {
    tx_params = params;
    return Reply::Result(ts::TxAnswer(txs[std::min<size_t>(index, 2)], 5, index));
  });

  // The request the node must receive for a given index.
  auto expect_request = [&](uint32_t i, const std::string& data) {
    evm::TraceTxRequest req;
    req.Msg = encoding::Base64::Std().Encode(txs[std::min<size_t>(i, 2)]);
    if (i > 0) {
      req.Predecessors.emplace();
      for (uint32_t k = 0; k < i; ++k) req.Predecessors->push_back(encoding::Base64::Std().Encode(txs[k]));
    }
    req.BlockNumber = 5;
    req.BlockTime = block->Header->TimeStamp;
    req.BlockHash = encoding::HexEncode(block->Hash());
    evm::TraceTxResponse res;
    res.Data = std::vector<uint8_t>(data.begin(), data.end());
    const std::string answer = errors::Must(json::tagged::Marshal(res));
    app->AnswerQuery("custom/evm/tracetx/" + errors::Must(req.Base64EnCode()), [answer](const auto&) {
      return QueryAnswer::Value(std::vector<uint8_t>(answer.begin(), answer.end()));
    });
  };
  // The tracer's text has spaces after colons and commas; the expected result below has none.
  expect_request(2, R"({"gas": 21000, "failed": false})");
  EXPECT_EQ(Call("debug_traceTransaction", "[" + ethlib::hexutil::HashJSON(eth_hash) + "]"),
            R"({"gas":21000,"failed":false})");
  // Shows that the fallback was used: with an empty pair the node is asked for the caller's hash,
  // sent as base64.
  EXPECT_NE(tx_params.find(encoding::Base64::Std().Encode(eth_hash)), std::string::npos) << tx_params;

  // The first transaction of a block has no predecessors, so the field must stay unset. The
  // explicit null stands for a missing trace configuration.
  index = 0;
  expect_request(0, "[1,2]");
  EXPECT_EQ(Call("debug_traceTransaction", "[" + ethlib::hexutil::HashJSON(eth_hash) + ",null]"), "[1,2]");

  // An index equal to the count passes; beyond it is refused.
  index = 3;
  // With index 3 all three transactions are expected as predecessors, and the last one is also the
  // message because of the clamp.
  expect_request(3, "\"done\"");
  EXPECT_EQ(Call("debug_traceTransaction", "[" + ethlib::hexutil::HashJSON(eth_hash) + "]"), "\"done\"");
  index = 4;
  EXPECT_EQ(Call("debug_traceTransaction", "[" + ethlib::hexutil::HashJSON(eth_hash) + "]"),
            "error: transaction not included in block 5");
  // An empty tracer answer is no JSON.
  index = 1;
  // The query itself succeeds here, so the error has to come from compacting the empty text.
  expect_request(1, "");
  EXPECT_EQ(Call("debug_traceTransaction", "[" + ethlib::hexutil::HashJSON(eth_hash) + "]").substr(0, 7), "error: ");
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::debug
