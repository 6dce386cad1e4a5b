// The ABCI records: the request and response envelopes with their variants,
// the records they carry and the check type. Schema file
// "core/abci/types/types.proto", package "zyx.core.abci.types".
//
// Every record offers Size, Marshal, MarshalTo, MarshalToSizedBuffer,
// Unmarshal (no reset first), Equal and Reset (libs/protowire/codec.h), and
// the message operations of message.h: String (the compact text form),
// Descriptor, the XXX_ hooks and a getter per member (req.GetHeader(), or
// GetHeader(ptr) which also answers for an absent record). The envelopes
// add GetValue, one getter per variant (GetCheckTx() gives the record or
// nullptr) and XXX_OneofWrappers. Clone and MergeFrom follow the protobuf
// merge rules. Byte strings are protowire::Bytes (absent and empty differ in
// memory, not on the wire or in Equal); instants are protowire::Time (zero
// value 0001-01-01T00:00:00Z); the duration is a nanosecond count. Every
// record but the oneof wrappers keeps the bytes of fields its decoder did
// not know in XXX_unrecognized.
//
// ResponseSetOption, ResponseCheckTx, ResponseDeliverTx, ResponseQuery and
// ResponseCommit also have their own JSON form (response_json.h); frames on
// a stream and the envelope constructors are in framing.h; start-up
// registration of the schema is RegisterTypes (registry.h).
//
// These Header, Validator, Event and ConsensusParams are the application
// interface's own and distinct from the engine's records of those names.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "libs/crypto/merkle/proof_records.h"
#include "libs/kv/kv.h"
#include "core/abci/types/message.h"
#include "core/abci/types/response_json.h"
#include "libs/protowire/codec.h"

