// The embedded API documentation: the archive, the API description, the
// file server, and the viewer rendered by a headless browser.
#include "framework/chain-app/client/lcd/swagger.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "framework/chain-app/client/lcd/file_server.h"
#include "framework/chain-app/client/lcd/testclient/testclient.h"
#include "framework/chain-app/client/lcd/zipfs.h"
#include "framework/chain-app/client/router/router.h"
#include "libs/log/logger.h"
#include "libs/testsupport/regex.h"

namespace zyx::sdk::client::lcd {
namespace {

namespace server = vestragraph::rpc::lib::server;

// Registers the archive itself, so each test can run alone or in any order. A fatal assertion
// cannot be used in a function that returns a value, so callers check the pointer.
std::shared_ptr<const ZipFS> Docs() {
  RegisterSwaggerUI();
  auto fs = OpenZipFS(kSwaggerNamespace);
  EXPECT_FALSE(fs.err) << fs.err.Text();
  return fs.value;
}

TEST(SwaggerArchive, HoldsTheViewerAndTheDescription) {
  auto fs = Docs();
  ASSERT_TRUE(fs);
  // The files that the start page and the viewer need at run time; an empty one counts as missing.
  for (const char* name : {"index.html", "swagger-ui.css", "swagger-ui-bundle.js", "swagger-ui-standalone-preset.js",
                           "oauth2-redirect.html", "favicon-16x16.png", "favicon-32x32.png", "swagger.yaml"}) {
    SCOPED_TRACE(name);
    const std::string* f = fs->Find(name);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->empty());
  }
  // Source maps would enlarge the program without being needed to show the page.
  for (const auto& name : fs->Names()) EXPECT_FALSE(name.ends_with(".map")) << name;
  const std::string& index = *fs->Find("index.html");
  EXPECT_NE(index.find(R"(url: "./swagger.yaml")"), std::string::npos);
  EXPECT_NE(index.find("deepLinking: true"), std::string::npos);
  EXPECT_NE(index.find(R"(layout: "StandaloneLayout")"), std::string::npos);
  // The empty name stands for the root of the tree, which must count as a directory even though no
  // entry is named so.
  EXPECT_TRUE(fs->IsDir(""));
  EXPECT_FALSE(fs->IsDir("index.html"));
}

TEST(ZipTree, Errors) {
  const uint8_t junk[] = {'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p'};
  EXPECT_TRUE(ZipFS::Open(junk).err);
  // A truncated archive fails as a whole.
  auto archive = SwaggerUIArchive();
  // A zip keeps its central directory at the end, so the first half alone has no list of entries.
  EXPECT_TRUE(ZipFS::Open(archive.subspan(0, archive.size() / 2)).err);
  auto none = OpenZipFS("no-such-namespace");
  ASSERT_TRUE(none.err);
  // The message quotes the namespace, so a misspelt name can be seen in the error.
  EXPECT_EQ(none.err.Text(), R"(no zip data registered for namespace "no-such-namespace")");
}

// Every operation the description must hold, "METHOD path".
const char* const kOperations[] = {
    "get /node_info",
    "get /syncing",
    "get /blocks/latest",
    "get /blocks/{height}",
    "get /validatorsets/latest",
    "get /validatorsets/{height}",
    "get /txs/{hash}",
    "get /txs",
    "post /txs",
    "post /txs/encode",
    "post /txs/decode",
    "get /bank/balances/{address}",
    "post /bank/accounts/{address}/transfers",
    "get /auth/accounts/{address}",
    "get /staking/delegators/{delegatorAddr}/delegations",
    "post /staking/delegators/{delegatorAddr}/delegations",
    "get /staking/delegators/{delegatorAddr}/delegations/{validatorAddr}",
    "get /staking/delegators/{delegatorAddr}/unbonding_delegations",
    "post /staking/delegators/{delegatorAddr}/unbonding_delegations",
    "get /staking/delegators/{delegatorAddr}/unbonding_delegations/{validatorAddr}",
    "get /staking/redelegations",
    "post /staking/delegators/{delegatorAddr}/redelegations",
    "get /staking/delegators/{delegatorAddr}/validators",
    "get /staking/delegators/{delegatorAddr}/validators/{validatorAddr}",
    "get /staking/validators",
    "get /staking/validators/{validatorAddr}",
    "get /staking/validators/{validatorAddr}/delegations",
    "get /staking/validators/{validatorAddr}/unbonding_delegations",
    "get /staking/pool",
    "get /staking/parameters",
    "get /slashing/signing_infos",
    "post /slashing/validators/{validatorAddr}/unjail",
    "get /slashing/parameters",
    "get /gov/proposals",
    "post /gov/proposals",
    "post /gov/proposals/param_change",
    "get /gov/proposals/{proposalId}",
    "get /gov/proposals/{proposalId}/proposer",
    "get /gov/proposals/{proposalId}/deposits",
    "post /gov/proposals/{proposalId}/deposits",
    "get /gov/proposals/{proposalId}/deposits/{depositor}",
    "get /gov/proposals/{proposalId}/votes",
    "post /gov/proposals/{proposalId}/votes",
    "get /gov/proposals/{proposalId}/votes/{voter}",
    "get /gov/proposals/{proposalId}/tally",
    "get /gov/parameters/deposit",
    "get /gov/parameters/tallying",
    "get /gov/parameters/voting",
    "get /distribution/delegators/{delegatorAddr}/rewards",
    "post /distribution/delegators/{delegatorAddr}/rewards",
    "get /distribution/delegators/{delegatorAddr}/rewards/{validatorAddr}",
    "post /distribution/delegators/{delegatorAddr}/rewards/{validatorAddr}",
    "get /distribution/delegators/{delegatorAddr}/withdraw_address",
    "post /distribution/delegators/{delegatorAddr}/withdraw_address",
    "get /distribution/validators/{validatorAddr}",
    "get /distribution/validators/{validatorAddr}/outstanding_rewards",
    "get /distribution/validators/{validatorAddr}/rewards",
    "post /distribution/validators/{validatorAddr}/rewards",
    "get /distribution/community_pool",
    "get /distribution/parameters",
    "get /minting/parameters",
    "get /minting/inflation",
    "get /minting/annual-provisions",
    "get /supply/total",
    "get /supply/total/{denomination}",
};

// Compared as a set with the description's definitions: order does not matter, but a missing name
// and an extra name both fail. Adding a definition to swagger.yaml means adding it here.
const char* const kDefinitions[] = {
    "CheckTxResult",
    "DeliverTxResult",
    "BroadcastTxCommitResult",
    "KVPair",
    "Msg",
    "Address",
    "ValidatorAddress",
    "Coin",
    "Hash",
    "TxQuery",
    "PaginatedQueryTxs",
    "StdTx",
    "BlockID",
    "BlockHeader",
    "Block",
    "BlockQuery",
    "DelegationDelegatorReward",
    "DelegatorTotalRewards",
    "BaseReq",
    "CorvaneValidator",
    "TextProposal",
    "Proposer",
    "Deposit",
    "TallyResult",
    "Vote",
    "Validator",
    "Delegation",
    "UnbondingDelegationPair",
    "UnbondingEntries",
    "UnbondingDelegation",
    "Redelegation",
    "RedelegationEntry",
    "ValidatorDistInfo",
    "PublicKey",
    "SigningInfo",
    "ParamChange",
    "Supply",
};

// The tags declared at the top of the description, again compared as a set; every operation must
// use names from it.
const char* const kTags[] = {"Transactions", "Corvane RPC",  "Auth",   "Bank",    "Staking", "Governance",
                             "Slashing",     "Distribution", "Supply", "version", "Mint",    "Misc"};

// Walks the whole document depth first and gathers each "$ref" value, repeats included. Scalars
// end the recursion, so a reference's own text is recorded once and then passed over.
void CollectRefs(const YAML::Node& node, std::vector<std::string>* refs) {
  if (node.IsMap()) {
    for (const auto& kv : node) {
      if (kv.first.as<std::string>() == "$ref") refs->push_back(kv.second.as<std::string>());
      CollectRefs(kv.second, refs);
    }
  } else if (node.IsSequence()) {
    for (const auto& item : node) CollectRefs(item, refs);
  }
}

// The names of a path's or operation's parameters that are `in: path`.
std::set<std::string> PathParams(const YAML::Node& params) {
  std::set<std::string> out;
  // Most paths and operations may lack a parameter list; an undefined node counts as an empty one.
  if (!params) return out;
  for (const auto& p : params) {
    // An entry may lack "in", for example when it is just a reference, so the key is tested before
    // it is read.
    if (p["in"] && p["in"].as<std::string>() == "path") out.insert(p["name"].as<std::string>());
  }
  return out;
}

TEST(SwaggerDescription, IsValidSwagger2) {
  auto fs = Docs();
  ASSERT_TRUE(fs);
  YAML::Node doc;
  // A parse error must stop the test here, since everything below reads the parsed document.
  ASSERT_NO_THROW(doc = YAML::Load(*fs->Find("swagger.yaml")));

  EXPECT_EQ(doc["swagger"].as<std::string>(), "2.0");
  EXPECT_EQ(doc["info"]["version"].as<std::string>(), "3.0");
  EXPECT_FALSE(doc["info"]["title"].as<std::string>().empty());
  EXPECT_NE(doc["info"]["description"].as<std::string>().find("REST interface"), std::string::npos);
  // No fixed host or scheme: "Try it out" goes to the server that serves
  // the page, with the page's own scheme.
  EXPECT_FALSE(doc["host"].IsDefined());
  EXPECT_FALSE(doc["schemes"].IsDefined());
  EXPECT_EQ(doc["securityDefinitions"]["kms"]["type"].as<std::string>(), "basic");

  std::set<std::string> tags;
  for (const auto& t : doc["tags"]) tags.insert(t["name"].as<std::string>());
  // Equality with the list catches a dropped tag as well as a new one.
  EXPECT_EQ(tags, std::set<std::string>(std::begin(kTags), std::end(kTags)));

  // Exactly the listed operations under exactly their paths.
  std::set<std::string> ops, paths;
  // The methods Swagger 2.0 allows under a path.
  const std::set<std::string> methods = {"get", "put", "post", "delete", "options", "head", "patch"};
  for (const auto& p : doc["paths"]) {
    const std::string path = p.first.as<std::string>();
    paths.insert(path);
    // Parameters given beside the methods apply to every operation of that path, so they are read
    // once here and merged into each operation below.
    std::set<std::string> path_level = PathParams(p.second["parameters"]);
    std::set<std::string> in_template;
    // Group 1 is the name without its braces: "/gov/proposals/{proposalId}/votes/{voter}" gives
    // {"proposalId", "voter"}.
    for (const auto& m : testsupport::RegexFindAll(path, R"(\{([A-Za-z]+)\})")) in_template.insert(m[1]);
    for (const auto& m : p.second) {
      const std::string method = m.first.as<std::string>();
      // This key sits among the methods but is not an operation; it was read above.
      if (method == "parameters") continue;
      ASSERT_TRUE(methods.count(method)) << path << " " << method;
      SCOPED_TRACE(method + " " + path);
      ops.insert(method + " " + path);
      const YAML::Node& op = m.second;
      // Each operation has responses, a declared tag, and a parameter for
      // every variable of its path.
      ASSERT_TRUE(op["responses"].IsMap());
      EXPECT_GT(op["responses"].size(), 0u);
      // Swagger requires a description on each response, so its absence would make the document
      // invalid.
      for (const auto& r : op["responses"]) EXPECT_TRUE(r.second["description"]) << r.first.as<std::string>();
      ASSERT_TRUE(op["tags"].IsSequence());
      for (const auto& t : op["tags"]) EXPECT_TRUE(tags.count(t.as<std::string>())) << t.as<std::string>();
      // Starts from the path's parameters and adds the operation's own; being a set, it folds a
      // name declared at both levels into one.
      std::set<std::string> declared = path_level;
      for (const auto& n : PathParams(op["parameters"])) declared.insert(n);
      // Equality works both ways: a path variable without a parameter fails, and so does a path
      // parameter that the template does not contain.
      EXPECT_EQ(declared, in_template);
    }
  }
  EXPECT_EQ(ops, std::set<std::string>(std::begin(kOperations), std::end(kOperations)));
  // The two counts differ because a path may hold several methods: "/txs" has get and post, which
  // makes two operations but one path. They also catch a change made to both the list and the
  // description, so they must be updated together with them.
  EXPECT_EQ(ops.size(), 65u);
  EXPECT_EQ(paths.size(), 55u);

  std::set<std::string> defs;
  for (const auto& d : doc["definitions"]) defs.insert(d.first.as<std::string>());
  EXPECT_EQ(defs, std::set<std::string>(std::begin(kDefinitions), std::end(kDefinitions)));

  std::vector<std::string> refs;
  CollectRefs(doc, &refs);
  // Without this check the loop below would pass on a document where no reference was found.
  EXPECT_FALSE(refs.empty());
  for (const auto& ref : refs) {
    SCOPED_TRACE(ref);
    // References must point into this document. "#/definitions/Coin" leaves "Coin" after the
    // prefix, which must be a defined name.
    ASSERT_EQ(ref.rfind("#/definitions/", 0), 0u);
    EXPECT_TRUE(defs.count(ref.substr(std::string("#/definitions/").size())));
  }
}

// The documentation mounted the way the REST server mounts it, on loopback.
class DocsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    mux_.HandleFunc("/other", [](router::ResponseWriter& w, router::Request&) { w.WriteHeader(200); });
    mux_.PathPrefix("/swagger-ui/").Handler(router::StripPrefix("/swagger-ui/", FileServer(Docs())));
    // Port 0 again gives a free port, so test runs side by side do not clash.
    auto ln = server::Listen("tcp://127.0.0.1:0", server::DefaultConfig());
    ASSERT_FALSE(ln.err);
    listener_ = std::move(ln.value);
    // The socket is already listening at this point, so the address is known and a client can
    // connect even before the thread begins to serve.
    base_ = "http://" + listener_->Addr();
    // The thread uses the fixture's listener and router by reference, so it must be joined before
    // they are destroyed.
    thread_ = std::thread([this] {
      (void)server::StartHTTPServer(*listener_, mux_.AsHandler(), log::Logger(), server::DefaultConfig());
    });
  }
  void TearDown() override {
    // Closing comes first because it is what makes StartHTTPServer return; joining before it would
    // wait forever.
    listener_->Close();
    thread_.join();
  }
  // A transport failure is reported here, while HTTP error statuses are left for the caller to
  // judge.
  testclient::Response Do(const std::string& method, const std::string& path) {
    auto res = client_.Do(method, base_ + path);
    EXPECT_FALSE(res.err) << res.err.Text();
    return res.value;
  }

  router::Router mux_;
  std::unique_ptr<server::Listener> listener_;
  std::thread thread_;
  std::string base_;
  testclient::Client client_;
};

