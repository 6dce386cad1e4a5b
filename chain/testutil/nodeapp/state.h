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
#include "chain/testutil/nodeapp/workers.h"
#include "chain/x/evm/keeper/keeper.h"
#include "core/abci/types/header.h"
#include "framework/chain-app/types/context.h"
#include "framework/chain-app/types/int.h"
#include "framework/chain-app/x/auth/keeper/keeper.h"
#include "libs/amino/codec.h"
#include "libs/crypto/crypto.h"
#include "libs/crypto/sha256/sha256.h"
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
// The threads that check a block's signatures ahead of its execution.
inline constexpr size_t kAheadWorkers = 3;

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

// A transaction of the block BeginBlock announced, with what the workers
// made of it ahead of its DeliverTx: its decoded form and the signature
// checks of a standard transaction under the account number, sequence and
// key each signer is expected to have when it runs (the accounts' state at
// the block's start, each earlier transaction of the block taken to pass).
// A check that passed is remembered as CheckTx would remember it; one made
// under another sequence than the one the transaction meets is simply not
// found then, and the check is made in full.
struct AheadTx {
  Bytes raw;
  std::shared_ptr<sdk::types::Tx> decoded;  // null when it does not decode
  ::zyx::crypto::sha256::Digest digest{};
  struct Check {
    size_t signer = 0;
    ::zyx::crypto::PubKeyPtr pub;
    uint64_t number = 0;
    uint64_t sequence = 0;
    bool passed = false;
    std::string key;  // its VerifiedKey
  };
  std::vector<Check> checks;
};

// What fixes a passed signature check of a standard transaction: the
// digest of its bytes, the signer's index and key bytes, the chain id, the
// account number and sequence.
std::string VerifiedKey(std::span<const uint8_t> tx_digest, size_t signer, const std::vector<uint8_t>& pub,
                        const std::string& chain_id, uint64_t number, uint64_t sequence);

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
  CheckCounts counts;

  // The block's transactions as BeginBlock announced them, checked ahead
  // by the workers; ahead_next is the one the next DeliverTx should bring.
  // A DeliverTx bringing another drops them for the rest of the block.
  std::vector<AheadTx> ahead;
  size_t ahead_next = 0;
  std::string ahead_chain_id;  // what the workers read of the chain id

  State();
  void Log(const std::string& line) const {
    if (log) log(line);
  }
  // A context over ms at the current block.
  Context Ctx(const st::MultiStorePtr& ms, Mode mode) const;
  void BlockChanged();
  evm::keeper::Keeper& Evm(Mode mode) { return mode == Mode::kDeliver ? deliver_evm : check_evm; }
  const st::CacheMultiStorePtr& DeliverStore();

  // Remembers a passed check (emptying the memo when it is full).
  void RememberVerified(std::string key);

  // txs.cpp. decoded, when given, is tx decoded.
  TxOutcome RunTx(Mode mode, std::span<const uint8_t> tx, const st::MultiStorePtr& base,
                  std::shared_ptr<sdk::types::Tx> decoded = nullptr);
  // ahead.cpp: starts the checks of the block's transactions (BeginBlock,
  // remember_checks on); the decoded form and passed checks of tx when it
  // is the next one announced (DeliverTx); drops what is left.
  void CheckAhead(std::vector<Bytes> txs);
  std::shared_ptr<sdk::types::Tx> TakeAhead(std::span<const uint8_t> tx);
  void DropAhead();
  // genesis.cpp: accounts and validators from app_state (JSON).
  errors::Error LoadGenesis(const Context& ctx, std::string_view app_state,
                            const std::vector<abci::types::ValidatorUpdate>& validators);
  // query.cpp
  abci::types::ResponseQuery RunQuery(const abci::types::RequestQuery& req);

  // Last, so that it stops before anything its threads read goes.
  Workers workers{kAheadWorkers};
};

// The outcome of a refusal: the error's codespace, code and text.
TxOutcome Refused(const errors::Error& err);

}  // namespace zyx::chain::testutil::nodeapp
