// The EVM's result of one transaction as the node returns it: the
// length-prefixed binary form made with the EVM codec.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "libs/errors/errors.h"
#include "libs/ethereum/common.h"
#include "libs/ethereum/log.h"
#include "libs/record/record.h"
#include "libs/amino/out_of_line.h"

namespace zyx::chain::evm::types {

struct ResultData {
  ethereum::Address ContractAddress{};
  ethereum::Bloom Bloom{};
  std::vector<std::shared_ptr<ethereum::Log>> Logs;
  ethereum::Bytes Ret;
  ethereum::Hash TxHash{};

  // "ResultData:\n\tContractAddress: ..." (checksummed address, the bloom
  // as a decimal number, the return bytes as "[1 2 3]", the hash in hex,
  // one line per log), trimmed at both ends.
  std::string String() const;

  ZYX_RECORD(ResultData, "types.ResultData", ZYX_F(ContractAddress, "contract_address"), ZYX_F(Bloom, "bloom"),
             ZYX_F(Logs, "logs"), ZYX_F(Ret, "ret"), ZYX_F(TxHash, "tx_hash"));
  ZYX_AMINO_OUT_OF_LINE(ResultData);
};

// The record, or an empty one and the codec's error.
errors::Result<ResultData> DecodeResultData(std::span<const uint8_t> bz);

}  // namespace zyx::chain::evm::types
