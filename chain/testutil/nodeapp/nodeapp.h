// The test chain application: what a node's ABCI connections talk to in the
// end-to-end run and the throughput benchmark. Test support only, never
// installed. It keeps its state in memory (a restarted application is at
// height 0 and the node's handshake replays the chain into it), executes
// the chain's transactions (amino length-prefixed, decoded with the
// application codec) and answers the client's queries with proofs against
// its application hash.
//
// The program, built as build/bin/zyxapp:
//
//   zyxapp --addr tcp://127.0.0.1:<port> [--log <file>]
//
// serves ABCI over the socket protocol at that loopback address (answers
// in request order on each connection; port 0 takes a free one) and prints
// "zyxapp serving ABCI on tcp://127.0.0.1:<port>" once it listens; SIGTERM
// or SIGINT stops it with exit code 0 ("zyxapp stopped"). --log appends one line per block and per refused transaction
// to the file (default: no log). A bad flag exits 2; an address it cannot listen on exits 1.
//
// Genesis (InitChain): app_state is a JSON object, absent or empty for no
// accounts:
//
//   {"accounts": [{"address": "zyx1...", "coins": "1000000000zyx"}, ...],
//    "validators": [{"operator": "zyxvaloper1...", "tokens": "100",
//                    "moniker": "node0"}, ...]}
//
// Addresses are bech32 ("zyx1...", "zyxvaloper1...") or "0x" and 40
// hexadecimal digits, as the key commands print them. Accounts become main
// accounts ("zyx/MainAccount") numbered in order from 0, holding the coins (the text form "10zyx,5abc"; "zyx" is also
// the EVM balance). Each validator becomes a bonded staking record of the operator with the tokens (default "0") as
// tokens and shares, the moniker as description, and the i-th InitChain validator's key as its consensus key when there
// is one; the chain's validator set itself comes from the genesis document, never from the application (no validator
// updates). The chain id is the request's; Ethereum transactions need a
// decimal one ("8").
//
// Transactions: a StdTx (ValidateBasic; every signer's account must exist
// and sign the sign bytes with its account number and sequence, which then
// goes up by one; a fee is paid by the first signer) carrying bank sends
// and staking delegations (the validator's record and the delegation only;
// no unbonding, no validator updates); or an Ethereum legacy transaction
// (EIP-155 under the chain id, the nonce equal to the sender's sequence,
// gas × price paid up front and refunded for what is left) run through the
// EVM keeper's state transition. A refused transaction changes nothing and
// answers a non-zero code with the framework's codespace.
//
// Queries (height 0 is the latest; the last 100 heights are kept):
//   custom/acc/account                 QueryAccountParams -> account JSON
//   custom/bank/balances               QueryBalanceParams -> Coins JSON
//   custom/staking/validator           QueryValidatorParams -> Validator JSON
//   custom/staking/validators          -> Validator list JSON
//   custom/staking/delegation          QueryBondsParams -> DelegationResponse JSON
//   custom/staking/delegatorDelegations, validatorDelegations -> lists
//   /store/<acc|staking|evm|...>/key   the key -> the value, with "iavl:v"
//                                      (or "iavl:a") and "multistore" proofs
//   /store/<name>/subspace             a prefix -> amino KVPairs
//   /app/simulate                      StdTx -> gas used (length-prefixed)
//   app/simulate                       StdTx -> SimulationResponse (bare)
//   custom/evm/balance|account|code/<addr>, storage/<addr>/<slot>,
//   hashToHeight/<block hash>, logsBloom/<height> (zero for a block
//   without logs), txLogs/<Ethereum or node hash>, txHashPair/<hash>
//   (addresses and hashes as "0x" hexadecimal of their exact length)
// Anything else: "unknown query path" with a non-zero code. A simulation
// runs on the latest state; a simulated caller needs no account and no
// signature.
//
// Checks that passed are remembered (a standard transaction's signature by
// its bytes, signer, key, chain id, account number and sequence; an
// Ethereum transaction's sender), so a recheck or the delivery of a checked
// transaction neither builds its sign bytes nor verifies it again. An App
// made with remember_checks false makes every check in full, with the same
// answers. When BeginBlock names the block's transactions, a few worker
// threads decode them and verify their signatures ahead, under the account
// number and sequence each signer is expected to have when its transaction
// runs; DeliverTx finds those checks remembered (a transaction that meets
// another sequence is checked in full).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/abci/types/application.h"

namespace zyx::chain::testutil::nodeapp {

// The registrations the application needs (codecs, errors, the chain's
// address prefixes, sealed). Idempotent; call before the first App.
void Startup();

// A line sink for the application's log (no-op when empty).
using LogFn = std::function<void(const std::string&)>;

class App final : public abci::types::Application {
 public:
  explicit App(LogFn log = {}, bool remember_checks = true);
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  abci::types::ResponseInfo Info(abci::types::RequestInfo req) override;
  abci::types::ResponseSetOption SetOption(abci::types::RequestSetOption req) override;
  abci::types::ResponseDeliverTx DeliverTx(abci::types::RequestDeliverTx req) override;
  abci::types::ResponseCheckTx CheckTx(abci::types::RequestCheckTx req) override;
  abci::types::ResponseQuery Query(abci::types::RequestQuery req) override;
  abci::types::ResponseCommit Commit() override;
  abci::types::ResponseInitChain InitChain(abci::types::RequestInitChain req) override;
  abci::types::ResponseBeginBlock BeginBlock(abci::types::RequestBeginBlock req) override;
  abci::types::ResponseEndBlock EndBlock(abci::types::RequestEndBlock req) override;

  // Signature verifications of standard transactions so far: made ahead
  // by the block's workers, and made in line by a check or a delivery.
  struct CheckCounts {
    uint64_t ahead = 0;
    uint64_t in_line = 0;
  };
  CheckCounts Counts() const;

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace zyx::chain::testutil::nodeapp
