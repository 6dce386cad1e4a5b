// Information, status, network, consensus and chart routes, and dialling.
#include "core/consensus/vestragraph/common/store_err.h"
#include "core/consensus/vestragraph/proxy/multi_app_conn.h"
#include "core/consensus/vestragraph/rpc/core/detail.h"
#include "core/consensus/vestragraph/rpc/core/handlers.h"
#include "core/consensus/vestragraph/rpc/core/paging.h"
#include "core/consensus/vestragraph/state/store.h"
#include "libs/format/format.h"
#include "libs/log/debug_enabled.h"

namespace zyx::vestragraph::rpc::core {

namespace cv = ::zyx::vestragraph::types;

namespace detail {

errors::Result<int64_t> StoreHeight(const Environment& env) {
  auto last = env.BlockStore->LastBlockHeight();
  if (common::IsStore(last.err, common::StoreErrType::NotFound)) return int64_t{0};
  return last;
}

}  // namespace detail

namespace {

// Validators and consensus parameters exist for the next height already.
int64_t NextHeight(const Environment& env) { return env.ConsensusState->GetState().LastBlockHeight + 1; }

// The validator of address `self` at height h, if it is one.
cv::ValidatorPtr ValidatorAt(const Environment& env, int64_t h, const cv::HexBytes& self) {
  auto [lastHeight, validators] = env.ConsensusState->GetValidators();
  if (h == lastHeight) {
    for (const auto& v : validators) {
      if (v && v->Address == self) return v;
    }
    return nullptr;
  }
  if (h < lastHeight) {
    auto set = state::LoadValidators(*env.StateDB, h);
    if (set.err || !set.value) return nullptr;
    return set.value->GetByAddress(self).second;
  }
  return nullptr;
}

// The node key's address, hashed once per key on each serving thread
// rather than on every call (the hash costs more than the rest of the
// status record). The cache keeps the key's control block, so a key made
// later, even at the same place, is never taken for it.
const cv::HexBytes& SelfAddress(const crypto::PubKeyPtr& key) {
  thread_local std::weak_ptr<const crypto::PubKey> cached_key;
  thread_local const crypto::PubKey* cached_ptr = nullptr;
  thread_local cv::HexBytes cached;
  const bool same = cached_ptr == key.get() && !cached_key.expired() && !cached_key.owner_before(key) &&
                    !key.owner_before(cached_key);
  if (!same) {
    cached = cv::HexBytes(key->Address());
    cached_key = key;
    cached_ptr = key.get();
  }
  return cached;
}

// The transport's node information as its default kind, cast once per
// object on each serving thread rather than on every call. The cache holds
// the object it was cast from, so one made later at the same place is never
// taken for it.
const p2p::DefaultNodeInfo* DefaultNodeInfoOf(const std::shared_ptr<const p2p::NodeInfo>& info) {
  thread_local std::shared_ptr<const p2p::NodeInfo> cached;
  thread_local const p2p::DefaultNodeInfo* cast = nullptr;
  if (info != cached) {
    cast = dynamic_cast<const p2p::DefaultNodeInfo*>(info.get());
    cached = info;
  }
  return cast;
}

}  // namespace

Result<ctypes::ResultHealth> Health(const Environment&, const Ctx&) { return ctypes::ResultHealth{}; }

Result<ctypes::ResultStatus> Status(const Environment& env, const Ctx&) {
  // Every return gives back `out`, its record filled in place: the record
  // is never moved on the way.
  Result<ctypes::ResultStatus> out;
  int64_t latestHeight = 0;
  if (env.ConsensusReactor->FastSync()) {
    auto h = detail::StoreHeight(env);
    if (h.err) {
      out.err = h.err;
      return out;
    }
    latestHeight = h.value;
  } else {
    latestHeight = env.ConsensusState->LastBlockHeight();
  }

  ctypes::ResultStatus& res = out.value;
  ctypes::TakeStatusRoom(res);
  if (latestHeight > 0) {
    auto meta = env.BlockStore->GetBlockMeta(latestHeight);
    if (meta.err) {
      out.err = meta.err;
      return out;
    }
    res.SyncInfo.LatestBlockHash = meta.value.BlockID.Hash;
    if (meta.value.Header) res.SyncInfo.LatestAppHash = meta.value.Header->AppHash;
  }
  const cv::HexBytes& self = SelfAddress(env.PubKey);
  // The set of the last block is read in place; an older one is loaded.
  auto [lastHeight, votingPower] = env.ConsensusState->VotingPowerOf(self);
  if (latestHeight != lastHeight) {
    votingPower = 0;
    if (auto val = ValidatorAt(env, latestHeight, self)) votingPower = val->VotingPower;
  }

  const auto info = env.P2PTransport->NodeInfo();
  if (const p2p::DefaultNodeInfo* ni = DefaultNodeInfoOf(info)) res.NodeInfo = *ni;
  res.SyncInfo.LatestBlockHeight = latestHeight;
  res.SyncInfo.CatchingUp = env.ConsensusReactor->FastSync();
  res.ValidatorInfo.Address = self;
  res.ValidatorInfo.PubKey = env.PubKey;
  res.ValidatorInfo.VotingPower = votingPower;
  return out;
}

cv::ValidatorPtr validatorAtHeight(const Environment& env, int64_t h) {
  return ValidatorAt(env, h, cv::HexBytes(env.PubKey->Address()));
}

Result<ctypes::ResultNetInfo> NetInfo(const Environment& env, const Ctx&) {
  ctypes::ResultNetInfo res;
  for (const auto& peer : *env.P2PPeers->PeerSet().List()) {
    auto ni = std::dynamic_pointer_cast<const p2p::DefaultNodeInfo>(peer->NodeInfo());
    if (!ni) return errors::Error::New("peer.NodeInfo() is not DefaultNodeInfo");
    ctypes::Peer p;
    p.NodeInfo = *ni;
    p.IsOutbound = peer->IsOutbound();
    p.ConnectionStatus = peer->Status();
    p.RemoteIP = peer->RemoteIP().String();
    res.Peers.push_back(std::move(p));
  }
  res.Listening = env.P2PTransport->IsListening();
  res.Listeners = env.P2PTransport->Listeners();
  res.NPeers = static_cast<int64_t>(res.Peers.size());
  return res;
}

Result<ctypes::ResultGenesis> Genesis(const Environment& env, const Ctx&) {
  ctypes::ResultGenesis res;
  res.Genesis = env.GenDoc;
  return res;
}

namespace {

Result<ctypes::ResultABCIInfo> InfoResult(abci::client::SyncResult<abci::types::ResponseInfo> info) {
  if (info.err) return info.err;
  ctypes::ResultABCIInfo res;
  if (info.value) res.Response = *info.value;
  return res;
}

}  // namespace

Result<ctypes::ResultABCIInfo> ABCIInfo(const Environment& env, const Ctx&) {
  return InfoResult(env.ProxyAppQuery->InfoSync(proxy::RequestInfo()));
}

void ABCIInfoThen(const std::shared_ptr<const Environment>& env,
                  std::function<void(Result<ctypes::ResultABCIInfo>)> done) {
  env->ProxyAppQuery->InfoThen(
      proxy::RequestInfo(), [env, done = std::move(done)](auto info) { done(InfoResult(std::move(info))); });
}

namespace {

// The socket and gRPC clients carry empty data as none (the wire has no
// field for it); the query asks with none as well, so an in-process
// application sees the request it would see over the socket. (The local
// client gives its answers in the wire's form too.)
abci::types::RequestQuery QueryOf(const std::string& path, const cv::HexBytes& data, int64_t height, bool prove) {
  abci::types::RequestQuery req;
  if (!data.empty()) req.Data = std::vector<uint8_t>(data.begin(), data.end());
  req.Path = path;
  req.Height = height;
  req.Prove = prove;
  return req;
}

// The query's info line, written only when info lines are: the answer's
// text form (its String's text), laid out in room for a usual answer at
// once rather than grown to it, and the data as its text (upper-case
// hexadecimal, what its string form gives), without a copy of its bytes.
// `path` is moved into the line.
void LogQuery(const Environment& env, std::string path, const cv::HexBytes& data,
              const abci::types::ResponseQuery& answer) {
  if (!log::InfoEnabled(env.Logger)) return;
  constexpr size_t kResultTextRoom = 256;
  std::string result;
  result.reserve(kResultTextRoom);
  answer.ZyxProtoText(result);
  env.Logger.Info("ABCIQuery", {"path", std::move(path), "data", data.String(), "result", std::move(result)});
}

// An answer that stored no response reads as an empty one.
const std::shared_ptr<const abci::types::ResponseQuery>& NoResponse() {
  static const auto none = std::make_shared<const abci::types::ResponseQuery>();
  return none;
}

Result<ctypes::ResultABCIQueryShared> SharedResult(const Environment& env, std::string path, const cv::HexBytes& data,
                                                   abci::client::SyncResult<abci::types::ResponseQuery> answer) {
  if (answer.err) return answer.err;
  ctypes::ResultABCIQueryShared res;
  res.Response = answer.value ? std::move(answer.value) : NoResponse();
  LogQuery(env, std::move(path), data, *res.Response);
  return res;
}

// The record of its own (a copy of the shared response).
Result<ctypes::ResultABCIQuery> OwnResult(Result<ctypes::ResultABCIQueryShared> shared) {
  if (shared.err) return shared.err;
  ctypes::ResultABCIQuery res;
  res.Response = *shared.value.Response;
  return res;
}

}  // namespace

Result<ctypes::ResultABCIQuery> ABCIQuery(const Environment& env, const Ctx&, const std::string& path,
                                          const cv::HexBytes& data, int64_t height, bool prove) {
  return OwnResult(SharedResult(env, path, data, env.ProxyAppQuery->QuerySync(QueryOf(path, data, height, prove))));
}

void ABCIQueryThen(const std::shared_ptr<const Environment>& env, std::string path, cv::HexBytes data, int64_t height,
                   bool prove, std::function<void(Result<ctypes::ResultABCIQueryShared>)> done) {
  // Made before the completion takes `path` and `data` in.
  abci::types::RequestQuery req = QueryOf(path, data, height, prove);
  env->ProxyAppQuery->QueryThen(
      std::move(req), [env, path = std::move(path), data = std::move(data), done = std::move(done)](
                          auto answer) mutable { done(SharedResult(*env, std::move(path), data, std::move(answer))); });
}

Result<ctypes::ResultValidators> Validators(const Environment& env, const Ctx&, OptHeight heightArg, int page,
                                            int perPage) {
  auto height = getHeight(NextHeight(env), heightArg);
  if (height.err) return height.err;
  auto set = state::LoadValidators(*env.StateDB, height.value);
  if (set.err) return set.err;
  const auto& vals = set.value->Validators;
  perPage = validatePerPage(perPage);
  auto p = validatePage(page, perPage, static_cast<int>(vals.size()));
  if (p.err) return p.err;
  const size_t skip = static_cast<size_t>(validateSkipCount(p.value, perPage));
  ctypes::ResultValidators res;
  res.BlockHeight = height.value;
  for (size_t i = skip; i < vals.size() && i < skip + static_cast<size_t>(perPage); ++i)
    res.Validators.push_back(vals[i]);
  return res;
}

Result<ctypes::ResultConsensusState> ConsensusState(const Environment& env, const Ctx&) {
  auto bz = env.ConsensusState->GetStateJSON();
  if (bz.err) return bz.err;
  ctypes::ResultConsensusState res;
  res.RoundState.text = std::move(bz.value);
  return res;
}

Result<ctypes::ResultConsensusParams> ConsensusParams(const Environment& env, const Ctx&, OptHeight heightArg) {
  auto height = getHeight(NextHeight(env), heightArg);
  if (height.err) return height.err;
  auto params = state::LoadConsensusParams(*env.StateDB, height.value);
  if (params.err) return params.err;
  ctypes::ResultConsensusParams res;
  res.BlockHeight = height.value;
  res.ConsensusParams = std::move(params.value);
  return res;
}

Result<consensus::chart::ResultInfos> GetGraph(const Environment& env, const Ctx&) { return env.Graph(); }

Result<consensus::chart::ResultGraph> GetGraphByHeightAndDuration(const Environment& env, const Ctx&, OptHeight height,
                                                                  OptHeight duration) {
  if (!height) return errors::Error::New("height is required");
  if (!duration) return errors::Error::New("duration is required");
  return env.GraphByHeightAndDuration(*height, *duration);
}

Result<ctypes::ResultDialSeeds> UnsafeDialSeeds(const Environment& env, const Ctx&,
                                                const std::vector<std::string>& seeds) {
  if (seeds.empty()) return errors::Error::New("no seeds provided");
  env.Logger.Info("DialSeeds", {"seeds", format::Sprintf("%v", seeds)});
  if (auto err = env.P2PPeers->DialPeersAsync(seeds)) return err;
  ctypes::ResultDialSeeds res;
  res.Log = "Dialing seeds in progress. See /net_info for details";
  return res;
}

Result<ctypes::ResultDialPeers> UnsafeDialPeers(const Environment& env, const Ctx&,
                                                const std::vector<std::string>& peers, bool persistent) {
  if (peers.empty()) return errors::Error::New("no peers provided");
  env.Logger.Info("DialPeers", {"peers", format::Sprintf("%v", peers), "persistent", persistent});
  if (persistent) {
    if (auto err = env.P2PPeers->AddPersistentPeers(peers)) return err;
  }
  if (auto err = env.P2PPeers->DialPeersAsync(peers)) return err;
  ctypes::ResultDialPeers res;
  res.Log = "Dialing peers in progress. See /net_info for details";
  return res;
}

}  // namespace zyx::vestragraph::rpc::core
