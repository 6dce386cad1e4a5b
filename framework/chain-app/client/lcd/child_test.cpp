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

extern char** environ;

namespace zyx::sdk::client::lcd::testing {
namespace {

constexpr char kRoleVar[] = "ZYX_LCD_CHILD_ARGS";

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

int RunChild(const std::vector<std::string>& args) {
  ChildStartup();
  auto root = cli::NewCommand({.use = "zyxcli", .short_help = "test root"});
  root->PersistentFlags().String("chain-id", "", "Chain ID of the node");
  auto cdc = std::shared_ptr<const amino::Codec>(&codec::Cdc(), [](const amino::Codec*) {});
  root->AddCommands(rpc::StatusCommand(), ServeCommand(cdc, [](RestServer& rs) -> errors::Error {
                      auto ctx = rs.CliCtx;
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
    if (kv.starts_with("VL") || kv.starts_with("ZYX_LCD_")) continue;  // no settings from outside
    envs.emplace_back(kv);
  }
  envs.push_back(std::string(kRoleVar) + "=" + joined);
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string self = "/proc/self/exe", filter = "--gtest_filter=RestServerChild.DISABLED_Main",
              disabled = "--gtest_also_run_disabled_tests";
  std::vector<char*> argv = {self.data(), filter.data(), disabled.data(), nullptr};

  int out[2], err[2];
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  int rc = posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  EXPECT_EQ(rc, 0);
  out_thread_ = std::thread([this, fd = out[0]] { Reader(fd, &out_); });
  err_thread_ = std::thread([this, fd = err[0]] { Reader(fd, &err_); });
}

Child::~Child() {
  if (pid_ > 0 && exit_code_ < 0) {
    kill(pid_, SIGKILL);
    Wait();
  }
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
}

void Child::Reader(int fd, std::string* out) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mu_);
    out->append(buf, static_cast<size_t>(n));
    cv_.notify_all();
  }
  close(fd);
  std::lock_guard lock(mu_);
  --open_streams_;
  cv_.notify_all();
}

std::string Child::WaitForLine(const std::string& needle, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  std::string found;
  cv_.wait_for(lock, limit, [&] {
    size_t at = out_.find(needle);
    if (at != std::string::npos) {
      size_t start = out_.rfind('\n', at);
      start = start == std::string::npos ? 0 : start + 1;
      size_t end = out_.find('\n', at);
      if (end == std::string::npos) return false;  // the line is not complete yet
      found = out_.substr(start, end - start);
      return true;
    }
    return open_streams_ == 0;
  });
  return found;
}

std::string Child::WaitForServer() {
  const std::string marker = "Starting RPC HTTP server on ";
  std::string line = WaitForLine(marker);
  size_t at = line.find(marker);
  if (at == std::string::npos) return "";
  std::string addr = line.substr(at + marker.size());
  return addr.substr(0, addr.find(' '));
}

void Child::Signal(int sig) { kill(pid_, sig); }

int Child::Wait() {
  if (exit_code_ >= 0) return exit_code_;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
  return exit_code_;
}

std::string Child::Stdout() {
  std::lock_guard lock(mu_);
  return out_;
}

std::string Child::Stderr() {
  std::lock_guard lock(mu_);
  return err_;
}

}  // namespace zyx::sdk::client::lcd::testing
