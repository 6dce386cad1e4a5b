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
#include "core/consensus/vestragraph/rpc/core/types/result_event.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/event_data.h"
#include "core/consensus/vestragraph/types/genesis.h"
#include "core/consensus/vestragraph/types/hex_bytes.h"
#include "core/consensus/vestragraph/types/params.h"
#include "core/consensus/vestragraph/types/tx.h"
#include "core/consensus/vestragraph/types/validator.h"
#include "libs/amino/amino.h"
#include "libs/amino/out_of_line.h"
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

// The strings in ZYX_F are the JSON member names clients see, so a C++ field can be renamed freely
// but its string cannot.
struct SyncInfo {
  HexBytes LatestBlockHash{};
  HexBytes LatestAppHash{};
  int64_t LatestBlockHeight = 0;
  bool CatchingUp = false;

  ZYX_RECORD(SyncInfo, "core_types.SyncInfo", ZYX_F(LatestBlockHash, "latest_block_hash"),
             ZYX_F(LatestAppHash, "latest_app_hash"), ZYX_F(LatestBlockHeight, "latest_block_height"),
             ZYX_F(CatchingUp, "catching_up"))
};

// PubKey is an interface pointer, written under the registered name of its concrete type, so the
// codec must have been through RegisterAmino. When a status is compared with the cached one, two
// keys match if Equals says so, even if they are different objects.
struct ValidatorInfo {
  HexBytes Address{};
  crypto::PubKeyPtr PubKey{};
  int64_t VotingPower = 0;

  ZYX_RECORD(ValidatorInfo, "core_types.ValidatorInfo", ZYX_F(Address, "address"), ZYX_F(PubKey, "pub_key"),
             ZYX_F(VotingPower, "voting_power"))
};

// Encoding goes through a per-thread cache in responses.cpp: if the record, flags, depth, layout
// and key name equal those of the last text, that text is appended again instead of being rebuilt.
struct ResultStatus {
  p2p::DefaultNodeInfo NodeInfo{};
  // The types:: prefix is needed because the member has the same name as its type and hides it
  // inside the struct.
  types::SyncInfo SyncInfo{};
  types::ValidatorInfo ValidatorInfo{};

  // Every field must be listed here. The cache comparison and the reset in TakeStatusRoom walk
  // only the listed fields, so an unlisted one would not be written, would not be noticed when it
  // changes, and would carry its old value into the next answer.
  ZYX_RECORD(ResultStatus, "core_types.ResultStatus", ZYX_F(NodeInfo, "node_info"), ZYX_F(SyncInfo, "sync_info"),
             ZYX_F(ValidatorInfo, "validator_info"))
  ZYX_AMINO_OUT_OF_LINE(ResultStatus);
};

// True only for a present status whose node info says "tx_index":"on".
bool TxIndexEnabled(const ResultStatus* s);

// Makes `into` a status record with every field at its zero value that
// holds the room (texts, byte lists) of the last one given back on this
// thread; the server gives the record back once its answer is written.
// Filling it from a status of the same shape allocates nothing.
void TakeStatusRoom(ResultStatus& into);
// Moves the record into this thread's single slot, replacing what was there. TakeStatusRoom moves
// it out again, so a second take without a give-back in between still yields a zeroed record, just
// without the saved room. Giving back on another thread helps only that thread.
void KeepResultRoom(ResultStatus&& done);

struct ResultABCIInfo {
  abci::ResponseInfo Response{};
  ZYX_RECORD(ResultABCIInfo, "core_types.ResultABCIInfo", ZYX_F(Response, "response"))
};

// The form a client decodes into; it owns its response, unlike ResultABCIQueryShared below.
struct ResultABCIQuery {
  abci::ResponseQuery Response{};
  ZYX_RECORD(ResultABCIQuery, "core_types.ResultABCIQuery", ZYX_F(Response, "response"))
  ZYX_AMINO_OUT_OF_LINE(ResultABCIQuery);
};

