// Ethereum transactions from outside (raw RLP sent to the gateway, chain
// transactions from the node): the first input byte picks the form. RLP
// that decodes is canonical, so it re-encodes to the same bytes and its hash
// is the Keccak-256 of the input; the codec form that decodes re-encodes to
// bytes that decode to the same data. Recovering a sender only answers.
#include <cstddef>
#include <cstdint>
#include <span>

#include "chain/x/evm/types/codec.h"
#include "chain/x/evm/types/msg_ethereum_tx.h"
#include "fuzz/check.h"
#include "libs/amino/amino.h"
#include "libs/crypto/keccak/keccak.h"

namespace evm = zyx::chain::evm::types;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> in(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    evm::MsgEthereumTx msg;
    if (msg.DecodeRLP(in)) return 0;
    const auto again = msg.EncodeRLP();
    ZYX_FUZZ_CHECK(std::equal(again.begin(), again.end(), in.begin(), in.end()));
    ZYX_FUZZ_CHECK(msg.Hash() == zyx::crypto::keccak::Keccak256(in));
    (void)msg.VerifySig(zyx::bigint::BigInt(1));
    (void)msg.ValidateBasic();
  } else {
    evm::MsgEthereumTx msg;
    if (evm::ModuleCdc().UnmarshalBinaryBare(in, &msg)) return 0;
    auto bz = evm::ModuleCdc().MarshalBinaryBare(msg);
    ZYX_FUZZ_CHECK(!bz.err);
    evm::MsgEthereumTx back;
    ZYX_FUZZ_CHECK(!evm::ModuleCdc().UnmarshalBinaryBare(bz.value, &back));
    ZYX_FUZZ_CHECK(back.Data == msg.Data);
  }
  return 0;
}
