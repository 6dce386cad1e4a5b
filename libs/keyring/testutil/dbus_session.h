// Test daemons: a private D-Bus session bus (no activatable services, so
// nothing starts behind a test's back), gnome-keyring-daemon on it, and a
// small KWallet service of our own implementing the calls the keyring uses.
// Declarations only: the bodies, and sdbus-c++ whose templates cost a unit
// several seconds, live in dbus_session.cpp. A test program gets them with
// `TEST_LIBS libs_keyring_testutil`.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zyx::keyring::testing {

// A child process that is ended (SIGTERM, then SIGKILL) when this goes.
class Daemon {
 public:
  // Starts argv with the extra environment; `input` is written to its
  // standard input, which is then closed. When `first_line` is given, waits
  // at most 10 s for the first line of its standard output.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& input,
             std::string* first_line);
  void Stop();
  ~Daemon() { Stop(); }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// Waits (at most 10 s) until `name` has an owner on the bus at `address`.
bool WaitForName(const std::string& address, const std::string& name);

// A private session bus in `dir`.
class PrivateBus {
 public:
  bool Start(const std::filesystem::path& dir);
  const std::string& Address() const { return address_; }
  void Stop() { daemon_.Stop(); }

 private:
  Daemon daemon_;
  std::string address_;
};

// kwalletd5's calls, over an in-memory wallet. Records the wallet and
// application id each call named.
class FakeKWallet {
 public:
  static constexpr const char* kInterface = "org.kde.KWallet";

  explicit FakeKWallet(const std::string& address);
  ~FakeKWallet();

  std::map<std::string, std::vector<uint8_t>> Folder(const std::string& f);
  std::vector<std::string> Opened();
  std::vector<std::string> Apps();

 private:
  struct Service;  // the bus connection and the object it serves

  std::vector<std::string> wallets_opened, apps;
  std::mutex mu_;
  std::map<std::string, std::map<std::string, std::vector<uint8_t>>> folders_;
  std::unique_ptr<Service> service_;
};

}  // namespace zyx::keyring::testing