// ResultABCIQuery as the node writes it: the application's response shared
// with the ABCI client's record rather than copied out of it. Its JSON is
// ResultABCIQuery's (a pointer is written as what it points to); Response
// is never null. Only written, never read.
struct ResultABCIQueryShared {
  // Pointer to const because the record has other holders: nobody may change the response through
  // this one.
  std::shared_ptr<const abci::ResponseQuery> Response{};
  // The member name must stay the same as in ResultABCIQuery, or clients that decode into that
  // type would miss the response.
  ZYX_RECORD(ResultABCIQueryShared, "core_types.ResultABCIQueryShared", ZYX_F(Response, "response"))
};

// The hash is carried beside the block and is not derived from it here, so whoever fills the
// record must keep the two in agreement.
struct ResultBlock {
  HexBytes BlockHash{};
  cv::BlockPtr Block{};
  ZYX_RECORD(ResultBlock, "core_types.ResultBlock", ZYX_F(BlockHash, "block_hash"), ZYX_F(Block, "block"))
  ZYX_AMINO_OUT_OF_LINE(ResultBlock);
};

struct ResultBlockResults {
  int64_t Height = 0;
  std::vector<std::shared_ptr<abci::ResponseDeliverTx>> TxsResults{};
  std::vector<abci::Event> BeginBlockEvents{};
  std::vector<abci::Event> EndBlockEvents{};
  std::vector<abci::ValidatorUpdate> ValidatorUpdates{};
  // Null by default, which keeps "no update" apart from an update whose values are zero.
  std::shared_ptr<abci::ConsensusParams> ConsensusParamUpdates{};

  ZYX_RECORD(ResultBlockResults, "core_types.ResultBlockResults", ZYX_F(Height, "height"),
             ZYX_F(TxsResults, "txs_results"), ZYX_F(BeginBlockEvents, "begin_block_events"),
             ZYX_F(EndBlockEvents, "end_block_events"), ZYX_F(ValidatorUpdates, "validator_updates"),
             ZYX_F(ConsensusParamUpdates, "consensus_param_updates"))
};

struct ResultBlockchainInfo {
  int64_t LastHeight = 0;
  std::vector<std::shared_ptr<cv::BlockMeta>> BlockMetas{};
  ZYX_RECORD(ResultBlockchainInfo, "core_types.ResultBlockchainInfo", ZYX_F(LastHeight, "last_height"),
             ZYX_F(BlockMetas, "block_metas"))
};

// The methods forward to SignedHeader and leave CanonicalCommit out, so two results that differ
// only in that flag have the same hash and validate alike. The flag's JSON name is "canonical".
struct ResultCommit {
  cv::SignedHeader SignedHeader{};
  bool CanonicalCommit = false;

  cv::HexBytes Hash() const { return SignedHeader.Hash(); }
  std::string String() const { return SignedHeader.String(); }
  std::string StringIndented(const std::string& indent) const { return SignedHeader.StringIndented(indent); }
  errors::Error ValidateBasic(const std::string& chain_id) const { return SignedHeader.ValidateBasic(chain_id); }

  ZYX_RECORD(ResultCommit, "core_types.ResultCommit", ZYX_F(SignedHeader, "signed_header"),
             ZYX_F(CanonicalCommit, "canonical"))
  ZYX_AMINO_OUT_OF_LINE(ResultCommit);
};

// Takes over the two pointers without copying the header or commit and without checking them; null
// is accepted here, and ValidateBasic is a separate call.
ResultCommit NewResultCommit(std::shared_ptr<cv::Header> header, std::shared_ptr<cv::Commit> commit, bool canonical);

struct ResultValidators {
  int64_t BlockHeight = 0;
  std::vector<cv::ValidatorPtr> Validators{};
  ZYX_RECORD(ResultValidators, "core_types.ResultValidators", ZYX_F(BlockHeight, "block_height"),
             ZYX_F(Validators, "validators"))
  ZYX_AMINO_OUT_OF_LINE(ResultValidators);
};