namespace zyx::abci::types {

using protowire::Bytes;

// The check kind of RequestCheckTx; any other 32-bit value is carried as is.
enum class CheckTxType : int32_t { New = 0, Recheck = 1 };

// Value to name {0: "New", 1: "Recheck"} and its inverse.
const std::map<int32_t, std::string>& CheckTxType_name();
const std::map<std::string, int32_t>& CheckTxType_value();
// "New", "Recheck", or nothing for a value without a name.
std::optional<std::string_view> ProtoEnumName(CheckTxType t);
// The name, or the value as a signed decimal number.
std::string String(CheckTxType t);
// The compressed schema file and the enum's path in it ({0}).
MessageDescriptor EnumDescriptor(CheckTxType t);

// The gzip-compressed serialized file descriptor of
// "core/abci/types/types.proto", embedded at build time.
std::span<const uint8_t> FileDescriptorGzipped();

// The decoders' shared failure values.
inline const errors::Error& ErrInvalidLengthTypes() { return protowire::ErrInvalidLength(); }
inline const errors::Error& ErrIntOverflowTypes() { return protowire::ErrIntOverflow(); }
inline const errors::Error& ErrUnexpectedEndOfGroupTypes() { return protowire::ErrUnexpectedEndOfGroup(); }

// ---- Shared data records ----

struct BlockParams {
  int64_t MaxBytes = 0;
  int64_t MaxGas = 0;
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(BlockParams, "zyx.core.abci.types.BlockParams", F(&BlockParams::MaxBytes, "MaxBytes", "max_bytes"),
             F(&BlockParams::MaxGas, "MaxGas", "max_gas"))
  ZYX_PROTO_METHODS(BlockParams)
  ZYX_PROTO_MESSAGE(BlockParams, FileDescriptorGzipped, 26)
  ZYX_PROTO_GET(MaxBytes)
  ZYX_PROTO_GET(MaxGas)
};

struct EvidenceParams {
  int64_t MaxAgeNumBlocks = 0;
  time::Duration MaxAgeDuration{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(EvidenceParams, "zyx.core.abci.types.EvidenceParams",
             F(&EvidenceParams::MaxAgeNumBlocks, "MaxAgeNumBlocks", "max_age_num_blocks"),
             F(&EvidenceParams::MaxAgeDuration, "MaxAgeDuration", "max_age_duration"))
  ZYX_PROTO_METHODS(EvidenceParams)
  ZYX_PROTO_MESSAGE(EvidenceParams, FileDescriptorGzipped, 27)
  ZYX_PROTO_GET(MaxAgeNumBlocks)
  ZYX_PROTO_GET(MaxAgeDuration)
};

struct ValidatorParams {
  std::vector<std::string> PubKeyTypes{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(ValidatorParams, "zyx.core.abci.types.ValidatorParams",
             F(&ValidatorParams::PubKeyTypes, "PubKeyTypes", "pub_key_types"))
  ZYX_PROTO_METHODS(ValidatorParams)
  ZYX_PROTO_MESSAGE(ValidatorParams, FileDescriptorGzipped, 28)
  ZYX_PROTO_GET(PubKeyTypes)
};

struct ConsensusParams {
  std::optional<BlockParams> Block{};
  std::optional<EvidenceParams> Evidence{};
  std::optional<ValidatorParams> Validator{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(ConsensusParams, "zyx.core.abci.types.ConsensusParams", F(&ConsensusParams::Block, "Block", "block"),
             F(&ConsensusParams::Evidence, "Evidence", "evidence"),
             F(&ConsensusParams::Validator, "Validator", "validator"))
  ZYX_PROTO_METHODS(ConsensusParams)
  ZYX_PROTO_MESSAGE(ConsensusParams, FileDescriptorGzipped, 25)
  ZYX_PROTO_GET(Block)
  ZYX_PROTO_GET(Evidence)
  ZYX_PROTO_GET(Validator)
};

struct PubKey {
  std::string Type{};
  Bytes Data{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(PubKey, "zyx.core.abci.types.PubKey", F(&PubKey::Type, "Type", "type"),
             F(&PubKey::Data, "Data", "data"))
  ZYX_PROTO_METHODS(PubKey)
  ZYX_PROTO_MESSAGE(PubKey, FileDescriptorGzipped, 38)
  ZYX_PROTO_GET(Type)
  ZYX_PROTO_GET(Data)
};

struct Validator {
  Bytes Address{};
  int64_t Power = 0;  // number 3; there is no field 2
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(Validator, "zyx.core.abci.types.Validator", F(&Validator::Address, "Address", "address"),
             F(&Validator::Power, "Power", "power").Number(3))
  ZYX_PROTO_METHODS(Validator)
  ZYX_PROTO_MESSAGE(Validator, FileDescriptorGzipped, 35)
  ZYX_PROTO_GET(Address)
  ZYX_PROTO_GET(Power)
};

struct ValidatorUpdate {
  types::PubKey PubKey{};
  int64_t Power = 0;
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(ValidatorUpdate, "zyx.core.abci.types.ValidatorUpdate",
             F(&ValidatorUpdate::PubKey, "PubKey", "pub_key"), F(&ValidatorUpdate::Power, "Power", "power"))
  ZYX_PROTO_METHODS(ValidatorUpdate)
  ZYX_PROTO_MESSAGE(ValidatorUpdate, FileDescriptorGzipped, 36)
  ZYX_PROTO_GET(PubKey)
  ZYX_PROTO_GET(Power)
};

struct VoteInfo {
  types::Validator Validator{};
  bool SignedLastBlock = false;
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(VoteInfo, "zyx.core.abci.types.VoteInfo", F(&VoteInfo::Validator, "Validator", "validator"),
             F(&VoteInfo::SignedLastBlock, "SignedLastBlock", "signed_last_block"))
  ZYX_PROTO_METHODS(VoteInfo)
  ZYX_PROTO_MESSAGE(VoteInfo, FileDescriptorGzipped, 37)
  ZYX_PROTO_GET(Validator)
  ZYX_PROTO_GET(SignedLastBlock)
};

struct LastCommitInfo {
  int32_t Round = 0;
  std::vector<VoteInfo> Votes{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(LastCommitInfo, "zyx.core.abci.types.LastCommitInfo", F(&LastCommitInfo::Round, "Round", "round"),
             F(&LastCommitInfo::Votes, "Votes", "votes"))
  ZYX_PROTO_METHODS(LastCommitInfo)
  ZYX_PROTO_MESSAGE(LastCommitInfo, FileDescriptorGzipped, 29)
  ZYX_PROTO_GET(Round)
  ZYX_PROTO_GET(Votes)
};

struct Event {
  std::string Type{};
  std::vector<kv::Pair> Attributes{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(Event, "zyx.core.abci.types.Event", F(&Event::Type, "Type", "type"),
             F(&Event::Attributes, "Attributes", "attributes"))
  ZYX_PROTO_METHODS(Event)
  ZYX_PROTO_MESSAGE(Event, FileDescriptorGzipped, 30)
  ZYX_PROTO_GET(Type)
  ZYX_PROTO_GET(Attributes)
};

struct Version {
  uint64_t Block = 0;
  uint64_t App = 0;
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(Version, "zyx.core.abci.types.Version", F(&Version::Block, "Block", "Block"),
             F(&Version::App, "App", "App"))
  ZYX_PROTO_METHODS(Version)
  ZYX_PROTO_MESSAGE(Version, FileDescriptorGzipped, 32)
  ZYX_PROTO_GET(Block)
  ZYX_PROTO_GET(App)
};

struct PartSetHeader {
  int32_t Total = 0;
  Bytes Hash{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(PartSetHeader, "zyx.core.abci.types.PartSetHeader", F(&PartSetHeader::Total, "Total", "total"),
             F(&PartSetHeader::Hash, "Hash", "hash"))
  ZYX_PROTO_METHODS(PartSetHeader)
  ZYX_PROTO_MESSAGE(PartSetHeader, FileDescriptorGzipped, 34)
  ZYX_PROTO_GET(Total)
  ZYX_PROTO_GET(Hash)
};

struct BlockID {
  Bytes Hash{};
  PartSetHeader PartsHeader{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(BlockID, "zyx.core.abci.types.BlockID", F(&BlockID::Hash, "Hash", "hash"),
             F(&BlockID::PartsHeader, "PartsHeader", "parts_header"))
  ZYX_PROTO_METHODS(BlockID)
  ZYX_PROTO_MESSAGE(BlockID, FileDescriptorGzipped, 33)
  ZYX_PROTO_GET(Hash)
  ZYX_PROTO_GET(PartsHeader)
};

struct Header {
  types::Version Version{};
  std::string ChainID{};
  int64_t Height = 0;
  protowire::Time Time{};
  BlockID LastBlockId{};
  Bytes LastCommitHash{};
  Bytes DataHash{};
  Bytes ValidatorsHash{};
  Bytes NextValidatorsHash{};
  Bytes ConsensusHash{};
  Bytes AppHash{};
  Bytes LastResultsHash{};
  Bytes EvidenceHash{};
  Bytes ProposerAddress{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(Header, "zyx.core.abci.types.Header", F(&Header::Version, "Version", "version"),
             F(&Header::ChainID, "ChainID", "chain_id"), F(&Header::Height, "Height", "height"),
             F(&Header::Time, "Time", "time"), F(&Header::LastBlockId, "LastBlockId", "last_block_id"),
             F(&Header::LastCommitHash, "LastCommitHash", "last_commit_hash"),
             F(&Header::DataHash, "DataHash", "data_hash"),
             F(&Header::ValidatorsHash, "ValidatorsHash", "validators_hash"),
             F(&Header::NextValidatorsHash, "NextValidatorsHash", "next_validators_hash"),
             F(&Header::ConsensusHash, "ConsensusHash", "consensus_hash"), F(&Header::AppHash, "AppHash", "app_hash"),
             F(&Header::LastResultsHash, "LastResultsHash", "last_results_hash"),
             F(&Header::EvidenceHash, "EvidenceHash", "evidence_hash"),
             F(&Header::ProposerAddress, "ProposerAddress", "proposer_address"))
  ZYX_PROTO_METHODS(Header)
  ZYX_PROTO_MESSAGE(Header, FileDescriptorGzipped, 31)
  ZYX_PROTO_GET(Version)
  ZYX_PROTO_GET(ChainID)
  ZYX_PROTO_GET(Height)
  ZYX_PROTO_GET(Time)
  ZYX_PROTO_GET(LastBlockId)
  ZYX_PROTO_GET(LastCommitHash)
  ZYX_PROTO_GET(DataHash)
  ZYX_PROTO_GET(ValidatorsHash)
  ZYX_PROTO_GET(NextValidatorsHash)
  ZYX_PROTO_GET(ConsensusHash)
  ZYX_PROTO_GET(AppHash)
  ZYX_PROTO_GET(LastResultsHash)
  ZYX_PROTO_GET(EvidenceHash)
  ZYX_PROTO_GET(ProposerAddress)
};

struct Evidence {
  std::string Type{};
  types::Validator Validator{};
  int64_t Height = 0;
  protowire::Time Time{};
  int64_t TotalVotingPower = 0;
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(Evidence, "zyx.core.abci.types.Evidence", F(&Evidence::Type, "Type", "type"),
             F(&Evidence::Validator, "Validator", "validator"), F(&Evidence::Height, "Height", "height"),
             F(&Evidence::Time, "Time", "time"),
             F(&Evidence::TotalVotingPower, "TotalVotingPower", "total_voting_power"))
  ZYX_PROTO_METHODS(Evidence)
  ZYX_PROTO_MESSAGE(Evidence, FileDescriptorGzipped, 39)
  ZYX_PROTO_GET(Type)
  ZYX_PROTO_GET(Validator)
  ZYX_PROTO_GET(Height)
  ZYX_PROTO_GET(Time)
  ZYX_PROTO_GET(TotalVotingPower)
};

// The engine's count of the events and transactions one validator
// contributed to a block; its schema names are lower camel case.
struct Receipt {
  types::PubKey PubKey{};
  int64_t EventCnt = 0;
  int64_t TxCnt = 0;
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(Receipt, "zyx.core.abci.types.Receipt", F(&Receipt::PubKey, "PubKey", "pubKey"),
             F(&Receipt::EventCnt, "EventCnt", "eventCnt"), F(&Receipt::TxCnt, "TxCnt", "txCnt"))
  ZYX_PROTO_METHODS(Receipt)
  ZYX_PROTO_MESSAGE(Receipt, FileDescriptorGzipped, 40)
  ZYX_PROTO_GET(PubKey)
  ZYX_PROTO_GET(EventCnt)
  ZYX_PROTO_GET(TxCnt)
};

// ---- Requests ----

struct RequestEcho {
  std::string Message{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(RequestEcho, "zyx.core.abci.types.RequestEcho", F(&RequestEcho::Message, "Message", "message"))
  ZYX_PROTO_METHODS(RequestEcho)
  ZYX_PROTO_MESSAGE(RequestEcho, FileDescriptorGzipped, 1)
  ZYX_PROTO_GET(Message)
};

struct RequestFlush {
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(RequestFlush, "zyx.core.abci.types.RequestFlush")
  ZYX_PROTO_METHODS(RequestFlush)
  ZYX_PROTO_MESSAGE(RequestFlush, FileDescriptorGzipped, 2)
};

struct RequestInfo {
  std::string Version{};
  uint64_t BlockVersion = 0;
  uint64_t P2PVersion = 0;
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(RequestInfo, "zyx.core.abci.types.RequestInfo", F(&RequestInfo::Version, "Version", "version"),
             F(&RequestInfo::BlockVersion, "BlockVersion", "block_version"),
             F(&RequestInfo::P2PVersion, "P2PVersion", "p2p_version"))
  ZYX_PROTO_METHODS(RequestInfo)
  ZYX_PROTO_MESSAGE(RequestInfo, FileDescriptorGzipped, 3)
  ZYX_PROTO_GET(Version)
  ZYX_PROTO_GET(BlockVersion)
  ZYX_PROTO_GET(P2PVersion)
};

struct RequestSetOption {
  std::string Key{};
  std::string Value{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(RequestSetOption, "zyx.core.abci.types.RequestSetOption", F(&RequestSetOption::Key, "Key", "key"),
             F(&RequestSetOption::Value, "Value", "value"))
  ZYX_PROTO_METHODS(RequestSetOption)
  ZYX_PROTO_MESSAGE(RequestSetOption, FileDescriptorGzipped, 4)
  ZYX_PROTO_GET(Key)
  ZYX_PROTO_GET(Value)
};

struct RequestInitChain {
  protowire::Time Time{};
  std::string ChainId{};
  std::optional<types::ConsensusParams> ConsensusParams{};
  std::vector<ValidatorUpdate> Validators{};
  Bytes AppStateBytes{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(RequestInitChain, "zyx.core.abci.types.RequestInitChain", F(&RequestInitChain::Time, "Time", "time"),
             F(&RequestInitChain::ChainId, "ChainId", "chain_id"),
             F(&RequestInitChain::ConsensusParams, "ConsensusParams", "consensus_params"),
             F(&RequestInitChain::Validators, "Validators", "validators"),
             F(&RequestInitChain::AppStateBytes, "AppStateBytes", "app_state_bytes"))
  ZYX_PROTO_METHODS(RequestInitChain)
  ZYX_PROTO_MESSAGE(RequestInitChain, FileDescriptorGzipped, 5)
  ZYX_PROTO_GET(Time)
  ZYX_PROTO_GET(ChainId)
  ZYX_PROTO_GET(ConsensusParams)
  ZYX_PROTO_GET(Validators)
  ZYX_PROTO_GET(AppStateBytes)
};

struct RequestQuery {
  Bytes Data{};
  std::string Path{};
  int64_t Height = 0;
  bool Prove = false;
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(RequestQuery, "zyx.core.abci.types.RequestQuery", F(&RequestQuery::Data, "Data", "data"),
             F(&RequestQuery::Path, "Path", "path"), F(&RequestQuery::Height, "Height", "height"),
             F(&RequestQuery::Prove, "Prove", "prove"))
  ZYX_PROTO_METHODS(RequestQuery)
  ZYX_PROTO_MESSAGE(RequestQuery, FileDescriptorGzipped, 6)
  ZYX_PROTO_GET(Data)
  ZYX_PROTO_GET(Path)
  ZYX_PROTO_GET(Height)
  ZYX_PROTO_GET(Prove)
};

struct RequestBeginBlock {
  Bytes Hash{};
  types::Header Header{};
  types::LastCommitInfo LastCommitInfo{};
  std::vector<Evidence> ByzantineValidators{};
  std::vector<Receipt> Receipts{};
  std::vector<std::vector<uint8_t>> Transactions{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(RequestBeginBlock, "zyx.core.abci.types.RequestBeginBlock", F(&RequestBeginBlock::Hash, "Hash", "hash"),
             F(&RequestBeginBlock::Header, "Header", "header"),
             F(&RequestBeginBlock::LastCommitInfo, "LastCommitInfo", "last_commit_info"),
             F(&RequestBeginBlock::ByzantineValidators, "ByzantineValidators", "byzantine_validators"),
             F(&RequestBeginBlock::Receipts, "Receipts", "receipts"),
             F(&RequestBeginBlock::Transactions, "Transactions", "transactions"))
  ZYX_PROTO_METHODS(RequestBeginBlock)
  ZYX_PROTO_MESSAGE(RequestBeginBlock, FileDescriptorGzipped, 7)
  ZYX_PROTO_GET(Hash)
  ZYX_PROTO_GET(Header)
  ZYX_PROTO_GET(LastCommitInfo)
  ZYX_PROTO_GET(ByzantineValidators)
  ZYX_PROTO_GET(Receipts)
  ZYX_PROTO_GET(Transactions)
};

struct RequestCheckTx {
  Bytes Tx{};
  CheckTxType Type = CheckTxType::New;
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(RequestCheckTx, "zyx.core.abci.types.RequestCheckTx", F(&RequestCheckTx::Tx, "Tx", "tx"),
             F(&RequestCheckTx::Type, "Type", "type"))
  ZYX_PROTO_METHODS(RequestCheckTx)
  ZYX_PROTO_MESSAGE(RequestCheckTx, FileDescriptorGzipped, 8)
  ZYX_PROTO_GET(Tx)
  ZYX_PROTO_GET(Type)
};

struct RequestDeliverTx {
  Bytes Tx{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(RequestDeliverTx, "zyx.core.abci.types.RequestDeliverTx", F(&RequestDeliverTx::Tx, "Tx", "tx"))
  ZYX_PROTO_METHODS(RequestDeliverTx)
  ZYX_PROTO_MESSAGE(RequestDeliverTx, FileDescriptorGzipped, 9)
  ZYX_PROTO_GET(Tx)
};

struct RequestEndBlock {
  int64_t Height = 0;
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(RequestEndBlock, "zyx.core.abci.types.RequestEndBlock", F(&RequestEndBlock::Height, "Height", "height"))
  ZYX_PROTO_METHODS(RequestEndBlock)
  ZYX_PROTO_MESSAGE(RequestEndBlock, FileDescriptorGzipped, 10)
  ZYX_PROTO_GET(Height)
};

struct RequestCommit {
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(RequestCommit, "zyx.core.abci.types.RequestCommit")
  ZYX_PROTO_METHODS(RequestCommit)
  ZYX_PROTO_MESSAGE(RequestCommit, FileDescriptorGzipped, 11)
};

// ---- Responses ----

struct ResponseException {
  std::string Error{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(ResponseException, "zyx.core.abci.types.ResponseException",
             F(&ResponseException::Error, "Error", "error"))
  ZYX_PROTO_METHODS(ResponseException)
  ZYX_PROTO_MESSAGE(ResponseException, FileDescriptorGzipped, 13)
  ZYX_PROTO_GET(Error)
};

struct ResponseEcho {
  std::string Message{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(ResponseEcho, "zyx.core.abci.types.ResponseEcho", F(&ResponseEcho::Message, "Message", "message"))
  ZYX_PROTO_METHODS(ResponseEcho)
  ZYX_PROTO_MESSAGE(ResponseEcho, FileDescriptorGzipped, 14)
  ZYX_PROTO_GET(Message)
};

struct ResponseFlush {
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(ResponseFlush, "zyx.core.abci.types.ResponseFlush")
  ZYX_PROTO_METHODS(ResponseFlush)
  ZYX_PROTO_MESSAGE(ResponseFlush, FileDescriptorGzipped, 15)
};

struct ResponseInfo {
  std::string Data{};
  std::string Version{};
  uint64_t AppVersion = 0;
  int64_t LastBlockHeight = 0;
  Bytes LastBlockAppHash{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(ResponseInfo, "zyx.core.abci.types.ResponseInfo", F(&ResponseInfo::Data, "Data", "data"),
             F(&ResponseInfo::Version, "Version", "version"),
             F(&ResponseInfo::AppVersion, "AppVersion", "app_version"),
             F(&ResponseInfo::LastBlockHeight, "LastBlockHeight", "last_block_height"),
             F(&ResponseInfo::LastBlockAppHash, "LastBlockAppHash", "last_block_app_hash"))
  ZYX_PROTO_METHODS(ResponseInfo)
  ZYX_PROTO_MESSAGE(ResponseInfo, FileDescriptorGzipped, 16)
  ZYX_PROTO_GET(Data)
  ZYX_PROTO_GET(Version)
  ZYX_PROTO_GET(AppVersion)
  ZYX_PROTO_GET(LastBlockHeight)
  ZYX_PROTO_GET(LastBlockAppHash)
};

struct ResponseSetOption {
  uint32_t Code = 0;
  std::string Log{};
  std::string Info{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(ResponseSetOption, "zyx.core.abci.types.ResponseSetOption",
             F(&ResponseSetOption::Code, "Code", "code"), F(&ResponseSetOption::Log, "Log", "log").Number(3),
             F(&ResponseSetOption::Info, "Info", "info"))
  ZYX_PROTO_METHODS(ResponseSetOption)
  ZYX_PROTO_MESSAGE(ResponseSetOption, FileDescriptorGzipped, 17)
  ZYX_PROTO_GET(Code)
  ZYX_PROTO_GET(Log)
  ZYX_PROTO_GET(Info)
  ZYX_ABCI_RESPONSE_JSON_METHODS(ResponseSetOption)
};

struct ResponseInitChain {
  std::optional<types::ConsensusParams> ConsensusParams{};
  std::vector<ValidatorUpdate> Validators{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(ResponseInitChain, "zyx.core.abci.types.ResponseInitChain",
             F(&ResponseInitChain::ConsensusParams, "ConsensusParams", "consensus_params"),
             F(&ResponseInitChain::Validators, "Validators", "validators"))
  ZYX_PROTO_METHODS(ResponseInitChain)
  ZYX_PROTO_MESSAGE(ResponseInitChain, FileDescriptorGzipped, 18)
  ZYX_PROTO_GET(ConsensusParams)
  ZYX_PROTO_GET(Validators)
};

struct ResponseQuery {
  uint32_t Code = 0;
  std::string Log{};
  std::string Info{};
  int64_t Index = 0;
  Bytes Key{};
  Bytes Value{};
  std::optional<crypto::merkle::Proof> Proof{};
  int64_t Height = 0;
  std::string Codespace{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(ResponseQuery, "zyx.core.abci.types.ResponseQuery", F(&ResponseQuery::Code, "Code", "code"),
             F(&ResponseQuery::Log, "Log", "log").Number(3), F(&ResponseQuery::Info, "Info", "info"),
             F(&ResponseQuery::Index, "Index", "index"), F(&ResponseQuery::Key, "Key", "key"),
             F(&ResponseQuery::Value, "Value", "value"), F(&ResponseQuery::Proof, "Proof", "proof"),
             F(&ResponseQuery::Height, "Height", "height"), F(&ResponseQuery::Codespace, "Codespace", "codespace"))
  ZYX_PROTO_METHODS(ResponseQuery)
  ZYX_PROTO_MESSAGE(ResponseQuery, FileDescriptorGzipped, 19)
  ZYX_PROTO_GET(Code)
  ZYX_PROTO_GET(Log)
  ZYX_PROTO_GET(Info)
  ZYX_PROTO_GET(Index)
  ZYX_PROTO_GET(Key)
  ZYX_PROTO_GET(Value)
  ZYX_PROTO_GET(Proof)
  ZYX_PROTO_GET(Height)
  ZYX_PROTO_GET(Codespace)
  ZYX_ABCI_RESPONSE_JSON_METHODS(ResponseQuery)
  // Success is code 0, whatever the log says.
  bool IsOK() const { return Code == 0; }
  bool IsErr() const { return Code != 0; }
};

struct ResponseBeginBlock {
  std::vector<Event> Events{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(ResponseBeginBlock, "zyx.core.abci.types.ResponseBeginBlock",
             F(&ResponseBeginBlock::Events, "Events", "events"))
  ZYX_PROTO_METHODS(ResponseBeginBlock)
  ZYX_PROTO_MESSAGE(ResponseBeginBlock, FileDescriptorGzipped, 20)
  ZYX_PROTO_GET(Events)
};

// ResponseCheckTx and ResponseDeliverTx share their fields.
#define ZYX_ABCI_TX_RESULT(Self, full_name, index)                                                                \
  struct Self {                                                                                              \
    uint32_t Code = 0;                                                                                       \
    Bytes Data{};                                                                                              \
    std::string Log{};                                                                                         \
    std::string Info{};                                                                                        \
    int64_t GasWanted = 0;                                                                                   \
    int64_t GasUsed = 0;                                                                                     \
    std::vector<Event> Events{};                                                                               \
    std::string Codespace{};                                                                                   \
    std::vector<uint8_t> XXX_unrecognized{};                                                                   \
    ZYX_RECORD(Self, full_name, F(&Self::Code, "Code", "code"), F(&Self::Data, "Data", "data"),              \
               F(&Self::Log, "Log", "log"), F(&Self::Info, "Info", "info"),                                  \
               F(&Self::GasWanted, "GasWanted", "gas_wanted"), F(&Self::GasUsed, "GasUsed", "gas_used"),      \
               F(&Self::Events, "Events", "events"), F(&Self::Codespace, "Codespace", "codespace"))          \
    ZYX_PROTO_METHODS(Self)                                                                                  \
    ZYX_PROTO_MESSAGE(Self, FileDescriptorGzipped, index)                                                                                  \
    ZYX_PROTO_GET(Code)                                                                                  \
    ZYX_PROTO_GET(Data)                                                                                  \
    ZYX_PROTO_GET(Log)                                                                                  \
    ZYX_PROTO_GET(Info)                                                                                  \
    ZYX_PROTO_GET(GasWanted)                                                                                  \
    ZYX_PROTO_GET(GasUsed)                                                                                  \
    ZYX_PROTO_GET(Events)                                                                                  \
    ZYX_PROTO_GET(Codespace)                                                                                  \
    ZYX_ABCI_RESPONSE_JSON_METHODS(Self)                                                                     \
    bool IsOK() const { return Code == 0; }                                                                  \
    bool IsErr() const { return Code != 0; }                                                                 \
  };
ZYX_ABCI_TX_RESULT(ResponseCheckTx, "zyx.core.abci.types.ResponseCheckTx", 21)
ZYX_ABCI_TX_RESULT(ResponseDeliverTx, "zyx.core.abci.types.ResponseDeliverTx", 22)
#undef ZYX_ABCI_TX_RESULT

struct ResponseEndBlock {
  std::vector<ValidatorUpdate> ValidatorUpdates{};
  std::optional<ConsensusParams> ConsensusParamUpdates{};
  std::vector<Event> Events{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(ResponseEndBlock, "zyx.core.abci.types.ResponseEndBlock",
             F(&ResponseEndBlock::ValidatorUpdates, "ValidatorUpdates", "validator_updates"),
             F(&ResponseEndBlock::ConsensusParamUpdates, "ConsensusParamUpdates", "consensus_param_updates"),
             F(&ResponseEndBlock::Events, "Events", "events"))
  ZYX_PROTO_METHODS(ResponseEndBlock)
  ZYX_PROTO_MESSAGE(ResponseEndBlock, FileDescriptorGzipped, 23)
  ZYX_PROTO_GET(ValidatorUpdates)
  ZYX_PROTO_GET(ConsensusParamUpdates)
  ZYX_PROTO_GET(Events)
};

struct ResponseCommit {
  Bytes Data;  // number 2; there is no field 1
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(ResponseCommit, "zyx.core.abci.types.ResponseCommit",
             F(&ResponseCommit::Data, "Data", "data").Number(2))
  ZYX_PROTO_METHODS(ResponseCommit)
  ZYX_PROTO_MESSAGE(ResponseCommit, FileDescriptorGzipped, 24)
  ZYX_PROTO_GET(Data)
  ZYX_ABCI_RESPONSE_JSON_METHODS(ResponseCommit)
};

// ---- The oneof wrappers and the envelopes ----
//
// A wrapper holds its variant record or nothing; holding nothing it has
// size 0 and writes nothing, yet an envelope with it differs (Equal) from an
// envelope without a variant.
#define ZYX_ABCI_VARIANT(Wrapper, Inner, Name, json, number)                                     \
  struct Wrapper {                                                                               \
    std::optional<types::Inner> Name{};                                                            \
    ZYX_RECORD(Wrapper, "zyx.core.abci.types." #Wrapper, F(&Wrapper::Name, #Name, json).Number(number)) \
    ZYX_PROTO_METHODS(Wrapper)                                                                   \
  };

ZYX_ABCI_VARIANT(Request_Echo, RequestEcho, Echo, "echo", 2)
ZYX_ABCI_VARIANT(Request_Flush, RequestFlush, Flush, "flush", 3)
ZYX_ABCI_VARIANT(Request_Info, RequestInfo, Info, "info", 4)
ZYX_ABCI_VARIANT(Request_SetOption, RequestSetOption, SetOption, "set_option", 5)
ZYX_ABCI_VARIANT(Request_InitChain, RequestInitChain, InitChain, "init_chain", 6)
ZYX_ABCI_VARIANT(Request_Query, RequestQuery, Query, "query", 7)
ZYX_ABCI_VARIANT(Request_BeginBlock, RequestBeginBlock, BeginBlock, "begin_block", 8)
ZYX_ABCI_VARIANT(Request_CheckTx, RequestCheckTx, CheckTx, "check_tx", 9)
ZYX_ABCI_VARIANT(Request_DeliverTx, RequestDeliverTx, DeliverTx, "deliver_tx", 19)
ZYX_ABCI_VARIANT(Request_EndBlock, RequestEndBlock, EndBlock, "end_block", 11)
ZYX_ABCI_VARIANT(Request_Commit, RequestCommit, Commit, "commit", 12)

ZYX_ABCI_VARIANT(Response_Exception, ResponseException, Exception, "exception", 1)
ZYX_ABCI_VARIANT(Response_Echo, ResponseEcho, Echo, "echo", 2)
ZYX_ABCI_VARIANT(Response_Flush, ResponseFlush, Flush, "flush", 3)
ZYX_ABCI_VARIANT(Response_Info, ResponseInfo, Info, "info", 4)
ZYX_ABCI_VARIANT(Response_SetOption, ResponseSetOption, SetOption, "set_option", 5)
ZYX_ABCI_VARIANT(Response_InitChain, ResponseInitChain, InitChain, "init_chain", 6)
ZYX_ABCI_VARIANT(Response_Query, ResponseQuery, Query, "query", 7)
ZYX_ABCI_VARIANT(Response_BeginBlock, ResponseBeginBlock, BeginBlock, "begin_block", 8)
ZYX_ABCI_VARIANT(Response_CheckTx, ResponseCheckTx, CheckTx, "check_tx", 9)
ZYX_ABCI_VARIANT(Response_DeliverTx, ResponseDeliverTx, DeliverTx, "deliver_tx", 10)
ZYX_ABCI_VARIANT(Response_EndBlock, ResponseEndBlock, EndBlock, "end_block", 11)
ZYX_ABCI_VARIANT(Response_Commit, ResponseCommit, Commit, "commit", 12)
#undef ZYX_ABCI_VARIANT

using RequestValue = protowire::Oneof<Request_Echo, Request_Flush, Request_Info, Request_SetOption, Request_InitChain,
                                      Request_Query, Request_BeginBlock, Request_CheckTx, Request_DeliverTx,
                                      Request_EndBlock, Request_Commit>;
using ResponseValue =
    protowire::Oneof<Response_Exception, Response_Echo, Response_Flush, Response_Info, Response_SetOption,
                     Response_InitChain, Response_Query, Response_BeginBlock, Response_CheckTx, Response_DeliverTx,
                     Response_EndBlock, Response_Commit>;

// A request: one variant (the last one on the wire wins, nothing merges).
struct Request {
  RequestValue value{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(Request, "zyx.core.abci.types.Request", F(&Request::value, "Value", "value"))
  ZYX_PROTO_METHODS(Request)
  ZYX_PROTO_MESSAGE(Request, FileDescriptorGzipped, 0)
  // The wrapper held (the monostate when none).
  const RequestValue& GetValue() const { return value; }
  friend const RequestValue& GetValue(const Request* r) {
    static const RequestValue none{};
    return r != nullptr ? r->value : none;
  }
  ZYX_PROTO_GET_VARIANT(Request_Echo, Echo)
  ZYX_PROTO_GET_VARIANT(Request_Flush, Flush)
  ZYX_PROTO_GET_VARIANT(Request_Info, Info)
  ZYX_PROTO_GET_VARIANT(Request_SetOption, SetOption)
  ZYX_PROTO_GET_VARIANT(Request_InitChain, InitChain)
  ZYX_PROTO_GET_VARIANT(Request_Query, Query)
  ZYX_PROTO_GET_VARIANT(Request_BeginBlock, BeginBlock)
  ZYX_PROTO_GET_VARIANT(Request_CheckTx, CheckTx)
  ZYX_PROTO_GET_VARIANT(Request_DeliverTx, DeliverTx)
  ZYX_PROTO_GET_VARIANT(Request_EndBlock, EndBlock)
  ZYX_PROTO_GET_VARIANT(Request_Commit, Commit)
  // The wrapper type names in declaration order.
  static std::vector<std::string_view> XXX_OneofWrappers();
};

struct Response {
  ResponseValue value{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(Response, "zyx.core.abci.types.Response", F(&Response::value, "Value", "value"))
  ZYX_PROTO_METHODS(Response)
  ZYX_PROTO_MESSAGE(Response, FileDescriptorGzipped, 12)
  // The wrapper held (the monostate when none).
  const ResponseValue& GetValue() const { return value; }
  friend const ResponseValue& GetValue(const Response* r) {
    static const ResponseValue none{};
    return r != nullptr ? r->value : none;
  }
  ZYX_PROTO_GET_VARIANT(Response_Exception, Exception)
  ZYX_PROTO_GET_VARIANT(Response_Echo, Echo)
  ZYX_PROTO_GET_VARIANT(Response_Flush, Flush)
  ZYX_PROTO_GET_VARIANT(Response_Info, Info)
  ZYX_PROTO_GET_VARIANT(Response_SetOption, SetOption)
  ZYX_PROTO_GET_VARIANT(Response_InitChain, InitChain)
  ZYX_PROTO_GET_VARIANT(Response_Query, Query)
  ZYX_PROTO_GET_VARIANT(Response_BeginBlock, BeginBlock)
  ZYX_PROTO_GET_VARIANT(Response_CheckTx, CheckTx)
  ZYX_PROTO_GET_VARIANT(Response_DeliverTx, DeliverTx)
  ZYX_PROTO_GET_VARIANT(Response_EndBlock, EndBlock)
  ZYX_PROTO_GET_VARIANT(Response_Commit, Commit)
  // The wrapper type names in declaration order.
  static std::vector<std::string_view> XXX_OneofWrappers();
};

}  // namespace zyx::abci::types
