// The client links no gRPC: its channels come from libzyxcli_grpc.so beside
// the program, opened by the first command that dials the node's gRPC
// service (rest-server with --grpc-node pings it at start). The loader's own
// trace (LD_DEBUG=libs) names every library it opens.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chain/cmd/zyxcli/rest_server_process_test.h"
#include "core/consensus/vestragraph/rpc/grpc/fake_broadcast_test.h"
#include "libs/testsupport/child_process.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::zyxcli {
namespace {

namespace fs = std::filesystem;
namespace grpctest = vestragraph::rpc::grpc::testing_support;

using testing_support::RestServerProcess;
using testsupport::Contains;

constexpr const char* kModule = "libzyxcli_grpc.so";
constexpr const char* kNoBroadcast = "WARNING: Ethereum transactions cannot be sent";

#ifndef __SANITIZE_THREAD__  // the system's grpc++ is not built for TSan

TEST_F(RestServerProcess, OpensTheGrpcModuleOnlyForACommandThatDialsIt) {
  testsupport::ChildProcess version({ZYXCLI_BINARY, "version"}, Env({{"LD_DEBUG", "libs"}}));
  EXPECT_EQ(version.Wait(), 0) << version.Stderr();
  const std::string trace = version.Stderr();
  EXPECT_TRUE(Contains(trace, "libstdc++.so")) << "the loader's trace is missing: " << trace;
  EXPECT_FALSE(Contains(trace, kModule)) << trace;
  EXPECT_FALSE(Contains(trace, "libgrpc")) << trace;
  EXPECT_FALSE(Contains(trace, "libabsl")) << trace;

  grpctest::FakeBroadcast broadcast;
  grpctest::BroadcastServer served(broadcast);
  auto p = Start({"--grpc-node", served.Addr()}, "", {{"LD_DEBUG", "libs"}});
  ASSERT_NE(Port(*p), 0) << p->Stdout() << p->Stderr();
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 143);
  // Opened from beside the program, and the node's service answered the
  // ping through it.
  const std::string beside = (fs::path(ZYXCLI_BINARY).parent_path() / kModule).string();
  EXPECT_TRUE(Contains(p->Stderr(), "calling init: " + beside)) << p->Stderr();
  EXPECT_FALSE(Contains(p->Stdout(), kNoBroadcast)) << p->Stdout();
}

// A copy of the program in a directory of its own, beside a module that is
// missing, not a library, or a library without the factory: the dial fails
// with the path and the reason, the gateway serves all the same (it says
// Ethereum transactions cannot be sent) and `version` runs.
TEST_F(RestServerProcess, ABrokenGrpcModuleGivesAClearError) {
  testsupport::TempDir dir;
  const fs::path program = fs::path(dir.path()) / "zyxcli";
  std::error_code ec;
  fs::create_hard_link(ZYXCLI_BINARY, program, ec);
  if (ec) fs::copy_file(ZYXCLI_BINARY, program);
  const fs::path module = fs::path(dir.path()) / kModule;
  const std::string libm = "/usr/lib/x86_64-linux-gnu/libm.so.6";

  struct Case {
    const char* name;
    const char* content;  // null: no module at all
    std::string copy_of;  // a real library without the factory
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing", nullptr, "",
       "cannot load " + module.string() + ": " + module.string() + ": cannot open shared object"},
      {"not a library", "not a library\n", "", "cannot load " + module.string() + ": " + module.string() + ": "},
      {"no factory", nullptr, libm, module.string() + " has no zyx_grpc_channels"},
  };
  grpctest::FakeBroadcast broadcast;
  grpctest::BroadcastServer served(broadcast);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(module);
    if (c.content != nullptr) std::ofstream(module) << c.content;
    if (!c.copy_of.empty()) {
      if (!fs::exists(c.copy_of)) continue;
      fs::copy_file(c.copy_of, module);
    }
    std::vector<std::string> argv = Argv({"--grpc-node", served.Addr()});
    argv[0] = program.string();
    testsupport::ChildProcess p(argv, Env({}));
    const std::string warning = p.WaitForLine(kNoBroadcast);
    EXPECT_TRUE(Contains(warning, c.error)) << warning << p.Stdout() << p.Stderr();
    EXPECT_NE(Port(p), 0) << p.Stdout() << p.Stderr();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 143);

    testsupport::ChildProcess still({program.string(), "version"}, Env({}));
    EXPECT_EQ(still.Wait(), 0) << still.Stderr();
    EXPECT_TRUE(Contains(still.Stdout(), "\ntoolchain version:\t")) << still.Stdout();
  }
  EXPECT_TRUE(broadcast.Txs().empty());
}

#endif  // __SANITIZE_THREAD__

}  // namespace
}  // namespace zyx::zyxcli
