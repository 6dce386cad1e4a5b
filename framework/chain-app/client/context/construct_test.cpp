// Building a context from the registry, run in a child process (this test
// program again, with ZYX_CONTEXT_CHILD naming the flags) so that set-up
// failures can end it: the exact standard output and the exit status.
// First: the store headers it pulls in name crypto:: relative to zyx::sdk.
#include "framework/chain-app/client/context/testapp/app.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/consensus/vestragraph/lite/testchain/chain.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/rpc/grpc/client.h"
#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/crypto/keys/keyring.h"
#include "libs/cli/command.h"
#include "libs/cli/registry.h"
#include "libs/testsupport/testsupport.h"

// POSIX leaves this declaration to the program. RunChild reads it to pass the parent's environment
// on.
extern char** environ;

namespace zyx::sdk::client::context {
namespace {

namespace fs = std::filesystem;

// Printed right before the construction, so that RunChild can cut off what the test framework
// wrote to standard output earlier in the child.
const char kMarker[] = "@@context child@@\n";
// A fixed phrase makes the derived addresses the same in every run. The accounts of the fixture
// differ just by the last number of their derivation path.
const char kMnemonic[] =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// Splits on white space and knows no quoting, so a flag value passed through ZYX_CONTEXT_ARGS
// cannot contain a blank. An empty string gives no arguments.
std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// One line that the parent compares as text. Clients and the verifier appear as 1 or 0 for present
// or absent. The order and spelling of the fields must agree with Line() and with the expected
// strings in the tests.
std::string Summary(const CLIContext& c) {
  return format::Sprintf(
      "from_address=%s from_name=%s from=%s node_uri=%s client=%d guard=%d grpc=%d verifier=%d trust=%d "
      "generate_only=%d chain=%s output=%s mode=%s\n",
      c.FromAddress.String(), c.FromName, c.From, c.NodeURI, c.Client ? 1 : 0, c.GuardClient ? 1 : 0,
      c.GrpcClient ? 1 : 0, c.Verifier ? 1 : 0, c.TrustNode ? 1 : 0, c.GenerateOnly ? 1 : 0, c.ChainID, c.OutputFormat,
      c.BroadcastMode);
}

// The child: flags of a query ("q") or transaction ("tx") command parsed
// from ZYX_CONTEXT_ARGS, the home and chain id set as the root would, then
// the construction.
TEST(ContextChild, Run) {
  const char* kind = std::getenv("ZYX_CONTEXT_CHILD");
  // In an ordinary run of the test program the variable is absent and this test does nothing;
  // without the check it would construct a context in the parent's own process.
  if (kind == nullptr) GTEST_SKIP() << "runs only as a child process";
  auto base = cli::NewCommand({.use = "cmd"});
  // The wrappers add the flags of a transaction or a query command. A kind other than "tx" is
  // treated as a query.
  auto cmd = std::string(kind) == "tx" ? flags::PostCommands({base})[0] : flags::GetCommands({base})[0];
  const char* args = std::getenv("ZYX_CONTEXT_ARGS");
  auto parsed = cmd->Flags().Parse(Split(args ? args : ""));
  ASSERT_FALSE(parsed.err) << parsed.err;
  // The construction reads its settings from the registry and never sees the command, so the
  // parsed flags have to be bound first.
  ASSERT_FALSE(cli::Config().BindFlags(cmd->Flags()));
  cli::Config().Set("home", std::getenv("ZYX_CONTEXT_HOME"));
  // Left unset when the parent gave none, which is how the tests get a context without a chain id.
  if (const char* chain = std::getenv("ZYX_CONTEXT_CHAIN")) cli::Config().Set("chain-id", chain);
  cli::Config().Set("output", "json");
  std::fflush(nullptr);
  std::fputs(kMarker, stdout);
  // Flushed before the construction, since a set-up failure there ends the process and the parent
  // needs the marker to find the message.
  std::fflush(stdout);

  // An empty input, so a passphrase prompt would meet the end of the input instead of waiting for
  // someone to type.
  std::istringstream typed;
  const char* from_arg = std::getenv("ZYX_CONTEXT_FROM");
  CLIContext ctx = NewCLIContextWithInputAndFrom(
      std::make_shared<input::Reader>(typed), from_arg ? from_arg : cli::Config().GetString(flags::kFlagFrom));
  std::fputs(Summary(ctx).c_str(), stdout);
  // Flushed by hand because _exit skips the flushing of stdio buffers. Leaving that way also keeps
  // the test framework from printing its own result lines after the summary, which would spoil the
  // exact comparison.
  std::fflush(stdout);
  ::_exit(0);
}

struct ChildResult {
  // Standard output after the marker, or everything with "(no marker) " in front when the child
  // never got that far.
  std::string out;
  std::string err;  // standard error
  // Stays -1 when the child could not be started, and is -1 as well when a signal ended it.
  int status = -1;
};

// `from_arg`: the from handed to the construction in place of the
// registry's (absent: the registry's).
ChildResult RunChild(const std::string& kind, const std::string& args, const std::string& home,
                     const std::string& chain = "", const char* from_arg = nullptr) {
  std::vector<std::string> env_text = {
      "ZYX_CONTEXT_CHILD=" + kind, "ZYX_CONTEXT_ARGS=" + args, "ZYX_CONTEXT_HOME=" + home};
  if (!chain.empty()) env_text.push_back("ZYX_CONTEXT_CHAIN=" + chain);
  if (from_arg != nullptr) env_text.push_back(std::string("ZYX_CONTEXT_FROM=") + from_arg);
  for (char** e = environ; *e != nullptr; ++e) {
    // Inherited ZYX_CONTEXT_ entries are dropped so that the child sees no more than the values
    // set above; an absent chain or from must really be absent there.
    if (std::string(*e).rfind("ZYX_CONTEXT_", 0) != 0 && std::string(*e).rfind("VL", 0) != 0) env_text.push_back(*e);
  }
  std::vector<char*> envp;
  // These pointers refer into the strings of env_text, so nothing may be added to that vector from
  // here on.
  for (auto& e : env_text) envp.push_back(e.data());
  // posix_spawn finds the end of the environment by this null pointer, as it does for argv.
  envp.push_back(nullptr);
  // The Linux link to the running program, so the child is this same test binary whatever its path
  // or the working directory.
  std::string exe = "/proc/self/exe";
  // Limits the child to the one test that does the construction; otherwise it would run the whole
  // program again, including the tests that start children.
  std::string filter = "--gtest_filter=ContextChild.Run";
  std::vector<char*> argv = {exe.data(), filter.data(), nullptr};

  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's standard output becomes the pipe's write end, and its copy of the read end is
  // closed next.
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  const std::string err_path = home + "/child-stderr";
  // Standard error goes to a file, which keeps it apart from the compared output and leaves a
  // single pipe to drain. O_TRUNC removes the text of an earlier child that used the same home.
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  ChildResult res;
  // posix_spawn returns the error number itself. Nothing was started, so there is nothing to wait
  // for and the result keeps its status of -1.
  if (rc != 0) {
    ::close(fds[0]);
    return res;
  }
  std::string all;
  char buf[4096];
  // Reads until the end of the stream, which comes because the parent closed its own write end
  // above; with that still open, read would block after the child had gone. Draining before
  // waitpid also matters: a child with more output than the pipe holds could not finish otherwise.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      // An interrupted read is no failure and is tried again; other errors end the loop with what
      // was read so far.
      if (errno == EINTR) continue;
      break;
    }
    all.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  res.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const size_t at = all.find(kMarker);
  // sizeof counts the marker's terminating null, hence the minus one.
  res.out = at == std::string::npos ? "(no marker) " + all : all.substr(at + sizeof kMarker - 1);
  std::ifstream err_in(err_path);
  res.err.assign(std::istreambuf_iterator<char>(err_in), std::istreambuf_iterator<char>());
  return res;
}

// Gives each test a fresh home with four keys in the "test" keyring, all from one mnemonic with
// path indexes 0 to 3. The children open the same home through RunChild.
class ConstructTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.path();
    // Keys in the test keyring: alice, bob, and a key whose name is bob's
    // address but whose address is another.
    std::istringstream none;
    input::Reader in(none);
    auto kb = errors::Must(crypto::keys::NewKeyring("zyx", "test", home_, in));
    alice_ = errors::Must(kb->CreateAccount("alice", kMnemonic, "", "", "44'/118'/0'/0/0", "secp256k1"))->GetAddress();
    bob_ = errors::Must(kb->CreateAccount("bob", kMnemonic, "", "", "44'/118'/0'/0/1", "secp256k1"))->GetAddress();
    other_ =
        errors::Must(kb->CreateAccount(bob_.String(), kMnemonic, "", "", "44'/118'/0'/0/2", "secp256k1"))->GetAddress();
    // A name that reads as (short) hexadecimal.
    cafe_ = errors::Must(kb->CreateAccount("cafe", kMnemonic, "", "", "44'/118'/0'/0/3", "secp256k1"))->GetAddress();
    // Closed before a child process opens the keyring of this home.
    kb->CloseDB();
  }
  // Builds the sender part of Summary()'s line; `rest` starts at node_uri.
  std::string Line(const std::string& from_address, const std::string& from_name, const std::string& from,
                   const std::string& rest) {
    return "from_address=" + from_address + " from_name=" + from_name + " from=" + from + " " + rest + "\n";
  }

  vestragraph::lite::testing::TempDir dir_;
  std::string home_;
  types::AccAddress alice_, bob_, other_, cafe_;
};

