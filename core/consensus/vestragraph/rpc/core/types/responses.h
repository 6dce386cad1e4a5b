// The records the node's RPC routes answer with (the "result" member of a
// JSON-RPC response, in the amino JSON form), and RegisterAmino, which
// prepares a codec to read them (key types, then the event data records).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/abci/types/responses.h"
#include "core/consensus/vestragraph/p2p/conn/status.h"
#include "core/consensus/vestragraph/p2p/node_info.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/eventbus.h"
#include "core/consensus/vestragraph/types/genesis.h"
#include "core/consensus/vestragraph/types/hex_bytes.h"
#include "core/consensus/vestragraph/types/params.h"
#include "core/consensus/vestragraph/types/tx.h"
#include "core/consensus/vestragraph/types/validator.h"
#include "libs/amino/amino.h"
#include "libs/crypto/crypto.h"
#include "libs/record/record.h"
#include "libs/time/time.h"

namespace zyx::vestragraph::rpc::core::types {

namespace cv = ::zyx::vestragraph::types;
namespace abci = ::zyx::abci::types;
using cv::HexBytes;
using cv::RawJSON;

// Key types, then the event data records (CVEventData and its four).
void RegisterAmino(amino::Codec& cdc);

struct SyncInfo {
  HexBytes LatestBlockHash{};
  HexBytes LatestAppHash{};
  int64_t LatestBlockHeight = 0;
  bool CatchingUp = false;

  ZYX_RECORD(SyncInfo, "core_types.SyncInfo", F(&SyncInfo::LatestBlockHash, "LatestBlockHash", "latest_block_hash"),
             F(&SyncInfo::LatestAppHash, "LatestAppHash", "latest_app_hash"),
             F(&SyncInfo::LatestBlockHeight, "LatestBlockHeight", "latest_block_height"),
             F(&SyncInfo::CatchingUp, "CatchingUp", "catching_up"))
};

struct ValidatorInfo {
  HexBytes Address{};
  crypto::PubKeyPtr PubKey{};
  int64_t VotingPower = 0;

  ZYX_RECORD(ValidatorInfo, "core_types.ValidatorInfo", F(&ValidatorInfo::Address, "Address", "address"),
             F(&ValidatorInfo::PubKey, "PubKey", "pub_key"),
             F(&ValidatorInfo::VotingPower, "VotingPower", "voting_power"))
};

struct ResultStatus {
  p2p::DefaultNodeInfo NodeInfo{};
  types::SyncInfo SyncInfo{};
  types::ValidatorInfo ValidatorInfo{};

  ZYX_RECORD(ResultStatus, "core_types.ResultStatus", F(&ResultStatus::NodeInfo, "NodeInfo", "node_info"),
             F(&ResultStatus::SyncInfo, "SyncInfo", "sync_info"),
             F(&ResultStatus::ValidatorInfo, "ValidatorInfo", "validator_info"))
};

// True only for a present status whose node info says "tx_index":"on".
bool TxIndexEnabled(const ResultStatus* s);

struct ResultABCIInfo {
  abci::ResponseInfo Response{};
  ZYX_RECORD(ResultABCIInfo, "core_types.ResultABCIInfo", F(&ResultABCIInfo::Response, "Response", "response"))
};

struct ResultABCIQuery {
  abci::ResponseQuery Response{};
  ZYX_RECORD(ResultABCIQuery, "core_types.ResultABCIQuery", F(&ResultABCIQuery::Response, "Response", "response"))
};

struct ResultBlock {
  HexBytes BlockHash{};
  cv::BlockPtr Block{};
  ZYX_RECORD(ResultBlock, "core_types.ResultBlock", F(&ResultBlock::BlockHash, "BlockHash", "block_hash"),
             F(&ResultBlock::Block, "Block", "block"))
};

struct ResultBlockResults {
  int64_t Height = 0;
  std::vector<std::shared_ptr<abci::ResponseDeliverTx>> TxsResults{};
  std::vector<abci::Event> BeginBlockEvents{};
  std::vector<abci::Event> EndBlockEvents{};
  std::vector<abci::ValidatorUpdate> ValidatorUpdates{};
  std::shared_ptr<abci::ConsensusParams> ConsensusParamUpdates{};

