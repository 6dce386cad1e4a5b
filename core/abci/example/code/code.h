// The result codes of the example applications' answers.
#pragma once

#include <cstdint>

namespace zyx::abci::example::code {

inline constexpr uint32_t kCodeTypeOK = 0;
// A malformed transaction, or a value that could not be encoded.
inline constexpr uint32_t kCodeTypeEncodingError = 1;
// A counter transaction whose nonce is not the expected one.
inline constexpr uint32_t kCodeTypeBadNonce = 2;
// The removal of a validator that is not stored.
inline constexpr uint32_t kCodeTypeUnauthorized = 3;

}  // namespace zyx::abci::example::code
