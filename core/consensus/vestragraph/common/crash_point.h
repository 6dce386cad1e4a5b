// Crash points: named places in the node's code where a test may stop a
// node as a kill -9 would, to see that it comes back over what it left on
// disk. The code reaches a point with
//
//   if (common::CrashPointsArmed()) common::ReachCrashPoint(common::kCrashOwnEventSigned, myAddr());
//
// which costs one relaxed atomic load while no handler is installed (always,
// outside tests). A test installs one handler for the whole process; it is
// called on the thread that reached the point, with the point's name and
// the validator address of the node that reached it (the in-memory cluster
// runs several nodes in one process), and must not block.
#pragma once

#include <atomic>
#include <functional>
#include <string_view>

namespace zyx::vestragraph::common {

// An own event is made, not yet signed.
inline constexpr std::string_view kCrashOwnEventMade = "own event made";
// Its signature is on record in the validator's files, the event not stored.
inline constexpr std::string_view kCrashOwnEventSigned = "own event signed";
// It is in the consensus store and the algorithm ran; no peer has it yet.
inline constexpr std::string_view kCrashOwnEventStored = "own event stored";
// An answer holding own events went to a peer.
inline constexpr std::string_view kCrashOwnEventGossiped = "own event gossiped";
// The application committed a block on its own thread and the chain state
// past it is saved; the core has not taken that in (the events inserted
// and made meanwhile are stored, the next validator set is not).
inline constexpr std::string_view kCrashBlockExecuted = "block executed";
// A block is applied and the chain state past it; this validator's
// signature of it is not on record yet.
inline constexpr std::string_view kCrashBlockApplied = "block applied";
// A block signature is on record in the validator's files, the block with
// it not stored.
inline constexpr std::string_view kCrashBlockSigned = "block signed";
// Fast sync stored a block and its frame; the chain state is not past it.
inline constexpr std::string_view kCrashFastSyncBlockStored = "fast sync block stored";
// Fast sync saved the chain state past a block.
inline constexpr std::string_view kCrashFastSyncStateSaved = "fast sync state saved";
// The consensus core started after fast sync handed over.
inline constexpr std::string_view kCrashHandedOver = "handed over";

using CrashPointHandler = std::function<void(std::string_view point, std::string_view validator)>;

namespace detail {
extern std::atomic<bool> crashPointsArmed;
}  // namespace detail

inline bool CrashPointsArmed() { return detail::crashPointsArmed.load(std::memory_order_relaxed); }
// Calls the installed handler, if any.
void ReachCrashPoint(std::string_view point, std::string_view validator);
// Installs the handler (an empty one disarms); returns once no call of the
// previous handler is still running.
void SetCrashPointHandler(CrashPointHandler handler);

}  // namespace zyx::vestragraph::common
