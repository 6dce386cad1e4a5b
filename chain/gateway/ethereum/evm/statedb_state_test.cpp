// The shared GeneralStateTests' Istanbul entries (libs/evm/testdata) run
// through the chain's state database: the pre-state written to the
// application's stores (main accounts in the account keeper's store, code
// in the code store, slots in the EVM store), the library's standard
// transition over a CommitStateDB, the transaction finalised and the block
// committed, then the post-state read back from the stores into an
// in-memory world for its root, and the stored logs for their hash.
//
// The only differences allowed are the database's own limits, each with its
// exact count of cases: a new difference fails, and so does a limit that
// stops showing (update the table then). About 20 s plain (the EVM's own
// share, as in the in-memory run, is most of it); an eighth of the cases
// under the sanitizers.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "chain/gateway/ethereum/evm/genesis.h"
#include "chain/gateway/ethereum/evm/keys.h"
#include "chain/gateway/ethereum/evm/statedb.h"
#include "chain/gateway/ethereum/evm/statedb_test.h"
#include "libs/evm/memstate/memstate.h"
#include "libs/evm/statetest/statetest.h"
#include "libs/testsupport/sanitizers.h"
#include "libs/testsupport/source_dir.h"

namespace zyx::chain::gateway::ethereum::evm {
namespace {

using namespace testing_support;  // NOLINT: the fixture's helpers
namespace st = sdk::store::types;
namespace statetest = ::zyx::evm::statetest;
namespace memstate = ::zyx::evm::memstate;

// Balances the database holds: below 10^40 (larger ones read as 0, and from
// 2^255 on they cannot be stored at all).
bool HugeBalance(const Uint256& v) {
  static const Uint256 limit = [] {
    Uint256 l;
    if (!Uint256::Parse("10000000000000000000000000000000000000000", &l)) throw errors::Panic("10^40");
    return l;
  }();
  return !(v < limit);
}

// The limit a case that came out differently ran into, or "" for none.
std::string LimitOf(const statetest::Case& c, const std::string& outcome) {
  bool huge = false;
  for (const auto& p : c.pre) huge = huge || HugeBalance(p.balance);
  if (!huge) return "";
  if (outcome == "panic: NewIntFromBigInt() out of bound") return "a balance of 2^255 or more cannot be stored";
  if (outcome == "root") return "a balance of 10^40 or more reads as 0";
  return "";
}

void WritePre(StateEnv& env, const statetest::PreAccount& p) {
  auto acc = env.PutAccount(p.address, AmountToInt(p.balance), p.nonce);
  if (!p.code.empty()) {
    const auto hash = eth::Keccak256Hash(p.code);
    acc->Base->CodeHash.assign(hash.begin(), hash.end());
    env.ak.SetAccount(env.ctx, acc);
    env.Store(env.codeKey)->Set(st::ByteView(std::span<const uint8_t>(hash)), st::ByteView(p.code));
  }
  for (const auto& [k, v] : p.storage) {
    env.Store(env.storageKey)
        ->Set(st::ByteView(SlotKey(p.address, k)), st::ByteView(std::span<const uint8_t>(v.data(), v.size())));
  }
}

// The post-state as the stores hold it, through a fresh database (as the
// next block reads it).
memstate::MemState ReadBack(StateEnv& env) {
  CommitStateDB db(env.ctx, &sdk::auth::types::ModuleCdc(), env.ak, env.storageKey, env.transientKey, env.codeKey,
                   CommitStateDB::ExtraConfig{});
  memstate::MemState world;
  std::vector<eth::Address> addrs;
  env.ak.IterateAccounts(env.ctx, [&](const sdk::auth::types::AccountPtr& acc) {
    auto main = std::dynamic_pointer_cast<chain::types::MainAccount>(acc);
    if (!main) throw errors::Panic("not a main account");
    addrs.push_back(main->EthAddress());
    return false;
  });
  for (const auto& a : addrs) {
    auto main = db.GetMainAccount(a);
    auto& w = world.accounts[a];
    w.Balance = IntToAmount(main->Balance());
    w.Nonce = main->GetSequence();
    w.Code = db.GetCode(a);
    errors::Must(db.ForEachStorage(a, [&](const eth::Hash& k, const eth::Hash& v) {
      if (v != eth::Hash{}) w.Storage[k] = v;
      return true;
    }));
    w.Committed = w.Storage;
  }
  return world;
}

TEST(CommitStateDBStateTests, IstanbulPostStatesThroughTheApplicationStores) {
  const auto dir = std::filesystem::path(::zyx::testsupport::SourceDir()) / "libs/evm/testdata/GeneralStateTests";
  const auto cases = statetest::IstanbulCases(dir.string());
  ASSERT_EQ(cases.size(), 3524u);
  // clang-format off
  const std::map<std::string, size_t> allowed = {
      {"a balance of 10^40 or more reads as 0",        7},  // stCreate2/CREATE2_Bounds*
      {"a balance of 2^255 or more cannot be stored",  4},  // static_RETURN_Bounds*, HighGasLimit, OverflowGasRequire2
  };
  // clang-format on
  // Under the sanitizers every eighth case runs (the run is several times
  // slower there), and the counts of the limits are checked in the plain
  // run only.
  const bool sanitized = ::zyx::testsupport::UnderAddressSanitizer() || ::zyx::testsupport::UnderThreadSanitizer();
  const size_t stride = sanitized ? 8 : 1;
  std::map<std::string, size_t> seen;
  size_t unexplained = 0;
  eth::Hash txhash{};
  txhash.fill(0xAB);
  for (size_t i = 0; i < cases.size(); i += stride) {
    const auto& c = cases[i];
    std::string outcome;
    try {
      StateEnv env;
      for (const auto& p : c.pre) WritePre(env, p);
      auto& db = *env.db;
      db.Prepare(txhash, eth::Hash{}, 0);
      statetest::ApplyTransaction(db, [&] { db.Finalise(true); }, c);
      if (auto r = db.Commit(true); r.err) throw errors::Panic(r.err);
      auto world = ReadBack(env);
      for (auto& l : errors::Must(db.GetLogs(txhash))) world.logs.push_back(std::move(l));
      if (world.Root() != c.wantRoot) outcome = "root";
      else if (world.LogsHash() != c.wantLogs) outcome = "logs";
    } catch (const errors::Panic& p) {
      outcome = std::string("panic: ") + p.what();
    }
    if (outcome.empty()) continue;
    if (const std::string limit = LimitOf(c, outcome); !limit.empty()) {
      ++seen[limit];
      continue;
    }
    if (++unexplained <= 40) ADD_FAILURE() << c.id << ": " << outcome;
  }
  EXPECT_EQ(unexplained, 0u) << "of " << cases.size();
  if (sanitized) return;
  for (const auto& [limit, n] : allowed) EXPECT_EQ(seen[limit], n) << limit;
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::evm