  ZYX_RECORD(ResultBlockResults, "core_types.ResultBlockResults", F(&ResultBlockResults::Height, "Height", "height"),
             F(&ResultBlockResults::TxsResults, "TxsResults", "txs_results"),
             F(&ResultBlockResults::BeginBlockEvents, "BeginBlockEvents", "begin_block_events"),
             F(&ResultBlockResults::EndBlockEvents, "EndBlockEvents", "end_block_events"),
             F(&ResultBlockResults::ValidatorUpdates, "ValidatorUpdates", "validator_updates"),
             F(&ResultBlockResults::ConsensusParamUpdates, "ConsensusParamUpdates", "consensus_param_updates"))
};

struct ResultBlockchainInfo {
  int64_t LastHeight = 0;
  std::vector<std::shared_ptr<cv::BlockMeta>> BlockMetas{};
  ZYX_RECORD(ResultBlockchainInfo, "core_types.ResultBlockchainInfo",
             F(&ResultBlockchainInfo::LastHeight, "LastHeight", "last_height"),
             F(&ResultBlockchainInfo::BlockMetas, "BlockMetas", "block_metas"))
};

struct ResultCommit {
  cv::SignedHeader SignedHeader{};
  bool CanonicalCommit = false;

  cv::HexBytes Hash() const { return SignedHeader.Hash(); }
  std::string String() const { return SignedHeader.String(); }
  std::string StringIndented(const std::string& indent) const { return SignedHeader.StringIndented(indent); }
  errors::Error ValidateBasic(const std::string& chain_id) const { return SignedHeader.ValidateBasic(chain_id); }

  ZYX_RECORD(ResultCommit, "core_types.ResultCommit", F(&ResultCommit::SignedHeader, "SignedHeader", "signed_header"),
             F(&ResultCommit::CanonicalCommit, "CanonicalCommit", "canonical"))
};

ResultCommit NewResultCommit(std::shared_ptr<cv::Header> header, std::shared_ptr<cv::Commit> commit, bool canonical);

struct ResultValidators {
  int64_t BlockHeight = 0;
  std::vector<cv::ValidatorPtr> Validators{};
  ZYX_RECORD(ResultValidators, "core_types.ResultValidators",
             F(&ResultValidators::BlockHeight, "BlockHeight", "block_height"),
             F(&ResultValidators::Validators, "Validators", "validators"))
};

struct ResultConsensusState {
  RawJSON RoundState{};
  ZYX_RECORD(ResultConsensusState, "core_types.ResultConsensusState",
             F(&ResultConsensusState::RoundState, "RoundState", "round_state"))
};

struct PeerStateInfo {
  std::string NodeAddress{};
  RawJSON PeerState{};
  ZYX_RECORD(PeerStateInfo, "core_types.PeerStateInfo", F(&PeerStateInfo::NodeAddress, "NodeAddress", "node_address"),
             F(&PeerStateInfo::PeerState, "PeerState", "peer_state"))
};

struct ResultDumpConsensusState {
  RawJSON RoundState{};
  std::vector<PeerStateInfo> Peers{};
  ZYX_RECORD(ResultDumpConsensusState, "core_types.ResultDumpConsensusState",
             F(&ResultDumpConsensusState::RoundState, "RoundState", "round_state"),
             F(&ResultDumpConsensusState::Peers, "Peers", "peers"))
};

struct ResultConsensusParams {
  int64_t BlockHeight = 0;
  cv::ConsensusParams ConsensusParams{};
  ZYX_RECORD(ResultConsensusParams, "core_types.ResultConsensusParams",
             F(&ResultConsensusParams::BlockHeight, "BlockHeight", "block_height"),
             F(&ResultConsensusParams::ConsensusParams, "ConsensusParams", "consensus_params"))
};

struct ResultUnconfirmedTxs {
  int64_t Count = 0;
  int64_t Total = 0;
  int64_t TotalBytes = 0;
  std::vector<cv::Tx> Txs{};
  ZYX_RECORD(ResultUnconfirmedTxs, "core_types.ResultUnconfirmedTxs", F(&ResultUnconfirmedTxs::Count, "Count", "n_txs"),
             F(&ResultUnconfirmedTxs::Total, "Total", "total"),
             F(&ResultUnconfirmedTxs::TotalBytes, "TotalBytes", "total_bytes"),
             F(&ResultUnconfirmedTxs::Txs, "Txs", "txs"))
};

// A peer connection's status: the record the multiplexed connection fills.
using ::zyx::vestragraph::p2p::conn::ChannelStatus;
using ::zyx::vestragraph::p2p::conn::ConnectionStatus;
using ::zyx::vestragraph::p2p::conn::FlowStatus;

struct Peer {
  p2p::DefaultNodeInfo NodeInfo{};
  bool IsOutbound = false;
  types::ConnectionStatus ConnectionStatus{};
  std::string RemoteIP{};
  ZYX_RECORD(Peer, "core_types.Peer", F(&Peer::NodeInfo, "NodeInfo", "node_info"),
             F(&Peer::IsOutbound, "IsOutbound", "is_outbound"),
             F(&Peer::ConnectionStatus, "ConnectionStatus", "connection_status"),
             F(&Peer::RemoteIP, "RemoteIP", "remote_ip"))
};

struct ResultNetInfo {
  bool Listening = false;
  std::vector<std::string> Listeners{};
  int64_t NPeers = 0;
  std::vector<Peer> Peers{};
  ZYX_RECORD(ResultNetInfo, "core_types.ResultNetInfo", F(&ResultNetInfo::Listening, "Listening", "listening"),
             F(&ResultNetInfo::Listeners, "Listeners", "listeners"), F(&ResultNetInfo::NPeers, "NPeers", "n_peers"),
             F(&ResultNetInfo::Peers, "Peers", "peers"))
};

struct ResultDialSeeds {
  std::string Log{};
  ZYX_RECORD(ResultDialSeeds, "core_types.ResultDialSeeds", F(&ResultDialSeeds::Log, "Log", "log"))
};

struct ResultDialPeers {
  std::string Log{};
  ZYX_RECORD(ResultDialPeers, "core_types.ResultDialPeers", F(&ResultDialPeers::Log, "Log", "log"))
};

struct ResultGenesis {
  std::shared_ptr<cv::GenesisDoc> Genesis{};
  ZYX_RECORD(ResultGenesis, "core_types.ResultGenesis", F(&ResultGenesis::Genesis, "Genesis", "genesis"))
};

struct ResultTx {
  HexBytes Hash{};
  int64_t Height = 0;
  uint32_t Index = 0;
  abci::ResponseDeliverTx TxResult{};
  cv::Tx Tx{};
  cv::TxProof Proof{};

