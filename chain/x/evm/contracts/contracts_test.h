// Shared by the contract tests: call data built from an ABI, a codec that
// knows the records the node answers in, and a fake node.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chain/x/evm/contracts/contracts.h"
#include "chain/x/evm/contracts/internal.h"
#include "framework/chain-app/testutil/appnode/appnode.h"

namespace zyx::chain::evm::contracts::testing_support {

namespace appnode = ::zyx::sdk::testutil::appnode;

// The method's selector and its arguments in the standard encoding.
std::vector<uint8_t> CallData(const abi::ABI& abi, const std::string& method, const std::vector<abi::Value>& args);
eth::Address Addr(uint8_t fill);
std::vector<uint8_t> Word(uint64_t v);
std::shared_ptr<const amino::Codec> Codec();
std::vector<uint8_t> Bytes(const std::string& s);
// The node's answer for a sub-account holding these permissions.
std::string SubAccountJSON(const eth::Address& sub, std::vector<int32_t> perms);

class ContractsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Answers `path` with `value` (a JSON text, or raw bytes).
  void Answer(const std::string& path, const std::string& value);
  CLIContext Ctx() const;
  ModuleContract Module(uint16_t low) const;
  SubCoinContract SubCoin(uint16_t low) const;

  std::unique_ptr<appnode::AppNode> app_;
};

}  // namespace zyx::chain::evm::contracts::testing_support
