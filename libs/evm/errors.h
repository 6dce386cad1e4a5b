// The EVM's error texts. Out of gas and code-store out of gas are distinct
// errors; only the revert's text contains the word "execution", because
// gas estimation tells a revert from other failures by that word.
#pragma once

#include "libs/errors/errors.h"

namespace zyx::evm {

ZYX_SENTINEL(ErrOutOfGas, "out of gas")
ZYX_SENTINEL(ErrCodeStoreOutOfGas, "contract creation code storage out of gas")
ZYX_SENTINEL(ErrDepth, "max call depth exceeded")
ZYX_SENTINEL(ErrInsufficientBalance, "insufficient balance for transfer")
ZYX_SENTINEL(ErrContractAddressCollision, "contract address collision")
ZYX_SENTINEL(ErrExecutionReverted, "execution reverted")
ZYX_SENTINEL(ErrMaxCodeSizeExceeded, "max code size exceeded")
ZYX_SENTINEL(ErrInvalidJump, "invalid jump destination")
ZYX_SENTINEL(ErrWriteProtection, "write protection")
ZYX_SENTINEL(ErrReturnDataOutOfBounds, "return data out of bounds")
ZYX_SENTINEL(ErrGasUintOverflow, "gas uint64 overflow")
ZYX_SENTINEL(ErrNonceUintOverflow, "nonce uint64 overflow")
// Wrapped with the counts or the opcode by the interpreter
// ("stack underflow (0 <=> 2)", "invalid opcode: opcode 0xef not defined").
ZYX_SENTINEL(ErrStackUnderflow, "stack underflow")
ZYX_SENTINEL(ErrStackOverflow, "stack limit reached")
ZYX_SENTINEL(ErrInvalidOpCode, "invalid opcode")
// The intrinsic-gas rule's failures.
ZYX_SENTINEL(ErrIntrinsicGas, "intrinsic gas too low")

}  // namespace zyx::evm
