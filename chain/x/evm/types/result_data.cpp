/*
 * Renders an EVM result as text and reads it back from its length-prefixed binary form. The
 * codec's out-of-line definitions for the record are also placed here.
 */
#include "chain/x/evm/types/result_data.h"

#include "chain/x/evm/types/codec.h"
#include "libs/amino/amino.h"
#include "libs/bigint/bytes.h"
#include "libs/crypto/keccak/keccak.h"
#include "libs/format/format.h"
#include "libs/strings/strings.h"
#include "libs/amino/json/register.h"

namespace zyx::chain::evm::types {

std::string ResultData::String() const {
  std::string logs;
  for (const auto& log : Logs) {
    // Each pass rebuilds the whole text with one more line; a null log prints as <nil> and is not
    // dereferenced.
    logs = log ? format::Sprintf("%s\t\t%v\n ", logs, *log) : format::Sprintf("%s\t\t<nil>\n ", logs);
  }
  std::string ret = "[";
  for (size_t i = 0; i < Ret.size(); ++i) {
    if (i > 0) ret += ' ';
    ret += std::to_string(Ret[i]);
  }
  ret += ']';
  const std::string text = format::Sprintf(
      "ResultData:\n\tContractAddress: %s\n\tBloom: %s\n\tRet: %s\n\tTxHash: %s\t\n\tLogs: \n%s",
      zyx::crypto::keccak::ChecksumHex(ContractAddress), bigint::FromBigEndian(Bloom).str(), ret,
      ethereum::HashHex(TxHash), logs);
  // Trimming drops the newline and space after the last log; without logs the text ends at
  // "Logs:".
  return std::string(strings::TrimSpace(text));
}

errors::Result<ResultData> DecodeResultData(std::span<const uint8_t> bz) {
  ResultData data;
  // A fresh record is returned on failure, so nothing half decoded reaches the caller.
  if (auto err = ModuleCdc().UnmarshalBinaryLengthPrefixed(bz, &data)) return {ResultData{}, err};
  return data;
}

}  // namespace zyx::chain::evm::types

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::chain::evm::types::ResultData)