// Compares the child's whole output for the ways a sender can be given: a name, an address in
// either notation, or nothing, with and without generate-only.
TEST_F(ConstructTest, SenderResolution) {
  // The parser's own message, so the expected output follows its wording instead of repeating it
  // here.
  const std::string bad_parse = types::AccAddressFromStr("alice").err.Text();
  struct Case {
    std::string name, kind, args;
    int status;
    std::string out;
  };
  // What a transaction command gets with no node flags: the default address and three clients. No
  // verifier is made, because trust is on in these cases.
  const std::string node = "node_uri=tcp://localhost:26657 client=1 guard=1 grpc=1 verifier=0";
  const std::vector<Case> cases = {
      {"generate-only with a name", "tx", "--generate-only --from alice", 1,
       "failed to get from fields: must provide a valid Bech32 address for generate-only: " + bad_parse + "\n"},
      {"generate-only with an address", "tx",
       "--generate-only --from " + alice_.String() + " --node tcp://10.0.0.1:26657 --grpc-node tcp://127.0.0.1:1", 0,
       Line(alice_.String(), "", alice_.String(),
            "node_uri= client=0 guard=0 grpc=1 verifier=0 trust=1 generate_only=1 chain= output=json mode=sync")},
      // The file backend would ask for a passphrase on the empty input.
      {"an empty from opens no keyring", "tx", "--keyring-backend file", 0,
       Line("", "", "", node + " trust=1 generate_only=0 chain= output=json mode=sync")},
      {"by name", "tx", "--from alice --keyring-backend test", 0,
       Line(alice_.String(), "alice", "alice", node + " trust=1 generate_only=0 chain= output=json mode=sync")},
      {"by address, before a key of that name", "tx", "--from " + bob_.String() + " --keyring-backend test", 0,
       Line(bob_.String(), "bob", bob_.String(), node + " trust=1 generate_only=0 chain= output=json mode=sync")},
      {"a hexadecimal address", "tx", "--from " + encoding::HexEncode(alice_.Bytes()) + " --keyring-backend test", 0,
       Line(alice_.String(), "alice", encoding::HexEncode(alice_.Bytes()),
            node + " trust=1 generate_only=0 chain= output=json mode=sync")},
      // Only a whole 20-byte address is one; "cafe" is a name.
      {"a name that looks like hex", "tx", "--from cafe --keyring-backend test", 0,
       Line(cafe_.String(), "cafe", "cafe", node + " trust=1 generate_only=0 chain= output=json mode=sync")},
  };
  for (const auto& c : cases) {
    auto got = RunChild(c.kind, c.args, home_);
    EXPECT_EQ(got.out, c.out) << c.name;
    EXPECT_EQ(got.status, c.status) << c.name;
  }
  // The from argument resolves the sender; From stays the registry's.
  auto by_argument = RunChild("tx", "--keyring-backend test", home_, "", "alice");
  // The address and name were found from the argument "alice", while the printed from is empty
  // because no --from flag was given.
  EXPECT_EQ(by_argument.out,
            Line(alice_.String(), "alice", "", node + " trust=1 generate_only=0 chain= output=json mode=sync"));
  EXPECT_EQ(by_argument.status, 0);
  // The key's own name is not what an address finds.
  EXPECT_NE(other_.String(), bob_.String());
  // Checks that none of the runs above, the one with the file backend included, left such an entry
  // in the home.
  EXPECT_FALSE(fs::exists(home_ + "/keyring-zyx"));
}

