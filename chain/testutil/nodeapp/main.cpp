// zyxapp: the test chain application as a program (see nodeapp.h for the
// command line). Test support only; never installed.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "chain/testutil/nodeapp/nodeapp.h"
#include "core/abci/testserver/server.h"

namespace {

constexpr const char* kUsage = "usage: zyxapp --addr tcp://127.0.0.1:<port> [--log <file>]\n";

// The exit code 2 stands for a wrong command line; failures to open the log or to start the server
// return 1.
int Usage(const char* why) {
  std::cerr << "zyxapp: " << why << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string addr;
  std::string log_path;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // Takes the next argument as the value and moves i onto it, so that the loop skips it: with
    // "--addr X" at 1 and 2, the loop goes on at 3.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      std::cout << "zyxapp: the test chain application, serving ABCI at a loopback address\n" << kUsage;
      return 0;
    }
    if (a == "--addr") {
      if (!value(addr)) return Usage("--addr needs a value");
    } else if (a.rfind("--addr=", 0) == 0) {
      // 7 is the length of "--addr="; an empty rest is caught by the check after the loop.
      addr = std::string(a.substr(7));
    } else if (a == "--log") {
      if (!value(log_path)) return Usage("--log needs a value");
    } else if (a.rfind("--log=", 0) == 0) {
      log_path = std::string(a.substr(6));
    } else {
      return Usage(("unknown argument " + std::string(a)).c_str());
    }
  }
  if (addr.empty()) return Usage("--addr is required");

  // The signals are taken by sigwait below; every thread started from here
  // on inherits the mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // Blocked so that a write to a closed connection fails with an error and does not end the
  // process.
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  std::shared_ptr<std::ofstream> log_file;
  auto log_mu = std::make_shared<std::mutex>();
  if (!log_path.empty()) {
    log_file = std::make_shared<std::ofstream>(log_path, std::ios::app);
    if (!*log_file) {
      std::cerr << "zyxapp: cannot open the log file " << log_path << "\n";
      return 1;
    }
  }
  zyx::chain::testutil::nodeapp::Startup();
  zyx::chain::testutil::nodeapp::LogFn log;
  if (log_file) {
    // The callback owns the file and the mutex together with main, and the lock keeps lines from
    // several threads whole.
    log = [log_file, log_mu](const std::string& line) {
      std::lock_guard<std::mutex> lk(*log_mu);
      *log_file << line << '\n';
      log_file->flush();
    };
  }
  auto app = std::make_shared<zyx::chain::testutil::nodeapp::App>(log);
  zyx::abci::testserver::Server server(app);
  if (auto err = server.Start(addr)) {
    std::cerr << "zyxapp: " << err.Text() << "\n";
    return 1;
  }
  // endl flushes, so a program that reads this line through a pipe gets the address at once.
  std::cout << "zyxapp serving ABCI on " << server.Addr() << std::endl;

  for (;;) {
    int sig = 0;
    // SIGPIPE is in the set too and just starts another round.
    if (sigwait(&set, &sig) != 0) continue;
    if (sig == SIGTERM || sig == SIGINT) break;
  }
  server.Stop();
  std::cout << "zyxapp stopped" << std::endl;
  return 0;
}
