/*
 * Runs real daemons as child processes and serves an in-memory wallet over D-Bus, so keyring code
 * can be tested against a bus of its own. PrivateBus::Start writes a bus configuration, has Daemon
 * launch dbus-daemon and takes the address from the first line it prints. WaitForName and
 * FakeKWallet connect to such an address, so the bus has to be up first. FakeKWallet answers calls
 * on an event loop thread while tests read its records from theirs, with mu_ guarding the shared
 * data.
 */
#include "libs/keyring/testutil/dbus_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "libs/keyring/process.h"

namespace zyx::keyring::testing {

// A false return after the fork leaves pid_ and out_ set, so Stop or the destructor still ends and
// reaps the child.
bool Daemon::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& input,
                   std::string* first_line) {
  std::string program = internal::FindProgram(argv[0]);
  if (program.empty()) return false;
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
  // Built before the fork, because the child of a threaded process may only make async-signal-safe
  // calls, which rules out allocating. The pointers refer into envs and argv_copy, so neither may
  // change before execve.
  std::vector<std::string> envs = internal::ChildEnvironment(env);
  std::vector<char*> envp, args;
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 2);
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a crashed test
    execve(program.c_str(), args.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  // The parent has to drop its copy of the write end, or read would not report end of file when
  // the child dies early.
  close(out[1]);
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  out_ = out[0];
  if (first_line) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string line;
    // Each poll gets only the time left, so output arriving in pieces cannot stretch the wait past
    // 10 s. Bytes read beyond the first newline are dropped.
    while (line.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[256];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      line.append(buf, static_cast<size_t>(n));
    }
    *first_line = line.substr(0, line.find('\n'));
  }
  return pid_ > 0;
}

// Allows about 2 s (200 polls of 10 ms) for an exit on SIGTERM before using SIGKILL. The waitpid
// calls also reap the child, and pid_ = -1 makes a second Stop return at once.
void Daemon::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (out_ >= 0) close(out_), out_ = -1;
}

bool WaitForName(const std::string& address, const std::string& name) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      // Connects afresh on each attempt, since connecting throws while the bus is not yet
      // listening; the error counts as "not yet" and is retried after 20 ms.
      auto conn = sdbus::createSessionBusConnectionWithAddress(address);
      auto bus = sdbus::createProxy(*conn, "org.freedesktop.DBus", "/org/freedesktop/DBus");
      bool owned = false;
      bus->callMethod("NameHasOwner").onInterface("org.freedesktop.DBus").withArguments(name).storeResultsTo(owned);
      if (owned) return true;
    } catch (const sdbus::Error&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool PrivateBus::Start(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the daemon reads it.
  std::ofstream(dir / "bus.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>unix:dir="
      << dir.string()
      << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
         "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  // --nofork keeps the bus in the process that daemon_ tracks, and --print-address=1 sends the
  // address to standard output. With unix:dir= the daemon picks the socket name itself, so the
  // address cannot be known beforehand.
  return daemon_.Start({"dbus-daemon", "--config-file=" + (dir / "bus.conf").string(), "--nofork", "--print-address=1"},
                       {}, "", &address_) &&
         !address_.empty();
}

struct FakeKWallet::Service {
  std::unique_ptr<sdbus::IConnection> conn;
  std::unique_ptr<sdbus::IObject> obj;
};

// The name is requested before the methods exist, but calls are dispatched only once the event
// loop starts on the last line, when registration is complete.
FakeKWallet::FakeKWallet(const std::string& address) : service_(std::make_unique<Service>()) {
  service_->conn = sdbus::createSessionBusConnectionWithAddress(address);
  service_->conn->requestName("org.kde.kwalletd5");
  service_->obj = sdbus::createObject(*service_->conn, "/modules/kwalletd5");
  service_->obj->registerMethod("isEnabled").onInterface(kInterface).implementedAs([] { return true; });
  // sdbus-c++ derives the D-Bus signature from the lambda's parameter and return types, so
  // changing an integer width here changes the method that clients see.
  service_->obj->registerMethod("open")
      .onInterface(kInterface)
      .implementedAs([this](const std::string& wallet, const int64_t&, const std::string& app) {
        std::lock_guard<std::mutex> l(mu_);
        wallets_opened.push_back(wallet);
        apps.push_back(app);
        // The one handle this wallet gives out; hasFolder and createFolder answer false for a
        // different one.
        return int32_t{42};
      });
  service_->obj->registerMethod("close")
      .onInterface(kInterface)
      .implementedAs([](const int32_t&, const bool&, const std::string&) { return int32_t{0}; });
  service_->obj->registerMethod("hasFolder")
      .onInterface(kInterface)
      .implementedAs([this](const int32_t& h, const std::string& f, const std::string&) {
        std::lock_guard<std::mutex> l(mu_);
        return h == 42 && folders_.count(f) > 0;
      });
  service_->obj->registerMethod("createFolder")
      .onInterface(kInterface)
      .implementedAs([this](const int32_t& h, const std::string& f, const std::string&) {
        std::lock_guard<std::mutex> l(mu_);
        folders_[f];
        return h == 42;
      });
  service_->obj->registerMethod("hasEntry")
      .onInterface(kInterface)
      .implementedAs([this](const int32_t&, const std::string& f, const std::string& k, const std::string&) {
        std::lock_guard<std::mutex> l(mu_);
        return folders_[f].count(k) > 0;
      });
  service_->obj->registerMethod("readEntry")
      .onInterface(kInterface)
      .implementedAs([this](const int32_t&, const std::string& f, const std::string& k, const std::string&) {
        std::lock_guard<std::mutex> l(mu_);
        return folders_[f][k];
      });
  service_->obj->registerMethod("writeEntry")
      .onInterface(kInterface)
      .implementedAs([this](const int32_t&, const std::string& f, const std::string& k, const std::vector<uint8_t>& v,
                            const std::string&) {
        std::lock_guard<std::mutex> l(mu_);
        folders_[f][k] = v;
        return int32_t{0};
      });
  service_->obj->registerMethod("removeEntry")
      .onInterface(kInterface)
      .implementedAs([this](const int32_t&, const std::string& f, const std::string& k, const std::string&) {
        std::lock_guard<std::mutex> l(mu_);
        return folders_[f].erase(k) ? int32_t{0} : int32_t{-1};
      });
  service_->obj->registerMethod("entryList")
      .onInterface(kInterface)
      .implementedAs([this](const int32_t&, const std::string& f, const std::string&) {
        std::lock_guard<std::mutex> l(mu_);
        std::vector<std::string> keys;
        for (const auto& [k, v] : folders_[f]) keys.push_back(k);
        return keys;
      });
  service_->obj->finishRegistration();
  service_->conn->enterEventLoopAsync();
}

// Stops the loop first, so that no handler is running while the object and connection are torn
// down; the object goes before the connection it was created on.
FakeKWallet::~FakeKWallet() {
  service_->conn->leaveEventLoop();
  service_->obj.reset();
  service_->conn.reset();
}

// Returns a copy made under the lock, so the caller can inspect it while handlers keep changing
// the wallet.
std::map<std::string, std::vector<uint8_t>> FakeKWallet::Folder(const std::string& f) {
  std::lock_guard<std::mutex> l(mu_);
  return folders_[f];
}

std::vector<std::string> FakeKWallet::Opened() {
  std::lock_guard<std::mutex> l(mu_);
  return wallets_opened;
}

std::vector<std::string> FakeKWallet::Apps() {
  std::lock_guard<std::mutex> l(mu_);
  return apps;
}

}  // namespace zyx::keyring::testing
