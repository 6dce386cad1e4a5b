// The child process of the REST server tests, and the harness that runs it.
#include "framework/chain-app/client/lcd/child_test.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "core/consensus/vestragraph/types/codec.h"
#include "framework/chain-app/client/lcd/rest_server.h"
#include "framework/chain-app/client/lcd/swagger.h"
#include "framework/chain-app/client/rpc/rpc.h"
#include "framework/chain-app/client/rpc/testchain/testchain.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/types/config.h"
#include "libs/cli/command.h"
#include "libs/cli/setup.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/rand/random.h"

// POSIX leaves this declaration to the program; the Child constructor walks the array to copy the
// parent's environment.
extern char** environ;

namespace zyx::sdk::client::lcd::testing {
namespace {

// Carries the child's arguments, joined by newlines. Its presence also tells DISABLED_Main that it
// runs as a child and not as an ordinary test.
constexpr char kRoleVar[] = "ZYX_LCD_CHILD_ARGS";

// Undoes the join made in Child's constructor: "status\n--indent" gives {"status", "--indent"},
// and an empty string gives no arguments. An argument must therefore hold no newline itself.
std::vector<std::string> SplitArgs(const std::string& joined) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(joined);
  while (std::getline(in, cur, '\n')) out.push_back(cur);
  return out;
}

// What the client's start-up registers that these commands need.
void ChildStartup() {
  rand::RegisterRand();
  ::zyx::crypto::ed25519::RegisterCodec();
  ::zyx::crypto::encoding::amino::RegisterCodec();
  codec::RegisterCodec();
  vestragraph::types::RegisterTypes();
  types::RegisterAddressConfig();
  RegisterSwaggerUI();
}

// Runs one command line as the real client would and returns its exit code. The codecs and the
// address configuration are registered first, because the commands built below use them.
int RunChild(const std::vector<std::string>& args) {
  ChildStartup();
  auto root = cli::NewCommand({.use = "zyxcli", .short_help = "test root"});
  root->PersistentFlags().String("chain-id", "", "Chain ID of the node");
  // The deleter does nothing: the codec belongs to codec::Cdc(), so the shared pointer must not
  // free it.
  auto cdc = std::shared_ptr<const amino::Codec>(&codec::Cdc(), [](const amino::Codec*) {});
  root->AddCommands(rpc::StatusCommand(), ServeCommand(cdc, [](RestServer& rs) -> errors::Error {
                      auto ctx = rs.CliCtx;
                      // The verifier goes into a copy of the context, so it reaches the routes
                      // registered from that copy, while rs.CliCtx stays as it was.
                      if (std::getenv("ZYX_LCD_ACCEPTING_VERIFIER") != nullptr) {
                        ctx = ctx.WithVerifier(std::make_shared<rpc::testchain::AcceptingVerifier>());
                      }
                      rpc::RegisterRPCRoutes(ctx, rs.Mux);
                      // An application route under the documentation's prefix.
                      rs.Mux.HandleFunc("/swagger-ui/app", [](router::ResponseWriter& w, router::Request&) {
                        w.WriteHeader(200);
                        (void)w.Write("application route");
                      });
                      return {};
                    }));
  root->SetArgs(args);
  int code = 0;
  const char* home = std::getenv("ZYX_LCD_CHILD_HOME");
  auto exec = cli::PrepareMainCmd(root, "VL", home != nullptr ? home : "/nonexistent-home");
  // Replaces the exit hook so that a failing command returns here with its code, leaving
  // DISABLED_Main to flush the output first. If the hook is not called, the code stays 0.
  exec.exit = [&code](int c) { code = c; };
  static_cast<void>(exec.Execute());  // the outcome is the exit code
  return code;
}

}  // namespace

// Runs only as the child (the parent names it with a filter).
TEST(RestServerChild, DISABLED_Main) {
  const char* joined = std::getenv(kRoleVar);
  if (joined == nullptr) GTEST_SKIP() << "runs only as a child process";
  int code = RunChild(SplitArgs(joined));
  // _Exit flushes no stream and runs no static destructors, so whatever is still buffered must be
  // written out here or the parent would miss it. Leaving this way also makes the command's code
  // the process's code, in place of the test framework's result.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

Child::Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  std::string joined;
  for (size_t i = 0; i < args.size(); ++i) joined += (i ? "\n" : "") + args[i];
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv(*e);
    // "VL" is the prefix RunChild hands to PrepareMainCmd. Dropping inherited ZYX_LCD_ variables
    // also stops a nested run from passing on its own role; the caller's `env` is added after this
    // loop and so is kept.
    if (kv.starts_with("VL") || kv.starts_with("ZYX_LCD_")) continue;  // no settings from outside
    envs.emplace_back(kv);
  }
  envs.push_back(std::string(kRoleVar) + "=" + joined);
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  // On Linux /proc/self/exe is this very test binary. The filter picks the one child test, and the
  // last flag is needed because a DISABLED_ name is otherwise skipped.
  proc_ = std::make_unique<testsupport::ChildProcess>(
      std::vector<std::string>{
          "/proc/self/exe", "--gtest_filter=RestServerChild.DISABLED_Main", "--gtest_also_run_disabled_tests"},
      std::move(envs));
  EXPECT_TRUE(proc_->Started());
}

Child::~Child() = default;

std::string Child::WaitForLine(const std::string& needle, std::chrono::milliseconds limit) {
  return proc_->WaitForLine(needle, limit);
}

std::string Child::WaitForServer() {
  const std::string marker = "Starting RPC HTTP server on ";
  std::string line = WaitForLine(marker);
  size_t at = line.find(marker);
  // WaitForLine gives "" on timeout or early end, which has no marker, so the caller gets "" too.
  if (at == std::string::npos) return "";
  std::string addr = line.substr(at + marker.size());
  // Cuts at the first space after the address; with no space, find gives npos and the whole rest
  // is kept.
  return addr.substr(0, addr.find(' '));
}

void Child::Signal(int sig) { proc_->Signal(sig); }

int Child::Wait() { return proc_->Wait(); }

std::string Child::Stdout() { return proc_->Stdout(); }

std::string Child::Stderr() { return proc_->Stderr(); }

}  // namespace zyx::sdk::client::lcd::testing
