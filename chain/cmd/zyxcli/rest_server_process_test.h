// The fixture of the `zyxcli rest-server` process tests: the built program
// as a child process on loopback ports of the system's choice, in a
// temporary home, against a fake node that answers "status".
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chain/gateway/ethereum/rpc/types/gateway_test.h"
#include "framework/chain-app/client/router/serve_test.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "libs/testsupport/child_process.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::zyxcli::testing_support {

namespace appnode = sdk::testutil::appnode;
namespace rt = sdk::client::router::testing;
namespace gwtest = chain::gateway::ethereum::rpc::testing_support;

inline const std::vector<std::pair<std::string, std::string>> kJSON = {{"Content-Type", "application/json"}};

class RestServerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = appnode::AppNode::Start();
    app_->Node().Answer("status", gwtest::StatusAnswer("8", 20));
  }

  std::unique_ptr<testsupport::ChildProcess> Start(std::vector<std::string> args, const std::string& in = "",
                                                   const std::map<std::string, std::string>& env = {}) {
    return std::make_unique<testsupport::ChildProcess>(Argv(std::move(args)), Env(env), in);
  }
  // `rest-server` on loopback ports of the system's choice, then `args`.
  std::vector<std::string> Argv(std::vector<std::string> args) const {
    std::vector<std::string> argv = {
        ZYXCLI_BINARY, "rest-server",       "--laddr", "tcp://127.0.0.1:0", "--node", app_->Remote(), "--trust-node",
        "--wsaddr",    "tcp://127.0.0.1:0", "--home",  home_.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  // The temporary home's environment, `env` added or replacing.
  std::vector<std::string> Env(const std::map<std::string, std::string>& env) const {
    std::map<std::string, std::string> vars = {
        {"HOME", home_.path()}, {"PATH", "/usr/bin:/bin"}, {"VL_KEYRING_BACKEND", "test"}};
    for (const auto& [k, v] : env) vars[k] = v;
    std::vector<std::string> envs;
    for (const auto& [k, v] : vars) envs.push_back(k + "=" + v);
    return envs;
  }
  // The port of the REST listener once the child serves; 0 if it never does.
  // The websocket server logs the same listening line (with its own
  // "api=websocket-server" pair), whichever comes first.
  static int Port(testsupport::ChildProcess& p) { return ListenPort(p, "websocket-server"); }
  // The websocket server's port: its line is the one without the REST
  // server's module pair.
  static int WebsocketPort(testsupport::ChildProcess& p) { return ListenPort(p, "module=rest-server"); }
  static int ListenPort(testsupport::ChildProcess& p, const std::string& unless) {
    const std::string marker = "Starting RPC HTTP server on ";
    const std::string line = p.WaitForLine(marker, std::chrono::seconds(30), unless);
    const size_t at = line.find(marker);
    if (at == std::string::npos) return 0;
    std::string addr = line.substr(at + marker.size());
    addr = addr.substr(0, addr.find(' '));
    return std::stoi(addr.substr(addr.rfind(':') + 1));
  }
  static rt::Answer Call(int port, const std::string& body) { return rt::Do(port, "POST", "/", kJSON, body); }

  testsupport::TempDir home_;
  std::unique_ptr<appnode::AppNode> app_;
};

}  // namespace zyx::zyxcli::testing_support
