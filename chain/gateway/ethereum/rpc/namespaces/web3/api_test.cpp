/*
 * Checks the web3 methods through a fresh Server per call, comparing whole JSON-RPC answers, and
 * checks the version text on the object directly as well.
 */
#include "chain/gateway/ethereum/rpc/namespaces/web3/api.h"

#include <gtest/gtest.h>

#include "chain/version/version.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::web3 {
namespace {

std::string Call(const std::string& method, const std::string& params) {
  Server srv;
  // The object behind the table is gone after this line, which is fine because its handlers do not
  // refer to it.
  EXPECT_FALSE(srv.RegisterName("web3", PublicWeb3API().Methods()));
  CallContext c;
  auto answer = srv.Handle(R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" + params + "}", c);
  return answer ? *answer : "<none>";
}

TEST(Web3Test, Sha3IsKeccak256) {
  EXPECT_EQ(
      Call("web3_sha3", R"(["0x"])"),
      R"({"jsonrpc":"2.0","id":1,"result":"0xc5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"})");
  // "hello world"
  EXPECT_EQ(
      Call("web3_sha3", R"(["0x68656c6c6f20776f726c64"])"),
      R"({"jsonrpc":"2.0","id":1,"result":"0x47173285a8d7341e5e972fc677286384f802f8ef42a5ec5f03bbfa254cb01fad"})");
}

TEST(Web3Test, Sha3RefusesWhatIsNoHexBytes) {
  // In turn: no 0x prefix, a digit that is not hexadecimal, a number instead of a string, and no
  // argument. All give -32602, the JSON-RPC code for invalid params.
  for (const char* params : {R"(["abcd"])", R"(["0xz1"])", R"([5])", R"([])"}) {
    const std::string answer = Call("web3_sha3", params);
    EXPECT_NE(answer.find("\"code\":-32602"), std::string::npos) << params << " " << answer;
  }
}

TEST(Web3Test, ClientVersionHasTheReleaseParts) {
  const std::string v = PublicWeb3API().ClientVersion();
  EXPECT_EQ(v, "zyx/0.0.1+" + std::string(version::GitCommit) + "/linux/" + std::string(version::TOOLCHAIN_VERSION));
  // The commit is expected in its short form of seven characters.
  EXPECT_EQ(version::GitCommit.size(), 7u);
  EXPECT_EQ(Call("web3_clientVersion", "[]"), R"({"jsonrpc":"2.0","id":1,"result":")" + v + R"("})");
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::web3
