// The gateway's end-to-end tests run ethers scripts under Node.js; the test
// target defines ZYX_ETHERS_DIR and ZYX_NODE (scripts/install-deps installs
// both).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace zyx::chain::gateway::ethereum::rpc::testing_support {

// The command's standard output; "exit failure: " before it when the
// command failed.
inline std::string RunCapture(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (::pclose(p) != 0) out = "exit failure: " + out;
  return out;
}

inline bool EthersMissing() {
  const std::string node = ZYX_NODE;
  return node.empty() || node.find("NOTFOUND") != std::string::npos ||
         !std::filesystem::exists(std::string(ZYX_ETHERS_DIR) + "/node_modules/ethers/package.json");
}

// Runs the script with the arguments (already quoted where needed); both
// output streams.
inline std::string RunEthersScript(const std::string& script, const std::string& args) {
  return RunCapture(
      "ZYX_ETHERS_DIR='" + std::string(ZYX_ETHERS_DIR) + "' '" + ZYX_NODE + "' '" + script + "' " + args + " 2>&1");
}

}  // namespace zyx::chain::gateway::ethereum::rpc::testing_support