struct ResultConsensusState {
  // Holds text that is already JSON, so it must be one complete JSON value, such as
  // {"height":"3"}, and not a plain string.
  RawJSON RoundState{};
  ZYX_RECORD(ResultConsensusState, "core_types.ResultConsensusState", ZYX_F(RoundState, "round_state"))
};

// One entry of the Peers list in ResultDumpConsensusState; PeerState is ready-made JSON like
// RoundState, while NodeAddress is ordinary text that gets quoted.
struct PeerStateInfo {
  std::string NodeAddress{};
  RawJSON PeerState{};
  ZYX_RECORD(PeerStateInfo, "core_types.PeerStateInfo", ZYX_F(NodeAddress, "node_address"),
             ZYX_F(PeerState, "peer_state"))
};

struct ResultDumpConsensusState {
  RawJSON RoundState{};
  std::vector<PeerStateInfo> Peers{};
  ZYX_RECORD(ResultDumpConsensusState, "core_types.ResultDumpConsensusState", ZYX_F(RoundState, "round_state"),
             ZYX_F(Peers, "peers"))
};

struct ResultConsensusParams {
  int64_t BlockHeight = 0;
  cv::ConsensusParams ConsensusParams{};
  ZYX_RECORD(ResultConsensusParams, "core_types.ResultConsensusParams", ZYX_F(BlockHeight, "block_height"),
             ZYX_F(ConsensusParams, "consensus_params"))
};

// Count is written as "n_txs", not "count". The three numbers are plain fields that nothing here
// derives from Txs, so the code filling the record sets each of them.
struct ResultUnconfirmedTxs {
  int64_t Count = 0;
  int64_t Total = 0;
  int64_t TotalBytes = 0;
  std::vector<cv::Tx> Txs{};
  ZYX_RECORD(ResultUnconfirmedTxs, "core_types.ResultUnconfirmedTxs", ZYX_F(Count, "n_txs"), ZYX_F(Total, "total"),
             ZYX_F(TotalBytes, "total_bytes"), ZYX_F(Txs, "txs"))
  ZYX_AMINO_OUT_OF_LINE(ResultUnconfirmedTxs);
};

// A peer connection's status: the record the multiplexed connection fills.
using ::zyx::vestragraph::p2p::conn::ChannelStatus;
using ::zyx::vestragraph::p2p::conn::ConnectionStatus;
using ::zyx::vestragraph::p2p::conn::FlowStatus;

struct Peer {
  p2p::DefaultNodeInfo NodeInfo{};
  bool IsOutbound = false;
  // ConnectionStatus is the p2p type brought in by the using lines above; types:: is needed again
  // because the member hides that name.
  types::ConnectionStatus ConnectionStatus{};
  std::string RemoteIP{};
  ZYX_RECORD(Peer, "core_types.Peer", ZYX_F(NodeInfo, "node_info"), ZYX_F(IsOutbound, "is_outbound"),
             ZYX_F(ConnectionStatus, "connection_status"), ZYX_F(RemoteIP, "remote_ip"))
};

struct ResultNetInfo {
  bool Listening = false;
  std::vector<std::string> Listeners{};
  // Not computed from Peers: both have to be set, and kept equal, by the code that fills the
  // record.
  int64_t NPeers = 0;
  std::vector<Peer> Peers{};
  ZYX_RECORD(ResultNetInfo, "core_types.ResultNetInfo", ZYX_F(Listening, "listening"), ZYX_F(Listeners, "listeners"),
             ZYX_F(NPeers, "n_peers"), ZYX_F(Peers, "peers"))
};

struct ResultDialSeeds {
  std::string Log{};
  ZYX_RECORD(ResultDialSeeds, "core_types.ResultDialSeeds", ZYX_F(Log, "log"))
};

struct ResultDialPeers {
  std::string Log{};
  ZYX_RECORD(ResultDialPeers, "core_types.ResultDialPeers", ZYX_F(Log, "log"))
};