TEST_F(ConstructTest, UnknownKeyAndBadNodes) {
  auto unknown = RunChild("tx", "--from carol --keyring-backend test", home_);
  EXPECT_EQ(unknown.status, 1);
  // Just the start is compared, as the rest is the keyring's own message.
  EXPECT_EQ(unknown.out.rfind("failed to get from fields: ", 0), 0u) << unknown.out;
  EXPECT_EQ(unknown.out.back(), '\n');
  const std::string said = "ERROR: the key \"carol\" given by --from cannot be used: ";
  EXPECT_EQ(unknown.err.substr(0, said.size()), said) << unknown.err;
  EXPECT_NE(unknown.err.find("(\"keys list\" shows the keys of this home and keyring backend)\n"), std::string::npos)
      << unknown.err;

  const std::string bad = "127.0.0.1:26657";  // no scheme: not a URL
  // Made in the parent to learn the exact error text. The assertion makes sure that the address
  // really is refused; otherwise the runs below would prove nothing.
  auto made = vestragraph::rpc::client::NewHTTP(bad, "/websocket");
  ASSERT_TRUE(made.err) << "the node client accepts " << bad;
  auto node = RunChild("q", "--node " + bad, home_);
  EXPECT_EQ(node.out, "failted to get client: " + made.err.Text() + "\n");
  EXPECT_EQ(node.status, 1);
  // --node keeps its valid default here, so the first client is built and the failure comes from
  // the guard client.
  auto guard = RunChild("q", "--guard-node " + bad, home_);
  EXPECT_EQ(guard.out, "failted to get guard noe client: " + made.err.Text() + "\n");
  EXPECT_EQ(guard.status, 1);
}

