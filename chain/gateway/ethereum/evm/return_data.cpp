/*
 * Packs an address, a bloom and the EVM's return bytes into one run of bytes and takes them apart
 * again. Only the return bytes vary in length, so they come last and need no length field.
 */
#include "chain/gateway/ethereum/evm/return_data.h"

#include <algorithm>

namespace zyx::chain::gateway::ethereum::evm {

::zyx::ethereum::Bytes EncodeReturnData(const ::zyx::ethereum::Address& addr, const ::zyx::ethereum::Bloom& bloom,
                                        const ::zyx::ethereum::Bytes& ret) {
  ::zyx::ethereum::Bytes out;
  out.reserve(kReturnDataHeaderSize + ret.size());
  out.insert(out.end(), addr.begin(), addr.end());
  out.insert(out.end(), bloom.begin(), bloom.end());
  out.insert(out.end(), ret.begin(), ret.end());
  return out;
}

errors::Result<ReturnData> DecodeReturnData(std::span<const uint8_t> bytes) {
  // Keeps the fixed-size copies below inside the input. Exactly 276 bytes pass and give an empty
  // ret.
  if (bytes.size() < kReturnDataHeaderSize) {
    return {
        ReturnData{}, errors::Error::New("invalid format for encoded data, message must be an EVM state transition")};
  }
  ReturnData d;
  std::copy_n(bytes.begin(), d.addr.size(), d.addr.begin());
  std::copy_n(bytes.begin() + 20, d.bloom.size(), d.bloom.begin());
  d.ret.assign(bytes.begin() + kReturnDataHeaderSize, bytes.end());
  return {std::move(d), {}};
}

}  // namespace zyx::chain::gateway::ethereum::evm
