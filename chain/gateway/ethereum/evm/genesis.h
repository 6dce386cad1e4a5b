// The EVM module's genesis records, its stored transaction logs and their
// checks, and the package values the state database starts from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "chain/gateway/ethereum/evm/params.h"
#include "libs/errors/errors.h"
#include "libs/ethereum/log.h"
#include "libs/record/record.h"

namespace zyx::chain::gateway::ethereum::evm {

namespace eth = ::zyx::ethereum;

// One storage slot: both texts "0x" and 64 hexadecimal digits.
struct State {
  std::string Key;
  std::string Value;

  // "state key hash cannot be empty" when Key reads as the zero hash.
  errors::Error Validate() const;

  ZYX_RECORD(State, "types.State", ZYX_F(Key, "key", kOmitEmpty), ZYX_F(Value, "value", kOmitEmpty));
};

State NewState(const eth::Hash& key, const eth::Hash& value);

// A storage list: genesis accounts' slots, and an account's slots as the
// keeper reports them.
struct Storage : std::vector<State> {
  using std::vector<State>::vector;

  // In order: "duplicate state key %d: %s" for a key seen before (its index
  // from 0), then each entry's own check.
  errors::Error Validate() const;
  // "%s: %s\n" (key, value) per entry.
  std::string String() const;
  Storage Copy() const { return *this; }
};

struct GenesisAccount {
  eth::Address Address{};
  Int Balance;  // unset: absent
  eth::Bytes Code;
  evm::Storage Storage;

  // {"address": checksummed, "balance": a number or null, "code": lower-case
  // hex without "0x", "storage": [...]}.
  errors::Result<std::string> MarshalJSON() const;
  // The address is read leniently and "code" up to its first bad pair
  // (every node reads a genesis alike); only JSON errors are returned.
  errors::Error UnmarshalJSON(std::string_view text);
};

struct GenesisState {
  std::vector<GenesisAccount> Accounts;
  std::vector<eth::Log> EthLogs;
  evm::Params Params;

  ZYX_RECORD(GenesisState, "types.GenesisState", ZYX_F(Accounts, "accounts"), ZYX_F(EthLogs, "ethlogs"),
             ZYX_F(Params, "params"));
};

// Accepts every genesis state.
errors::Error ValidateGenesis(const GenesisState& state);

struct TransactionLogs {
  std::string Hash;  // "0x" and 64 lower-case digits
  std::vector<eth::Log> Logs;

  // The hash, then each log and its transaction hash against Hash, text
  // for text.
  errors::Error Validate() const;

  ZYX_RECORD(TransactionLogs, "types.TransactionLogs", ZYX_F(Hash, "hash"), ZYX_F(Logs, "logs"));
};

// First failure of: no log, zero address, zero block hash, block number 0,
// zero transaction hash.
errors::Error ValidateLog(const eth::Log* log);

// Set once, never changed.
const eth::Address& Precompile3Address();  // 0x…03
const eth::Hash& EmptyCodeHash();          // Keccak-256 of no bytes
const Int& ZeroBalance();

}  // namespace zyx::chain::gateway::ethereum::evm
