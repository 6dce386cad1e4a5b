/*
 * Supplies the clock stamp and the short transaction name for the trace lines.
 */
#include "core/consensus/vestragraph/types/trace.h"

#include <chrono>

#include "libs/crypto/sha256/sha256.h"
#include "libs/encoding/hex.h"

namespace zyx::vestragraph::types {

int64_t TraceMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string TraceTxID(std::span<const uint8_t> tx) {
  const auto d = crypto::sha256::Sum(tx);
  // Eight bytes of the 32-byte digest give the 16 digits.
  return encoding::HexEncodeUpper(std::span<const uint8_t>(d.data(), 8));
}

}  // namespace zyx::vestragraph::types
