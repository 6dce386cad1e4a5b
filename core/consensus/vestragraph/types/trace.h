// The transaction-path trace: debug lines of the module "latency" that let a
// benchmark follow a transaction from the mempool through its own event,
// the event's arrival at each peer, the frame and block it ends in, the
// block's commit and the gathering of the block's signatures. Each line
// carries "at", microseconds since 1970 on the system clock, so lines of
// the processes of one machine compare. Callers build a line's items only
// when log::DebugEnabled(their latency logger) holds: with the module at
// its default level the lines cost one test.
//
//   latency_ = logger.With({"module", types::kLatencyModule});
//   if (log::DebugEnabled(latency_)) latency_.Debug("Block committed", {"height", h, "at", types::TraceMicros()});
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zyx::vestragraph::types {

inline constexpr const char* kLatencyModule = "latency";

// Microseconds since 1970 on the system clock.
int64_t TraceMicros();
// A transaction's name in the lines: the first 16 upper-case hexadecimal
// digits of the SHA-256 of its bytes (the start of the mempool's key).
std::string TraceTxID(std::span<const uint8_t> tx);

}  // namespace zyx::vestragraph::types
