// Test support: runs this test program again as a `zyxcli`-like root with
// `status` and `rest-server` (the node routes, an application route under
// "/swagger-ui/"), reading its output as it comes.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libs/testsupport/child_process.h"

namespace zyx::sdk::client::lcd::testing {

class Child {
 public:
  // Starts the child with the arguments after the root's name; `env` is
  // added to the environment (a temporary home is set by the child itself
  // unless "ZYX_LCD_CHILD_HOME" is given).
  Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {});
  ~Child();  // kills a child still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits for a line of standard output containing `needle`; the line, or
  // "" when the output ended first or after the limit.
  std::string WaitForLine(const std::string& needle, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The address of "Starting RPC HTTP server on <addr>" ("" if none).
  std::string WaitForServer();
  // Sends the signal.
  void Signal(int sig);
  // Waits for the child; its exit code (128+n after signal n killed it).
  int Wait();
  std::string Stdout();
  std::string Stderr();

 private:
  std::unique_ptr<testsupport::ChildProcess> proc_;
};

}  // namespace zyx::sdk::client::lcd::testing