  ZYX_RECORD(ResultTx, "core_types.ResultTx", F(&ResultTx::Hash, "Hash", "hash"),
             F(&ResultTx::Height, "Height", "height"), F(&ResultTx::Index, "Index", "index"),
             F(&ResultTx::TxResult, "TxResult", "tx_result"), F(&ResultTx::Tx, "Tx", "tx"),
             F(&ResultTx::Proof, "Proof", "proof", record::kOmitEmpty))
};

struct ResultTxSearch {
  std::vector<std::shared_ptr<ResultTx>> Txs{};
  int64_t TotalCount = 0;
  ZYX_RECORD(ResultTxSearch, "core_types.ResultTxSearch", F(&ResultTxSearch::Txs, "Txs", "txs"),
             F(&ResultTxSearch::TotalCount, "TotalCount", "total_count"))
};

struct ResultBroadcastTx {
  uint32_t Code = 0;
  HexBytes Data{};
  std::string Log{};
  HexBytes Hash{};
  ZYX_RECORD(ResultBroadcastTx, "core_types.ResultBroadcastTx", F(&ResultBroadcastTx::Code, "Code", "code"),
             F(&ResultBroadcastTx::Data, "Data", "data"), F(&ResultBroadcastTx::Log, "Log", "log"),
             F(&ResultBroadcastTx::Hash, "Hash", "hash"))
};

struct ResultBroadcastTxCommit {
  abci::ResponseCheckTx CheckTx{};
  abci::ResponseDeliverTx DeliverTx{};
  HexBytes Hash{};
  int64_t Height = 0;
  ZYX_RECORD(ResultBroadcastTxCommit, "core_types.ResultBroadcastTxCommit",
             F(&ResultBroadcastTxCommit::CheckTx, "CheckTx", "check_tx"),
             F(&ResultBroadcastTxCommit::DeliverTx, "DeliverTx", "deliver_tx"),
             F(&ResultBroadcastTxCommit::Hash, "Hash", "hash"), F(&ResultBroadcastTxCommit::Height, "Height", "height"))
};

struct ResultEvent {
  std::string Query{};
  cv::CVEventDataPtr Data{};
  std::map<std::string, std::vector<std::string>> Events{};
  ZYX_RECORD(ResultEvent, "core_types.ResultEvent", F(&ResultEvent::Query, "Query", "query"),
             F(&ResultEvent::Data, "Data", "data"), F(&ResultEvent::Events, "Events", "events"))
};

// The answers written as {}.
struct ResultHealth {
  ZYX_RECORD(ResultHealth, "core_types.ResultHealth")
};
struct ResultSubscribe {
  ZYX_RECORD(ResultSubscribe, "core_types.ResultSubscribe")
};
struct ResultUnsubscribe {
  ZYX_RECORD(ResultUnsubscribe, "core_types.ResultUnsubscribe")
};
struct ResultUnsafeFlushMempool {
  ZYX_RECORD(ResultUnsafeFlushMempool, "core_types.ResultUnsafeFlushMempool")
};
struct ResultUnsafeProfile {
  ZYX_RECORD(ResultUnsafeProfile, "core_types.ResultUnsafeProfile")
};

}  // namespace zyx::vestragraph::rpc::core::types
