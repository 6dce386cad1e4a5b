// The records the node answers the EVM module's queries in (the codec's
// JSON form: 64-bit integers quoted, bytes in base64), with their texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chain/types/perm.h"
#include "libs/ethereum/common.h"
#include "libs/ethereum/log.h"
#include "libs/record/record.h"

namespace zyx::chain::gateway::ethereum::evm {

struct QueryResBalance {
  std::string Balance;
  std::string String() const { return Balance; }
  ZYX_RECORD(QueryResBalance, "types.QueryResBalance", F(&QueryResBalance::Balance, "Balance", "balance"));
};

struct QueryResAccount {
  std::string Balance;
  std::vector<uint8_t> CodeHash;
  uint64_t Nonce = 0;
  ZYX_RECORD(QueryResAccount, "types.QueryResAccount", F(&QueryResAccount::Balance, "Balance", "balance"),
             F(&QueryResAccount::CodeHash, "CodeHash", "codeHash"), F(&QueryResAccount::Nonce, "Nonce", "nonce"));
};

struct QueryResBlockNumber {
  int64_t Number = 0;
  ZYX_RECORD(QueryResBlockNumber, "types.QueryResBlockNumber",
             F(&QueryResBlockNumber::Number, "Number", "blockNumber"));
};

struct QueryResStorage {
  std::vector<uint8_t> Value;
  std::string String() const { return std::string(Value.begin(), Value.end()); }
  ZYX_RECORD(QueryResStorage, "types.QueryResStorage", F(&QueryResStorage::Value, "Value", "value"));
};

struct QueryResCode {
  std::vector<uint8_t> Code;
  std::string String() const { return std::string(Code.begin(), Code.end()); }
  ZYX_RECORD(QueryResCode, "types.QueryResCode", F(&QueryResCode::Code, "Code", "Code"));
};

struct QueryETHLogs {
  std::vector<::zyx::ethereum::Log> Logs;
  ZYX_RECORD(QueryETHLogs, "types.QueryETHLogs", F(&QueryETHLogs::Logs, "Logs", "logs"));
};

struct QueryBloomFilter {
  ::zyx::ethereum::Bloom Bloom{};
  std::string String() const { return std::string(Bloom.begin(), Bloom.end()); }
  ZYX_RECORD(QueryBloomFilter, "types.QueryBloomFilter", F(&QueryBloomFilter::Bloom, "Bloom", "bloom"));
};

// The sub-addresses of a main account: the record is the list itself.
struct QueryResSubAddrs {
  std::vector<chain::types::MapItem> items;
  // Each Addr on its own line, no line break after the last.
  std::string String() const;
  ZYX_NEWTYPE(QueryResSubAddrs, "types.QueryResSubAddrs", &QueryResSubAddrs::items);
};

struct QueryResAccName {
  std::string Name;
  std::string String() const { return Name; }
  ZYX_RECORD(QueryResAccName, "types.QueryResAccName", F(&QueryResAccName::Name, "Name", "name"));
};

struct QueryResSubCoinName {
  std::string Name;
  std::string String() const { return Name; }
  ZYX_RECORD(QueryResSubCoinName, "types.QueryResSubCoinName", F(&QueryResSubCoinName::Name, "Name", "name"));
};

struct QueryResSubCoinSymbol {
  std::string Symbol;
  std::string String() const { return Symbol; }
  ZYX_RECORD(QueryResSubCoinSymbol, "types.QueryResSubCoinSymbol",
             F(&QueryResSubCoinSymbol::Symbol, "Symbol", "symbol"));
};

struct QueryResSubCoinDecimals {
  uint64_t Decimals = 0;
  ZYX_RECORD(QueryResSubCoinDecimals, "types.QueryResSubCoinDecimals",
             F(&QueryResSubCoinDecimals::Decimals, "Decimals", "decimals"));
};

struct QueryResSubCoinTotalSupply {
  std::string TotalSupply;
  std::string String() const { return TotalSupply; }
  ZYX_RECORD(QueryResSubCoinTotalSupply, "types.QueryResSubCoinTotalSupply",
             F(&QueryResSubCoinTotalSupply::TotalSupply, "TotalSupply", "totalSupply"));
};

struct QueryResTxHashPair {
  std::vector<uint8_t> Hash;
  // "0x" and lower-case hex.
  std::string String() const;
  ZYX_RECORD(QueryResTxHashPair, "types.QueryResTxHashPair", F(&QueryResTxHashPair::Hash, "Hash", "hash"));
};

}  // namespace zyx::chain::gateway::ethereum::evm