TEST_F(ConstructTest, TrustNodeExplicitOrDefault) {
  // No chain id: by default no verifier and no message; given explicitly
  // (false) the failure ends the process.
  auto by_default = RunChild("q", "", home_);
  EXPECT_EQ(by_default.status, 0) << by_default.out;
  EXPECT_NE(by_default.out.find("verifier=0 trust=0"), std::string::npos) << by_default.out;
  // The value equals what the default run above printed as trust=0. Giving the flag explicitly is
  // the whole difference, and it turns a tolerated failure into exit status 1.
  auto explicit_false = RunChild("q", "--trust-node=false", home_);
  EXPECT_EQ(explicit_false.out, "failed to create verifier: must provide a valid chain ID to create verifier\n");
  EXPECT_EQ(explicit_false.status, 1);
  auto trusted = RunChild("q", "--trust-node", home_);
  EXPECT_EQ(trusted.status, 0);
  // Trusting the node means no verifier is wanted, so the missing chain id does no harm.
  EXPECT_NE(trusted.out.find("verifier=0 trust=1"), std::string::npos) << trusted.out;

  // An unreachable node: the verifier cannot seed its store.
  auto down_default = RunChild("q", "--node tcp://127.0.0.1:1", home_, "ctx-chain");
  EXPECT_EQ(down_default.status, 0) << down_default.out;
  EXPECT_NE(down_default.out.find("verifier=0"), std::string::npos) << down_default.out;
  auto down_explicit = RunChild("q", "--node tcp://127.0.0.1:1 --trust-node=false", home_, "ctx-chain");
  EXPECT_EQ(down_explicit.status, 1);
  EXPECT_EQ(down_explicit.out.rfind("failed to create verifier: ", 0), 0u) << down_explicit.out;
}

TEST_F(ConstructTest, VerifierFromARealNode) {
  testapp::App app(3);
  testapp::Node node(app);
  // The chain id has to be the node's own, as the verifier is made for that chain.
  auto got = RunChild("q", "--node " + node.Remote(), home_, testapp::kChainID);
  EXPECT_EQ(got.status, 0) << got.out;
  EXPECT_NE(got.out.find("verifier=1 trust=0"), std::string::npos) << got.out;
  // The verifier's store lies under the home, in a directory named after the chain id.
  EXPECT_TRUE(fs::exists(fs::path(home_) / testapp::kChainID / ".lite_verifier"));
}

TEST(ContextCopies, WithChangesOnlyItsField) {
  CLIContext base;
  base.From = "alice";
  base.FromName = "alice";
  // The With methods return a changed copy, so both the other fields of the copy and the original
  // must stay as they were.
  auto changed = base.WithFrom("bob");
  EXPECT_EQ(changed.From, "bob");
  EXPECT_EQ(changed.FromName, "alice");
  EXPECT_EQ(base.From, "alice");
  // Succeeds although no node is started for this test: building a client checks the address but
  // needs no answer.
  auto client = errors::Must(vestragraph::rpc::client::NewHTTP("tcp://127.0.0.1:2", "/websocket"));
  // The order matters. WithNodeURI installs a client of its own, so calling it after WithClient
  // would replace the one given here.
  auto with_client = base.WithNodeURI("tcp://127.0.0.1:3").WithClient(client);
  EXPECT_EQ(with_client.NodeURI, "tcp://127.0.0.1:3");
  EXPECT_EQ(with_client.Client, client);
  EXPECT_FALSE(base.Client);
  // WithNodeURI returns a context and has no place for an error, so a malformed address is thrown.
  EXPECT_THROW(base.WithNodeURI("127.0.0.1:26657"), errors::Panic);
  EXPECT_EQ(base.GetGuardNode().err.Text(), "no guard RPC client defined");
  EXPECT_TRUE(base.GetGRPCNode().err.HasStack());
}

}  // namespace
}  // namespace zyx::sdk::client::context
