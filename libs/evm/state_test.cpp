// The shared GeneralStateTests, Istanbul entries: each transaction runs on
// an in-memory world through the standard transition, and the state root
// and logs hash must match.
#include <gtest/gtest.h>

#include <filesystem>

#include "libs/evm/memstate/memstate.h"
#include "libs/evm/statetest/statetest.h"
#include "libs/testsupport/source_dir.h"

namespace zyx::evm {
namespace {

TEST(GeneralStateTests, IstanbulPostStates) {
  const auto root = std::filesystem::path(testsupport::SourceDir()) / "libs/evm/testdata/GeneralStateTests";
  size_t checked = 0, failed = 0;
  for (const auto& c : statetest::IstanbulCases(root.string())) {
    memstate::MemState st;
    for (const auto& p : c.pre) {
      auto& a = st.accounts[p.address];
      a.Balance = p.balance;
      a.Nonce = p.nonce;
      a.Code = p.code;
      for (const auto& [k, v] : p.storage) a.Storage[k] = v;
      a.Committed = a.Storage;
    }
    statetest::ApplyTransaction(st, [&] { st.Finalise(true); }, c);
    ++checked;
    const Hash got = st.Root();
    if (got != c.wantRoot || st.LogsHash() != c.wantLogs) {
      ++failed;
      if (failed <= 40) ADD_FAILURE() << c.id << (got == c.wantRoot ? " (logs)" : " (root)");
    }
  }
  EXPECT_EQ(failed, 0u) << "of " << checked;
  EXPECT_EQ(checked, 3524u);
}

}  // namespace
}  // namespace zyx::evm