struct ResultGenesis {
  // Shared rather than copied, so the genesis document must not be changed through this pointer
  // while others hold it.
  std::shared_ptr<cv::GenesisDoc> Genesis{};
  ZYX_RECORD(ResultGenesis, "core_types.ResultGenesis", ZYX_F(Genesis, "genesis"))
  ZYX_AMINO_OUT_OF_LINE(ResultGenesis);
};

// Amino JSON writes 64-bit integers as strings and 32-bit ones as numbers: height 5 with index 2
// becomes "height":"5","index":2. Widening Index would therefore change what clients receive.
struct ResultTx {
  HexBytes Hash{};
  int64_t Height = 0;
  uint32_t Index = 0;
  abci::ResponseDeliverTx TxResult{};
  cv::Tx Tx{};
  cv::TxProof Proof{};

  // An empty proof is left out of the JSON altogether, so a reader must take a missing "proof" as
  // none given.
  ZYX_RECORD(ResultTx, "core_types.ResultTx", ZYX_F(Hash, "hash"), ZYX_F(Height, "height"), ZYX_F(Index, "index"),
             ZYX_F(TxResult, "tx_result"), ZYX_F(Tx, "tx"), ZYX_F(Proof, "proof", record::kOmitEmpty))
  ZYX_AMINO_OUT_OF_LINE(ResultTx);
};

struct ResultTxSearch {
  std::vector<std::shared_ptr<ResultTx>> Txs{};
  // Kept apart from the size of Txs, so that it can be larger when an answer carries only some of
  // the matches.
  int64_t TotalCount = 0;
  ZYX_RECORD(ResultTxSearch, "core_types.ResultTxSearch", ZYX_F(Txs, "txs"), ZYX_F(TotalCount, "total_count"))
};

// A refused transaction is still an ordinary answer: by ABCI convention code 0 means accepted and
// any other code means refused, so callers must look at Code even when the call itself succeeded.
struct ResultBroadcastTx {
  uint32_t Code = 0;
  HexBytes Data{};
  std::string Log{};
  HexBytes Hash{};
  ZYX_RECORD(ResultBroadcastTx, "core_types.ResultBroadcastTx", ZYX_F(Code, "code"), ZYX_F(Data, "data"),
             ZYX_F(Log, "log"), ZYX_F(Hash, "hash"))
};

// Look at CheckTx first. If the check refused the transaction, a DeliverTx left at its defaults
// has code 0, which on its own would read as success; Height likewise stays 0 until it is set.
struct ResultBroadcastTxCommit {
  abci::ResponseCheckTx CheckTx{};
  abci::ResponseDeliverTx DeliverTx{};
  HexBytes Hash{};
  int64_t Height = 0;
  ZYX_RECORD(ResultBroadcastTxCommit, "core_types.ResultBroadcastTxCommit", ZYX_F(CheckTx, "check_tx"),
             ZYX_F(DeliverTx, "deliver_tx"), ZYX_F(Hash, "hash"), ZYX_F(Height, "height"))
};

// ResultEvent, what a subscription pushes, is in result_event.h.

// The answers written as {}.
struct ResultHealth {
  ZYX_RECORD(ResultHealth, "core_types.ResultHealth")
};
// Carries no data: it only acknowledges the request, and the events themselves arrive later as
// separate results.
struct ResultSubscribe {
  ZYX_RECORD(ResultSubscribe, "core_types.ResultSubscribe")
};
struct ResultUnsubscribe {
  ZYX_RECORD(ResultUnsubscribe, "core_types.ResultUnsubscribe")
};
struct ResultUnsafeFlushMempool {
  ZYX_RECORD(ResultUnsafeFlushMempool, "core_types.ResultUnsafeFlushMempool")
};
// With no members to carry an outcome, a failure has to be returned as the route's error; adding a
// field here would change the {} that clients get.
struct ResultUnsafeProfile {
  ZYX_RECORD(ResultUnsafeProfile, "core_types.ResultUnsafeProfile")
};

}  // namespace zyx::vestragraph::rpc::core::types
