// `rest-server` and `status` run as real processes against the fake node.
#include "framework/chain-app/client/lcd/rest_server.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/consensus/vestragraph/rpc/client/testnode/fake_node.h"
#include "framework/chain-app/client/lcd/child_test.h"
#include "framework/chain-app/client/lcd/testclient/testclient.h"
#include "framework/chain-app/client/rpc/testchain/testchain.h"

namespace zyx::sdk::client::lcd {
namespace {

using rpc::testchain::FakeChain;
using testing::Child;
using vestragraph::rpc::client::testnode::FakeNode;

// Each test has a fake node inside this process and one or more real child processes that talk to
// it. Children are locals of the test bodies, so they are gone before the fixture removes the home
// directory and the node.
class RestServerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    node_ = FakeNode::Start();
    chain_ = std::make_unique<FakeChain>(3);
    chain_->Install(*node_);
    // The process id and the test name keep the homes of parallel runs and of different tests
    // apart.
    home_ = std::filesystem::temp_directory_path() / ("zyx-lcd-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(home_);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  // A rest-server on an ephemeral port; the base URL once it serves.
  std::unique_ptr<Child> StartServer(std::vector<std::string> extra, std::map<std::string, std::string> env = {}) {
    // Port 0 lets the system choose a free port; WaitForServer then reads the real address from
    // the child's log.
    std::vector<std::string> args = {"rest-server", "--laddr", "tcp://127.0.0.1:0", "--node", node_->Remote()};
    args.insert(args.end(), extra.begin(), extra.end());
    env["ZYX_LCD_CHILD_HOME"] = home_.string();
    auto child = std::make_unique<Child>(args, env);
    std::string addr = child->WaitForServer();
    // This check does not stop the test, so the child's output is printed here to explain the
    // failures that follow.
    EXPECT_FALSE(addr.empty()) << "stdout:\n" << child->Stdout() << "\nstderr:\n" << child->Stderr();
    // Do sends to the server started last, since each start replaces the base URL.
    base_ = "http://" + addr;
    return child;
  }

  testclient::Response Do(const std::string& method, const std::string& path,
                          const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    auto res = client_.Do(method, base_ + path, headers);
    EXPECT_FALSE(res.err) << res.err.Text();
    return res.value;
  }
  testclient::Response Get(const std::string& path) { return Do("GET", path); }
  // Compares the whole body, so `text` must be written as it appears inside the JSON string, with
  // any escapes.
  void ExpectError(const std::string& path, int status, const std::string& text) {
    SCOPED_TRACE(path);
    auto res = Get(path);
    EXPECT_EQ(res.status, status);
    EXPECT_EQ(res.body, R"({"error":")" + text + R"("})");
  }

  std::unique_ptr<FakeNode> node_;
  std::unique_ptr<FakeChain> chain_;
  std::filesystem::path home_;
  std::string base_;
  testclient::Client client_;
};

TEST_F(RestServerProcess, TrustedNodeRoutes) {
  auto child = StartServer({"--trust-node", "--chain-id", "test-chain"});
  // Start logs this line before the address line that StartServer has already waited for, so
  // WaitForLine has to find it in output read earlier.
  std::string start = child->WaitForLine("Starting application REST service");
  EXPECT_NE(start.find(R"(Starting application REST service (chain-id: "test-chain")...)"), std::string::npos) << start;
  EXPECT_NE(start.find("module=rest-server"), std::string::npos) << start;

  auto info = Get("/node_info");
  EXPECT_EQ(info.status, 200);
  // rfind with position 0 can match only at the start, so a result of 0 means the body begins with
  // this text.
  EXPECT_EQ(info.body.rfind(R"({"node_info":{)", 0), 0u) << info.body;
  EXPECT_EQ(Get("/syncing").body, R"({"syncing":false})");
  // The fake chain's newest block is 10: "latest" and 10 give the same body, while 11 below is
  // past the end.
  EXPECT_EQ(Get("/blocks/latest").body, chain_->BlockJSON(10));
  EXPECT_EQ(Get("/blocks/10").body, chain_->BlockJSON(10));
  EXPECT_EQ(Get("/validatorsets/latest").body.rfind(R"({"height":"0","result":{"block_height":"10",)", 0), 0u);

  ExpectError("/blocks/abc", 400, "couldn't parse block height. Assumed format is '/block/{height}'.");
  ExpectError("/blocks/11", 404, "requested block height is bigger then the chain length");
  ExpectError("/validatorsets/abc", 400, "failed to parse block height");
  // Both the height and the page are bad here, and the pagination error is the one reported, which
  // pins the order of the two checks.
  ExpectError("/validatorsets/abc?page=0", 400, "failed to parse pagination parameters");
  ExpectError("/validatorsets/2?limit=-1", 400, "failed to parse pagination parameters");
  ExpectError("/validatorsets/11", 404, "requested block height is bigger then the chain length");

  // From here on the node's status call fails, so the checks that need a working chain come before
  // this line. The routing checks at the end do not depend on the node.
  node_->AnswerError("status", -32603, "Internal error", "node is down");
  ExpectError("/blocks/2", 500, "failed to parse chain height");
  ExpectError("/validatorsets/2", 500, "failed to parse chain height");
  auto down = Get("/node_info");
  EXPECT_EQ(down.status, 500);
  EXPECT_EQ(down.body.rfind(R"({"error":"Status: )", 0), 0u) << down.body;

  // Unknown paths and methods.
  EXPECT_EQ(Get("/no/such/route").status, 404);
  EXPECT_EQ(Do("POST", "/node_info").status, 405);
}

TEST_F(RestServerProcess, UntrustedWithoutCertifier) {
  // No chain id: the context holds no verifier.
  auto child = StartServer({});
  const std::string text = "missing valid certifier to verify data from distrusted node";
  ExpectError("/blocks/latest", 500, text);
  ExpectError("/blocks/4", 500, text);
  ExpectError("/validatorsets/latest", 500, text);
  ExpectError("/validatorsets/4", 500, text);
  // Node information is served without a certifier, so the missing verifier blocks the certified
  // routes and not the server as a whole.
  EXPECT_EQ(Get("/node_info").status, 200);
}

TEST_F(RestServerProcess, UntrustedCertifiedChecks) {
  // The variable makes RunChild install the accepting verifier. Certification then passes, and the
  // errors below come from comparing the returned data with the header.
  auto child = StartServer({}, {{"ZYX_LCD_ACCEPTING_VERIFIER", "1"}});
  EXPECT_EQ(Get("/blocks/4").body, chain_->BlockJSON(4));
  EXPECT_EQ(Get("/validatorsets/4").status, 200);

  // The fake node lives in this process, so a switch set here changes what the running child
  // receives on its next request. Each switch is turned off again before the next, so that one
  // fault is tested at a time.
  chain_->SetTamperBlockTxs(true);
  ExpectError("/blocks/4", 500, "data hash doesn't match header");
  chain_->SetTamperBlockTxs(false);
  chain_->SetTamperValidators(true);
  ExpectError("/validatorsets/4", 500, "received invalid validatorset");
  chain_->SetTamperValidators(false);
  chain_->SetDuplicateValidators(true);
  auto dup = Get("/validatorsets/latest");
  EXPECT_EQ(dup.status, 500);
  // Only the start is compared, because details follow the colon.
  EXPECT_EQ(dup.body.rfind(R"({"error":"received invalid validatorset: )", 0), 0u) << dup.body;
  chain_->SetDuplicateValidators(false);
  // Still serving.
  EXPECT_EQ(Get("/validatorsets/4").status, 200);
}

TEST_F(RestServerProcess, ServerHeightEnvelope) {
  // 0 means no connection cap and no timeouts.
  auto child =
      StartServer({"--trust-node", "--height", "7", "--max-open", "0", "--read-timeout", "0", "--write-timeout", "0"});
  // The outer height comes from --height and the inner one from the path: 7 and 3 here. Without
  // the flag the outer height is "0", as TrustedNodeRoutes shows.
  EXPECT_EQ(Get("/validatorsets/3").body.rfind(R"({"height":"7","result":{"block_height":"3",)", 0), 0u);
  EXPECT_EQ(Get("/validatorsets/latest").body.rfind(R"({"height":"7","result":{"block_height":"10",)", 0), 0u);
}

TEST_F(RestServerProcess, SignalsEndTheServer) {
  // The codes are 128 plus the signal number: SIGINT is 2 and gives 130, SIGTERM is 15 and gives
  // 143.
  for (auto [sig, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    SCOPED_TRACE(sig);
    auto child = StartServer({"--trust-node"});
    // An answered request proves the server is past its start-up, so the trap is in place before
    // the signal is sent.
    EXPECT_EQ(Get("/syncing").status, 200);
    child->Signal(sig);
    EXPECT_EQ(child->Wait(), code);
    // Both the trap and the end of serving may deal with the listener; this checks that no close
    // error is logged.
    EXPECT_EQ(child->Stdout().find("error closing listener"), std::string::npos);
  }
}

TEST_F(RestServerProcess, ListenAddressNeedsScheme) {
  // Built directly and not through StartServer, which expects an address that this child never
  // prints.
  Child child({"rest-server", "--laddr", "localhost:1317", "--node", node_->Remote()},
              {{"ZYX_LCD_CHILD_HOME", home_.string()}});
  EXPECT_EQ(child.Wait(), 1);
  EXPECT_NE(child.Stderr().find("ERROR: invalid listening address localhost:1317 (use fully formed addresses, "
                                "including the tcp:// or unix:// prefix)"),
            std::string::npos)
      << child.Stderr();
  // Start logs this line only after Listen succeeds, so its absence shows the command failed
  // before serving.
  EXPECT_EQ(child.Stdout().find("Starting application REST service"), std::string::npos);
}

TEST_F(RestServerProcess, CORSOnlyWhenAsked) {
  // A browser's preflight carries these two headers: the page's origin and the method it means to
  // use.
  const std::vector<std::pair<std::string, std::string>> preflight = {
      {"Origin", "http://elsewhere.example"}, {"Access-Control-Request-Method", "GET"}};
  {
    // The inner scopes end one child before the next one starts, with the same requests sent to
    // both.
    auto child = StartServer({"--trust-node"});
    auto res = Do("OPTIONS", "/node_info", preflight);
    EXPECT_FALSE(res.HasHeader("Access-Control-Allow-Origin"));
    auto get = Do("GET", "/node_info", {{"Origin", "http://elsewhere.example"}});
    EXPECT_EQ(get.status, 200);
    EXPECT_FALSE(get.HasHeader("Access-Control-Allow-Origin"));
  }
  {
    auto child = StartServer({"--trust-node", "--unsafe-cors"});
    auto res = Do("OPTIONS", "/node_info", preflight);
    // The filter answers the preflight itself with 204; the GET below still reaches the route and
    // gains the header.
    EXPECT_EQ(res.status, 204);
    EXPECT_EQ(res.Header("Access-Control-Allow-Origin"), "*");
    auto get = Do("GET", "/node_info", {{"Origin", "http://elsewhere.example"}});
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.Header("Access-Control-Allow-Origin"), "*");
  }
}

TEST_F(RestServerProcess, DocumentationMount) {
  auto child = StartServer({"--trust-node"});
  auto page = Get("/swagger-ui/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  // The page names the description by a relative path, so it resolves under whatever prefix the
  // page was loaded from.
  EXPECT_NE(page.body.find("./swagger.yaml"), std::string::npos);
  auto yaml = Get("/swagger-ui/swagger.yaml");
  EXPECT_EQ(yaml.status, 200);
  EXPECT_EQ(yaml.body.rfind("---\nswagger: \"2.0\"", 0), 0u);
  EXPECT_EQ(Get("/swagger-ui/swagger-ui-bundle.js").status, 200);
  // Without the final slash the path is not under the mount.
  EXPECT_EQ(Get("/swagger-ui").status, 404);
  EXPECT_EQ(Get("/swagger-ui/no-such-file.js").status, 404);
  // The application's route registered under the prefix comes first.
  auto app = Get("/swagger-ui/app");
  // Had the documentation mount matched first, it would have looked for a file called "app" in the
  // archive.
  EXPECT_EQ(app.status, 200);
  EXPECT_EQ(app.body, "application route");
}

TEST_F(RestServerProcess, StatusCommandPrintsJSON) {
  // Always JSON, even with the text output format; never a verifier (a
  // chain id is given and trust-node is not).
  Child plain({"status", "--node", node_->Remote(), "--chain-id", "test-chain", "-o", "text"},
              {{"ZYX_LCD_CHILD_HOME", home_.string()}});
  EXPECT_EQ(plain.Wait(), 0) << plain.Stderr();
  std::string out = plain.Stdout();
  // The child is a test program, so its standard output also holds the framework's own lines; the
  // JSON has to be located first.
  size_t at = out.find(R"({"node_info":{)");
  ASSERT_NE(at, std::string::npos) << out;
  // The extra character covers the newline that must follow the JSON.
  EXPECT_EQ(out.substr(at, chain_->StatusJSON().size() + 1), chain_->StatusJSON() + "\n");
  // Two signs that no verifier was built: no directory named after the chain in the home, and no
  // commit asked of the node.
  EXPECT_FALSE(std::filesystem::exists(home_ / "test-chain"));
  EXPECT_TRUE(node_->Requests("commit").empty());

  Child indented({"status", "-n", node_->Remote(), "--indent"}, {{"ZYX_LCD_CHILD_HOME", home_.string()}});
  EXPECT_EQ(indented.Wait(), 0) << indented.Stderr();
  EXPECT_NE(indented.Stdout().find("{\n  \"node_info\": {\n    \""), std::string::npos) << indented.Stdout();

  // Set last because it makes every later status call to this node fail.
  node_->AnswerError("status", -32603, "Internal error", "node is down");
  Child failing({"status", "-n", node_->Remote()}, {{"ZYX_LCD_CHILD_HOME", home_.string()}});
  EXPECT_EQ(failing.Wait(), 1);
  EXPECT_NE(failing.Stderr().find("ERROR: Status: "), std::string::npos) << failing.Stderr();
}

}  // namespace
}  // namespace zyx::sdk::client::lcd