TEST_F(DocsServer, ServesFilesUnderThePrefix) {
  // Opens the same archive a second time, so that served bodies can be compared byte for byte with
  // their source.
  auto fs = Docs();
  struct Case {
    const char* path;
    int status;
    // Null marks a case that expects the plain 404 text instead of a file.
    const char* file;  // expected body, from the archive
    const char* type;
  };
  const Case cases[] = {
      {"/swagger-ui/", 200, "index.html", "text/html; charset=utf-8"},
      {"/swagger-ui/swagger.yaml", 200, "swagger.yaml", "application/yaml"},
      {"/swagger-ui/swagger-ui.css", 200, "swagger-ui.css", "text/css; charset=utf-8"},
      {"/swagger-ui/swagger-ui-bundle.js", 200, "swagger-ui-bundle.js", "text/javascript; charset=utf-8"},
      {"/swagger-ui/favicon-16x16.png", 200, "favicon-16x16.png", "image/png"},
      {"/swagger-ui/missing.js", 404, nullptr, "text/plain; charset=utf-8"},
      {"/swagger-ui", 404, nullptr, "text/plain; charset=utf-8"},
  };
  // "/swagger-ui/" shows that an empty rest of the path serves index.html. "/swagger-ui" lacks the
  // slash, so it does not match the mounted prefix and the router answers with its own 404, which
  // has the same text as a missing file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = Do("GET", c.path);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.Header("Content-Type"), c.type);
    if (c.file != nullptr) {
      EXPECT_EQ(res.body, *fs->Find(c.file));
    } else {
      EXPECT_EQ(res.body, "404 page not found\n");
    }
  }
  // HEAD must find the file as GET does, yet send nothing after the headers.
  auto head = Do("HEAD", "/swagger-ui/swagger.yaml");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
}

