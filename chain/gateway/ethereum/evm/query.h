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

// The balance is carried as text, so its size is not bound by a 64-bit integer.
struct QueryResBalance {
  std::string Balance;
  std::string String() const { return Balance; }
  ZYX_RECORD(QueryResBalance, "types.QueryResBalance", ZYX_F(Balance, "balance"));
};

// Shows the three JSON forms side by side: {"10", {1, 2}, 7} is written as
// {"balance":"10","codeHash":"AQI=","nonce":"7"}.
struct QueryResAccount {
  std::string Balance;
  std::vector<uint8_t> CodeHash;
  uint64_t Nonce = 0;
  ZYX_RECORD(QueryResAccount, "types.QueryResAccount", ZYX_F(Balance, "balance"), ZYX_F(CodeHash, "codeHash"),
             ZYX_F(Nonce, "nonce"));
};

struct QueryResBlockNumber {
  int64_t Number = 0;
  ZYX_RECORD(QueryResBlockNumber, "types.QueryResBlockNumber", ZYX_F(Number, "blockNumber"));
};

struct QueryResStorage {
  std::vector<uint8_t> Value;
  // Copies the bytes one for one, with no hex or base64, so the text can hold zero bytes and
  // unprintable characters; {'h', 'i'} gives "hi".
  std::string String() const { return std::string(Value.begin(), Value.end()); }
  ZYX_RECORD(QueryResStorage, "types.QueryResStorage", ZYX_F(Value, "value"));
};

struct QueryResCode {
  std::vector<uint8_t> Code;
  std::string String() const { return std::string(Code.begin(), Code.end()); }
  // The JSON name begins with a capital, unlike those of the other records here, and readers of
  // the JSON depend on it: {1} is written as {"Code":"AQ=="}.
  ZYX_RECORD(QueryResCode, "types.QueryResCode", ZYX_F(Code, "Code"));
};

struct QueryETHLogs {
  std::vector<::zyx::ethereum::Log> Logs;
  ZYX_RECORD(QueryETHLogs, "types.QueryETHLogs", ZYX_F(Logs, "logs"));
};

struct QueryBloomFilter {
  ::zyx::ethereum::Bloom Bloom{};
  // The iterator pair takes the whole bloom, zero bytes included, where a C-string copy would stop
  // at the first zero.
  std::string String() const { return std::string(Bloom.begin(), Bloom.end()); }
  ZYX_RECORD(QueryBloomFilter, "types.QueryBloomFilter", ZYX_F(Bloom, "bloom"));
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
  ZYX_RECORD(QueryResAccName, "types.QueryResAccName", ZYX_F(Name, "name"));
};

// Same field and JSON name as QueryResAccName, so the JSON text alone does not tell the two apart;
// only the record name differs.
struct QueryResSubCoinName {
  std::string Name;
  std::string String() const { return Name; }
  ZYX_RECORD(QueryResSubCoinName, "types.QueryResSubCoinName", ZYX_F(Name, "name"));
};

struct QueryResSubCoinSymbol {
  std::string Symbol;
  std::string String() const { return Symbol; }
  ZYX_RECORD(QueryResSubCoinSymbol, "types.QueryResSubCoinSymbol", ZYX_F(Symbol, "symbol"));
};

struct QueryResSubCoinDecimals {
  // Being a 64-bit integer, it is quoted in JSON: 18 is written as "18".
  uint64_t Decimals = 0;
  ZYX_RECORD(QueryResSubCoinDecimals, "types.QueryResSubCoinDecimals", ZYX_F(Decimals, "decimals"));
};

struct QueryResSubCoinTotalSupply {
  std::string TotalSupply;
  std::string String() const { return TotalSupply; }
  ZYX_RECORD(QueryResSubCoinTotalSupply, "types.QueryResSubCoinTotalSupply", ZYX_F(TotalSupply, "totalSupply"));
};

struct QueryResTxHashPair {
  // Raw bytes whose length is not checked here; the text has two digits for each byte, so {0xAB,
  // 0x01} gives "0xab01".
  std::vector<uint8_t> Hash;
  // "0x" and lower-case hex.
  std::string String() const;
  ZYX_RECORD(QueryResTxHashPair, "types.QueryResTxHashPair", ZYX_F(Hash, "hash"));
};

}  // namespace zyx::chain::gateway::ethereum::evm
