/*
 * The node's RPC environment is built and torn down here, and the profiler routes hand their file
 * names to its one Profiler. The routes keep no state of their own: an error from the Profiler
 * goes back as it is, and success gives an empty record.
 */
#include "core/consensus/vestragraph/rpc/core/detail.h"
#include "core/consensus/vestragraph/rpc/core/env.h"

#include "core/consensus/vestragraph/rpc/core/forwarders.h"
#include "core/consensus/vestragraph/rpc/core/handlers.h"
#include "core/consensus/vestragraph/rpc/core/profiler.h"

namespace zyx::vestragraph::rpc::core {

// Both are defined here because env.h only forward-declares Profiler and Forwarders, and
// unique_ptr needs the full types to delete them.
Environment::Environment() : Prof(std::make_unique<Profiler>()), Subscriptions(std::make_unique<Forwarders>()) {}
Environment::~Environment() = default;

Result<ctypes::ResultUnsafeProfile> UnsafeStartCPUProfiler(const Environment& env, const Ctx&,
                                                           const std::string& filename) {
  if (auto err = env.Prof->StartCPU(env.ProfileDir, filename)) return err;
  return ctypes::ResultUnsafeProfile{};
}

Result<ctypes::ResultUnsafeProfile> UnsafeStopCPUProfiler(const Environment& env, const Ctx&) {
  if (auto err = env.Prof->StopCPU()) return err;
  return ctypes::ResultUnsafeProfile{};
}

Result<ctypes::ResultUnsafeProfile> UnsafeWriteHeapProfile(const Environment& env, const Ctx&,
                                                           const std::string& filename) {
  if (auto err = env.Prof->WriteHeap(env.ProfileDir, filename)) return err;
  return ctypes::ResultUnsafeProfile{};
}

}  // namespace zyx::vestragraph::rpc::core