// Binary mode keeps the bytes unchanged, which matters for the PNG. A file that cannot be opened
// gives an empty string, which the callers' checks then reject.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the browser to completion; its exit status.
int RunChromium(const std::vector<std::string>& args, const std::filesystem::path& out) {
  std::string cmd = "/usr/bin/chromium";
  // Single quotes keep the shell from splitting or expanding an argument, so an argument must not
  // contain a single quote itself.
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " >'" + out.string() + "' 2>/dev/null";
  // system returns a wait status, not an exit code, so it is decoded below; a shell ended by a
  // signal gives -1.
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST_F(DocsServer, ViewerRendersInHeadlessChromium) {
  // The browser is optional: without it the test is skipped, and the other tests still cover the
  // files being served.
  if (!std::filesystem::exists("/usr/bin/chromium")) {
    GTEST_SKIP() << "/usr/bin/chromium is not installed: the viewer is not rendered";
  }
  auto dir = std::filesystem::temp_directory_path() / ("zyx-swagger-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Both runs share these options. The profile lies in the temporary directory, so no user
  // settings affect the page. The virtual time budget of 8000 milliseconds lets the viewer's
  // scripts and fetches proceed before the result is taken.
  const std::vector<std::string> common = {
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-dev-shm-usage",
      "--user-data-dir=" + (dir / "profile").string(),
      "--virtual-time-budget=8000",
      "--window-size=1280,2200"};
  const std::string url = base_ + "/swagger-ui/";

  // The DOM after the viewer ran: it fetched ./swagger.yaml and drew the
  // tags and operations.
  auto dom_args = common;
  // The browser prints the page's final DOM on standard output, which RunChromium sends to
  // dom.html.
  dom_args.push_back("--dump-dom");
  dom_args.push_back(url);
  ASSERT_EQ(RunChromium(dom_args, dir / "dom.html"), 0);
  std::string dom = ReadFile(dir / "dom.html");
  EXPECT_NE(dom.find("swagger-ui"), std::string::npos);
  // This class is absent from the fixed strings checked in index.html and belongs to elements the
  // viewer draws, so it shows the scripts ran. On failure the first 2000 characters show what was
  // loaded instead.
  EXPECT_NE(dom.find("opblock-tag"), std::string::npos) << dom.substr(0, 2000);
  // These three texts, a tag, a path and the title, come from the description, so finding them
  // shows swagger.yaml was fetched and drawn.
  EXPECT_NE(dom.find("Corvane RPC"), std::string::npos);
  EXPECT_NE(dom.find("/validatorsets/{height}"), std::string::npos);
  EXPECT_NE(dom.find("Zyx Light Client REST API"), std::string::npos);

  auto shot = dir / "swagger-ui.png";
  auto shot_args = common;
  shot_args.push_back("--screenshot=" + shot.string());
  shot_args.push_back(url);
  ASSERT_EQ(RunChromium(shot_args, dir / "shot.log"), 0);
  // A zero exit status alone does not prove that the image was written.
  ASSERT_TRUE(std::filesystem::exists(shot));
  std::string png = ReadFile(shot);
  // A PNG begins with an 8-byte signature whose bytes 1 to 3 spell "PNG"; the size check comes
  // first so that substr has those bytes to read.
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  std::printf("screenshot of /swagger-ui/: %s\n", shot.c_str());
  // Only the browser profile is deleted; the screenshot stays at the path just printed so that it
  // can be looked at.
  std::filesystem::remove_all(dir / "profile");
}

}  // namespace
}  // namespace zyx::sdk::client::lcd
