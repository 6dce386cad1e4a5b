// The node's route handlers. Each takes the environment, the call context
// and the route's arguments, and gives its result record or an error (the
// server answers it as an internal error carrying the text).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/rpc/core/env.h"
#include "core/consensus/vestragraph/rpc/core/types/responses.h"
#include "core/consensus/vestragraph/rpc/lib/types/types.h"
#include "core/consensus/vestragraph/types/hex_bytes.h"
#include "core/consensus/vestragraph/types/tx.h"
#include "libs/errors/errors.h"

namespace zyx::vestragraph::rpc::core {

namespace ctypes = ::zyx::vestragraph::rpc::core::types;
using Ctx = lib::types::Context;
using OptHeight = std::optional<int64_t>;
template <class T>
using Result = errors::Result<T>;

// Information, status, network and consensus.
Result<ctypes::ResultHealth> Health(const Environment& env, const Ctx& ctx);
Result<ctypes::ResultStatus> Status(const Environment& env, const Ctx& ctx);
Result<ctypes::ResultNetInfo> NetInfo(const Environment& env, const Ctx& ctx);
Result<ctypes::ResultGenesis> Genesis(const Environment& env, const Ctx& ctx);
Result<ctypes::ResultABCIInfo> ABCIInfo(const Environment& env, const Ctx& ctx);
// ABCIInfo and ABCIQuery without waiting: `done` gets the result once, on
// the thread the application's answer comes to (or this one). The
// environment is held until then.
void ABCIInfoThen(const std::shared_ptr<const Environment>& env,
                  std::function<void(Result<ctypes::ResultABCIInfo>)> done);
Result<ctypes::ResultABCIQuery> ABCIQuery(const Environment& env, const Ctx& ctx, const std::string& path,
                                          const vestragraph::types::HexBytes& data, int64_t height, bool prove);
// The same answered later, with the application's response shared, not
// copied (what the route answers with).
void ABCIQueryThen(const std::shared_ptr<const Environment>& env, std::string path, vestragraph::types::HexBytes data,
                   int64_t height, bool prove, std::function<void(Result<ctypes::ResultABCIQueryShared>)> done);
Result<ctypes::ResultValidators> Validators(const Environment& env, const Ctx& ctx, OptHeight height, int page,
                                            int perPage);
Result<ctypes::ResultConsensusState> ConsensusState(const Environment& env, const Ctx& ctx);
Result<ctypes::ResultConsensusParams> ConsensusParams(const Environment& env, const Ctx& ctx, OptHeight height);
Result<consensus::chart::ResultInfos> GetGraph(const Environment& env, const Ctx& ctx);
Result<consensus::chart::ResultGraph> GetGraphByHeightAndDuration(const Environment& env, const Ctx& ctx,
                                                                  OptHeight height, OptHeight duration);
// The node's own validator record at the height, or none.
vestragraph::types::ValidatorPtr validatorAtHeight(const Environment& env, int64_t h);

// Unsafe: dialling and profiles.
Result<ctypes::ResultDialSeeds> UnsafeDialSeeds(const Environment& env, const Ctx& ctx,
                                                const std::vector<std::string>& seeds);
Result<ctypes::ResultDialPeers> UnsafeDialPeers(const Environment& env, const Ctx& ctx,
                                                const std::vector<std::string>& peers, bool persistent);
Result<ctypes::ResultUnsafeProfile> UnsafeStartCPUProfiler(const Environment& env, const Ctx& ctx,
                                                           const std::string& filename);
Result<ctypes::ResultUnsafeProfile> UnsafeStopCPUProfiler(const Environment& env, const Ctx& ctx);
Result<ctypes::ResultUnsafeProfile> UnsafeWriteHeapProfile(const Environment& env, const Ctx& ctx,
                                                           const std::string& filename);

// Blocks and transactions.
Result<ctypes::ResultBlockchainInfo> BlockchainInfo(const Environment& env, const Ctx& ctx, int64_t minHeight,
                                                    int64_t maxHeight);
Result<ctypes::ResultBlock> Block(const Environment& env, const Ctx& ctx, OptHeight height);
Result<ctypes::ResultBlock> BlockByHash(const Environment& env, const Ctx& ctx, const std::vector<uint8_t>& hash);
Result<ctypes::ResultCommit> Commit(const Environment& env, const Ctx& ctx, OptHeight height);
Result<ctypes::ResultBlockResults> BlockResults(const Environment& env, const Ctx& ctx, OptHeight height);
Result<ctypes::ResultTx> Tx(const Environment& env, const Ctx& ctx, const std::vector<uint8_t>& hash, bool prove);
Result<ctypes::ResultTxSearch> TxSearch(const Environment& env, const Ctx& ctx, const std::string& query, bool prove,
                                        int page, int perPage, const std::string& orderBy);

// Broadcasts and the mempool.
Result<ctypes::ResultBroadcastTx> BroadcastTxAsync(const Environment& env, const Ctx& ctx,
                                                   const vestragraph::types::Tx& tx);
Result<ctypes::ResultBroadcastTx> BroadcastTxSync(const Environment& env, const Ctx& ctx,
                                                  const vestragraph::types::Tx& tx);
Result<ctypes::ResultBroadcastTxCommit> BroadcastTxCommit(const Environment& env, const Ctx& ctx,
                                                          const vestragraph::types::Tx& tx);
Result<ctypes::ResultUnconfirmedTxs> UnconfirmedTxs(const Environment& env, const Ctx& ctx, int limit);
Result<ctypes::ResultUnconfirmedTxs> NumUnconfirmedTxs(const Environment& env, const Ctx& ctx);
Result<ctypes::ResultUnsafeFlushMempool> UnsafeFlushMempool(const Environment& env, const Ctx& ctx);

// Event subscriptions (websocket only).
Result<ctypes::ResultSubscribe> Subscribe(const Environment& env, const Ctx& ctx, const std::string& query);
Result<ctypes::ResultUnsubscribe> Unsubscribe(const Environment& env, const Ctx& ctx, const std::string& query);
Result<ctypes::ResultUnsubscribe> UnsubscribeAll(const Environment& env, const Ctx& ctx);

}  // namespace zyx::vestragraph::rpc::core
