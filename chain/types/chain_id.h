// The chain id as the EIP-155 number, the chain types' shared errors and
// the text form of big numbers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "libs/bigint/bigint.h"
#include "libs/errors/errors.h"

namespace zyx::chain::types {

// A trimmed decimal text of at most 10 bytes with an optional sign. Each
// failure is a new error of codespace "evm", code 2, with its own text.
errors::Result<bigint::BigInt> ParseChainID(std::string_view text);

// Registers "evm" code 2 once; ParseChainID calls it.
void RegisterChainIDError();

// Plain errors shared by the system contracts.
errors::Error ErrInvalidDataLen();  // "the lengeth of input is invalid"
errors::Error ErrUnknownTxType();   // "the type of transaction is unknown"
errors::Error ErrInvalidParam();    // "the contract parameter is invalid"
errors::Error ErrInvalidModule();   // "the module is not supported"

// Decimal with a leading "-" for negative numbers; "<nil>" when absent.
std::string MarshalBigInt(const std::optional<bigint::BigInt>& v);
// Decimal by default; a sign, the prefixes "0x", "0b", "0o" or a leading
// "0" (octal) and single underscores between digits are accepted. Anything
// else: "math/big: cannot unmarshal %q into a *big.Int".
errors::Result<bigint::BigInt> UnmarshalBigInt(std::string_view text);
// UnmarshalBigInt with its error raised as a Panic.
bigint::BigInt MustUnmarshalBigInt(std::string_view text);

}  // namespace zyx::chain::types
