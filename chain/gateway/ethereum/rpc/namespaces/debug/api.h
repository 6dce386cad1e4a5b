// The `debug` namespace: transaction tracing through the node, profiling
// of this process (runtime.h says what each profile holds), and a few block
// methods from the backend.
//
//   auto api = debug::NewAPI(ctx, backend);
//   (void)server.RegisterName("debug", api->Methods());
//
// Profile and trace files: the caller names a bare file name (no "/", not
// "." or ".."), created in "<home>/profiles" (made when missing) with mode
// 0600 and never through a symbolic link; another name is "invalid profile
// file name %q". The namespace is on every rest-server, so a caller must
// not pick where the process writes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "chain/gateway/ethereum/evm/trace.h"
#include "chain/gateway/ethereum/rpc/backend/backend.h"
#include "chain/gateway/ethereum/rpc/server.h"
#include "core/consensus/vestragraph/rpc/core/types/responses.h"
#include "framework/chain-app/client/context/context.h"
#include "libs/ethereum/common.h"
#include "libs/log/logger.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::debug {

// A leading "~/" (or "~\") becomes the process user's home directory; the
// result is cleaned lexically. The user lookup's failure returns the path
// unchanged with the error.
errors::Result<std::string> ExpandHome(const std::string& path);

// An open profile file; closes on destruction when not closed.
class ProfileFile {
 public:
  explicit ProfileFile(int fd) : fd_(fd) {}
  ~ProfileFile();
  ProfileFile(const ProfileFile&) = delete;
  ProfileFile& operator=(const ProfileFile&) = delete;
  int Fd() const { return fd_; }
  // The first call closes; "close <path>: <reason>" on failure.
  errors::Error Close(const std::string& path);

 private:
  int fd_;
};

// The profiling state shared by all calls: the running CPU profile and the
// running execution trace, each a two-state machine under mu.
struct HandlerT {
  std::string cpuFilename;
  std::unique_ptr<ProfileFile> cpuFile;
  std::mutex mu;
  std::string traceFilename;
  std::unique_ptr<ProfileFile> traceFile;
};

struct ProfilingTexts;

class API {
 public:
  API(sdk::client::context::CLIContext ctx, std::shared_ptr<backend::LumbrecBackend> backend);

  Service Methods();

  // Tracing: the tracer's result as JSON text.
  errors::Result<std::string> TraceTransaction(const ::zyx::ethereum::Hash& hash,
                                               const std::shared_ptr<evm::TraceConfig>& config) const;

  // Profiling.
  errors::Error StartCPUProfile(const std::string& file);
  errors::Error StopCPUProfile();
  errors::Error StartGoTrace(const std::string& file);
  errors::Error StopGoTrace();
  errors::Error CpuProfile(const std::string& file, uint64_t nsec);
  errors::Error GoTrace(const std::string& file, uint64_t nsec);
  errors::Error BlockProfile(const std::string& file, uint64_t nsec);
  errors::Error MutexProfile(const std::string& file, uint64_t nsec);
  errors::Error WriteBlockProfile(const std::string& file) const;
  errors::Error WriteMemProfile(const std::string& file) const;
  errors::Error WriteMutexProfile(const std::string& file) const;
  void SetBlockProfileRate(int64_t rate) const;
  void SetMutexProfileFraction(int64_t rate) const;
  int64_t SetGCPercent(int64_t v) const;
  void FreeOSMemory() const;
  std::string GcStats() const;
  std::string MemStats() const;
  std::string Stacks() const;

  // Blocks ("0x" hex of the RLP, a printed block, the seed hash).
  errors::Result<std::string> GetHeaderRlp(uint64_t number) const;
  errors::Result<std::string> GetBlockRlp(uint64_t number) const;
  errors::Result<std::string> PrintBlock(uint64_t number) const;
  // Numbers of 2^63 and above are refused: "block number %d out of range".
  errors::Result<std::string> SeedHash(uint64_t number) const;
  void IntermediateRoots(const ::zyx::ethereum::Hash& hash) const;

  // The node's transaction and its block for an Ethereum hash.
  errors::Result<std::pair<vestragraph::rpc::core::types::ResultTx, vestragraph::rpc::core::types::ResultBlock>>
  getBlockAndTxWithHash(const ::zyx::ethereum::Hash& hash) const;
  errors::Result<evm::TraceTxResponse> queryTracetx(const evm::TraceTxRequest& req) const;

  // Where a profile file of that name goes, or the refusal.
  errors::Result<std::string> profilePath(const std::string& file) const;

 private:
  // Creates (or truncates) the profile file.
  errors::Result<std::unique_ptr<ProfileFile>> createProfile(const std::string& path) const;
  // Starts one of the two profiling machines under the handler's lock.
  errors::Error startProfiling(const ProfilingTexts& texts, errors::Error (*start)(int fd),
                               std::unique_ptr<ProfileFile>& running, std::string& runningName,
                               const std::string& file);
  errors::Error writeProfile(const std::string& name, const std::string& file) const;

  sdk::client::context::CLIContext clientCtx_;
  log::Logger logger_;
  std::shared_ptr<backend::LumbrecBackend> backend_;
  std::shared_ptr<HandlerT> handler_;
};

std::shared_ptr<API> NewAPI(sdk::client::context::CLIContext ctx, std::shared_ptr<backend::LumbrecBackend> backend);

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::debug
