// The application's state and the pieces its ABCI methods share (one
// package: app.cpp, txs.cpp, query.cpp, genesis.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "chain/testutil/nodeapp/commit_store.h"
#include "chain/testutil/nodeapp/nodeapp.h"
#include "chain/x/evm/keeper/keeper.h"
#include "core/abci/types/header.h"
#include "framework/chain-app/types/context.h"
#include "framework/chain-app/types/int.h"
#include "framework/chain-app/x/auth/keeper/keeper.h"
#include "libs/amino/codec.h"
#include "libs/ethereum/common.h"

namespace zyx::chain::testutil::nodeapp {

namespace st = ::zyx::sdk::store::types;
using sdk::types::Context;

// Store names.
inline constexpr const char* kAccStore = "acc";
inline constexpr const char* kStakingStore = "staking";
inline constexpr const char* kEvmStore = "evm";
inline constexpr const char* kCodeStore = "evmcode";
inline constexpr const char* kParamsStore = "params";
inline constexpr const char* kTransientEvm = "transient_evm";
inline constexpr const char* kTransientParams = "transient_params";

inline constexpr size_t kVerifiedCacheSize = 200000;

// How a transaction runs: against the check copy (signatures and sequence
// only), a block's deliver cache, or a throw-away copy for a simulation.
enum class Mode { kCheck, kDeliver, kSimulate };

struct TxOutcome {
  uint32_t code = 0;
  std::string codespace;
  std::string log;
  Bytes data;
  int64_t gas_wanted = 0;
  int64_t gas_used = 0;
  std::vector<abci::types::Event> events;
};

struct App::State {
  LogFn log;
  std::shared_ptr<amino::Codec> cdc;  // the application codec, sealed
  CommitStore store{{kAccStore, kStakingStore, kEvmStore, kCodeStore, kParamsStore}, {kTransientEvm, kTransientParams}};
  std::string chain_id;
  std::optional<sdk::types::BigInteger> eth_chain_id;  // the chain id when it is decimal
  sdk::auth::keeper::AccountKeeper ak;
  // One keeper (and so one state database) for blocks, one for checks.
  evm::keeper::Keeper deliver_evm;
  evm::keeper::Keeper check_evm;
  // The block's writes, from BeginBlock to Commit; null between blocks.
  st::CacheMultiStorePtr deliver;
  // Checks run against a cache over the last committed state, renewed at
  // every Commit.
  st::CacheMultiStorePtr check;
  abci::types::Header header;
  Bytes block_hash;
  // What of every context only the block changes (the header, its hash, the
  // chain id and the mode), by Mode: each With copies the whole context,
  // header included, so a transaction's context starts from these. Made
  // again by BlockChanged after every change of header, block_hash or
  // chain_id.
  std::array<Context, 3> block_ctx;
  uint64_t eth_tx_index = 0;  // Ethereum transactions in the current block
  // Signature checks that passed, by what fixes their outcome (for a
  // standard transaction its bytes, the signer's index and key, the chain
  // id, account number and sequence; the Ethereum hash, which covers the
  // signature, for the sender): a transaction is checked when it enters the
  // mempool, again at every recheck and when its block runs, and only the
  // first builds its sign bytes and verifies. Emptied when it grows past
  // kVerifiedCacheSize. Without remember_checks every check is made in full
  // (the tests' reference).
  bool remember_checks = true;
  std::unordered_set<std::string> verified_sigs;
  std::unordered_map<std::string, ethereum::Address> eth_senders;

  State();
  void Log(const std::string& line) const {
    if (log) log(line);
  }
  // A context over ms at the current block.
  Context Ctx(const st::MultiStorePtr& ms, Mode mode) const;
  void BlockChanged();
  evm::keeper::Keeper& Evm(Mode mode) { return mode == Mode::kDeliver ? deliver_evm : check_evm; }
  const st::CacheMultiStorePtr& DeliverStore();

  // txs.cpp
  TxOutcome RunTx(Mode mode, std::span<const uint8_t> tx, const st::MultiStorePtr& base);
  // genesis.cpp: accounts and validators from app_state (JSON).
  errors::Error LoadGenesis(const Context& ctx, std::string_view app_state,
                            const std::vector<abci::types::ValidatorUpdate>& validators);
  // query.cpp
  abci::types::ResponseQuery RunQuery(const abci::types::RequestQuery& req);
};

// The outcome of a refusal: the error's codespace, code and text.
TxOutcome Refused(const errors::Error& err);

}  // namespace zyx::chain::testutil::nodeapp
