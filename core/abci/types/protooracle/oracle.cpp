// libprotobuf's reading of the ABCI schema: three files (one per package)
// built into a pool of dynamic messages from a one-line-per-record text.
#include "core/abci/types/protooracle/oracle.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "libs/protowire/descriptor_test.h"

namespace zyx::abci::types::protooracle {
namespace {

namespace gp = google::protobuf;

// The schema, one record a line: full name, then name=number:type fields; a
// '*' before the type makes a list, '|value' after it a member of the oneof
// "value". Types: the scalar names, "enum" (CheckTxType) or a record's full
// name.
constexpr const char* kSchema = R"(
libs.kv.Pair key=1:bytes value=2:bytes
libs.kv.KI64Pair key=1:bytes value=2:int64
libs.crypto.merkle.ProofOp type=1:string key=2:bytes data=3:bytes
libs.crypto.merkle.Proof ops=1:*libs.crypto.merkle.ProofOp
zyx.core.abci.types.RequestEcho message=1:string
zyx.core.abci.types.RequestFlush
zyx.core.abci.types.RequestInfo version=1:string block_version=2:uint64 p2p_version=3:uint64
zyx.core.abci.types.RequestSetOption key=1:string value=2:string
zyx.core.abci.types.RequestInitChain time=1:google.protobuf.Timestamp chain_id=2:string consensus_params=3:zyx.core.abci.types.ConsensusParams validators=4:*zyx.core.abci.types.ValidatorUpdate app_state_bytes=5:bytes
zyx.core.abci.types.RequestQuery data=1:bytes path=2:string height=3:int64 prove=4:bool
zyx.core.abci.types.RequestBeginBlock hash=1:bytes header=2:zyx.core.abci.types.Header last_commit_info=3:zyx.core.abci.types.LastCommitInfo byzantine_validators=4:*zyx.core.abci.types.Evidence receipts=5:*zyx.core.abci.types.Receipt transactions=6:*bytes
zyx.core.abci.types.RequestCheckTx tx=1:bytes type=2:enum
zyx.core.abci.types.RequestDeliverTx tx=1:bytes
zyx.core.abci.types.RequestEndBlock height=1:int64
zyx.core.abci.types.RequestCommit
zyx.core.abci.types.Request echo=2:zyx.core.abci.types.RequestEcho|value flush=3:zyx.core.abci.types.RequestFlush|value info=4:zyx.core.abci.types.RequestInfo|value set_option=5:zyx.core.abci.types.RequestSetOption|value init_chain=6:zyx.core.abci.types.RequestInitChain|value query=7:zyx.core.abci.types.RequestQuery|value begin_block=8:zyx.core.abci.types.RequestBeginBlock|value check_tx=9:zyx.core.abci.types.RequestCheckTx|value deliver_tx=19:zyx.core.abci.types.RequestDeliverTx|value end_block=11:zyx.core.abci.types.RequestEndBlock|value commit=12:zyx.core.abci.types.RequestCommit|value
zyx.core.abci.types.ResponseException error=1:string
zyx.core.abci.types.ResponseEcho message=1:string
zyx.core.abci.types.ResponseFlush
zyx.core.abci.types.ResponseInfo data=1:string version=2:string app_version=3:uint64 last_block_height=4:int64 last_block_app_hash=5:bytes
zyx.core.abci.types.ResponseSetOption code=1:uint32 log=3:string info=4:string
zyx.core.abci.types.ResponseInitChain consensus_params=1:zyx.core.abci.types.ConsensusParams validators=2:*zyx.core.abci.types.ValidatorUpdate
zyx.core.abci.types.ResponseQuery code=1:uint32 log=3:string info=4:string index=5:int64 key=6:bytes value=7:bytes proof=8:libs.crypto.merkle.Proof height=9:int64 codespace=10:string
zyx.core.abci.types.ResponseBeginBlock events=1:*zyx.core.abci.types.Event
zyx.core.abci.types.ResponseCheckTx code=1:uint32 data=2:bytes log=3:string info=4:string gas_wanted=5:int64 gas_used=6:int64 events=7:*zyx.core.abci.types.Event codespace=8:string
zyx.core.abci.types.ResponseDeliverTx code=1:uint32 data=2:bytes log=3:string info=4:string gas_wanted=5:int64 gas_used=6:int64 events=7:*zyx.core.abci.types.Event codespace=8:string
zyx.core.abci.types.ResponseEndBlock validator_updates=1:*zyx.core.abci.types.ValidatorUpdate consensus_param_updates=2:zyx.core.abci.types.ConsensusParams events=3:*zyx.core.abci.types.Event
zyx.core.abci.types.ResponseCommit data=2:bytes
zyx.core.abci.types.Response exception=1:zyx.core.abci.types.ResponseException|value echo=2:zyx.core.abci.types.ResponseEcho|value flush=3:zyx.core.abci.types.ResponseFlush|value info=4:zyx.core.abci.types.ResponseInfo|value set_option=5:zyx.core.abci.types.ResponseSetOption|value init_chain=6:zyx.core.abci.types.ResponseInitChain|value query=7:zyx.core.abci.types.ResponseQuery|value begin_block=8:zyx.core.abci.types.ResponseBeginBlock|value check_tx=9:zyx.core.abci.types.ResponseCheckTx|value deliver_tx=10:zyx.core.abci.types.ResponseDeliverTx|value end_block=11:zyx.core.abci.types.ResponseEndBlock|value commit=12:zyx.core.abci.types.ResponseCommit|value
zyx.core.abci.types.ConsensusParams block=1:zyx.core.abci.types.BlockParams evidence=2:zyx.core.abci.types.EvidenceParams validator=3:zyx.core.abci.types.ValidatorParams
zyx.core.abci.types.BlockParams max_bytes=1:int64 max_gas=2:int64
zyx.core.abci.types.EvidenceParams max_age_num_blocks=1:int64 max_age_duration=2:google.protobuf.Duration
zyx.core.abci.types.ValidatorParams pub_key_types=1:*string
zyx.core.abci.types.LastCommitInfo round=1:int32 votes=2:*zyx.core.abci.types.VoteInfo
zyx.core.abci.types.Event type=1:string attributes=2:*libs.kv.Pair
zyx.core.abci.types.Header version=1:zyx.core.abci.types.Version chain_id=2:string height=3:int64 time=4:google.protobuf.Timestamp last_block_id=5:zyx.core.abci.types.BlockID last_commit_hash=6:bytes data_hash=7:bytes validators_hash=8:bytes next_validators_hash=9:bytes consensus_hash=10:bytes app_hash=11:bytes last_results_hash=12:bytes evidence_hash=13:bytes proposer_address=14:bytes
zyx.core.abci.types.Version Block=1:uint64 App=2:uint64
zyx.core.abci.types.BlockID hash=1:bytes parts_header=2:zyx.core.abci.types.PartSetHeader
zyx.core.abci.types.PartSetHeader total=1:int32 hash=2:bytes
zyx.core.abci.types.Validator address=1:bytes power=3:int64
zyx.core.abci.types.ValidatorUpdate pub_key=1:zyx.core.abci.types.PubKey power=2:int64
zyx.core.abci.types.VoteInfo validator=1:zyx.core.abci.types.Validator signed_last_block=2:bool
zyx.core.abci.types.PubKey type=1:string data=2:bytes
zyx.core.abci.types.Evidence type=1:string validator=2:zyx.core.abci.types.Validator height=3:int64 time=4:google.protobuf.Timestamp total_voting_power=5:int64
zyx.core.abci.types.Receipt pubKey=1:zyx.core.abci.types.PubKey eventCnt=2:int64 txCnt=3:int64
)";

// Builds the three schema files (one per package) into a pool.
class Oracle {
 public:
  // Turns the schema text into three protobuf file descriptions and loads them into schema_, from
  // which Reencode later takes an empty message by full name. Each text line becomes one message
  // and each further word on it one field. Everything is filled in first and added to the pool at
  // the end, so records may refer to others further down the text. A failed load does not throw
  // but clears ok_, which SchemaBuilt reports, so callers should ask that before they trust a
  // result.
  Oracle() {
    std::map<std::string, gp::FileDescriptorProto> files;
    // The loading order at the end of the constructor. The ABCI file imports the other two, and a
    // descriptor pool resolves imports against files it already has, so it must come last.
    std::vector<std::string> order = {"libs.kv", "libs.crypto.merkle", "zyx.core.abci.types"};
    for (const auto& pkg : order) {
      auto& f = files[pkg];
      f.set_name(pkg + ".proto");
      f.set_package(pkg);
      f.set_syntax("proto3");
    }
    // The reference stays valid while the map is used below, since std::map does not move its
    // elements on insertion.
    auto& abci = files["zyx.core.abci.types"];
    for (const char* dep : {"libs.kv.proto", "libs.crypto.merkle.proto", "google/protobuf/timestamp.proto",
                            "google/protobuf/duration.proto"}) {
      abci.add_dependency(dep);
    }
    files["libs.crypto.merkle"].add_dependency("libs.kv.proto");  // harmless; keeps order simple
    auto* e = abci.add_enum_type();
    e->set_name("CheckTxType");
    e->add_value()->set_name("New");
    // The argument of mutable_value is a position and that of set_number the enum number. proto3
    // requires the first value to be zero, so New must stay in front.
    e->mutable_value(0)->set_number(0);
    e->add_value()->set_name("Recheck");
    e->mutable_value(1)->set_number(1);

    std::istringstream lines(kSchema);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string full;
      // Skips blank lines, among them the first one, because the raw string starts with a line
      // break.
      if (!(words >> full)) continue;
      // The last dot separates package from message: libs.kv.Pair gives the package libs.kv and
      // the name Pair. The package has to be one of the three in order; any other would create a
      // new map entry that the final loop never loads.
      const auto dot = full.rfind('.');
      auto* msg = files[full.substr(0, dot)].add_message_type();
      msg->set_name(full.substr(dot + 1));
      std::string field;
      while (words >> field) {
        // For deliver_tx=19:...|value the '=' is at 10 and the ':' at 13, so the name is the first
        // ten characters and the number the two from position 11. std::stoi throws if the part
        // between them does not begin with a number.
        const auto eq = field.find('=');
        const auto colon = field.find(':');
        auto* fd = msg->add_field();
        fd->set_name(field.substr(0, eq));
        fd->set_number(std::stoi(field.substr(eq + 1, colon - eq - 1)));
        std::string type = field.substr(colon + 1);
        // The default for a single field; a '*' further down replaces it with the repeated label.
        fd->set_label(gp::FieldDescriptorProto::LABEL_OPTIONAL);
        // The oneof suffix is cut off before the type is looked up, otherwise "|value" would
        // become part of the type name. The oneof is declared at its first member and later
        // members join index 0, so a record in this text can have one oneof at most, and a
        // different name after a later '|' would be ignored.
        if (const auto bar = type.find('|'); bar != std::string::npos) {
          if (msg->oneof_decl_size() == 0) msg->add_oneof_decl()->set_name(type.substr(bar + 1));
          fd->set_oneof_index(0);
          type = type.substr(0, bar);
        }
        // Must also come before the lookup: *bytes becomes a repeated field of type bytes.
        if (type[0] == '*') {
          fd->set_label(gp::FieldDescriptorProto::LABEL_REPEATED);
          type = type.substr(1);
        }
        static const std::map<std::string, gp::FieldDescriptorProto::Type> scalars = {
            {"string", gp::FieldDescriptorProto::TYPE_STRING}, {"bytes", gp::FieldDescriptorProto::TYPE_BYTES},
            {"int64", gp::FieldDescriptorProto::TYPE_INT64},   {"uint64", gp::FieldDescriptorProto::TYPE_UINT64},
            {"int32", gp::FieldDescriptorProto::TYPE_INT32},   {"uint32", gp::FieldDescriptorProto::TYPE_UINT32},
            {"bool", gp::FieldDescriptorProto::TYPE_BOOL},
        };
        if (auto it = scalars.find(type); it != scalars.end()) {
          fd->set_type(it->second);
        } else if (type == "enum") {
          fd->set_type(gp::FieldDescriptorProto::TYPE_ENUM);
          // The leading dot marks a full name, so protobuf looks it up from the root and not
          // relative to the enclosing message.
          fd->set_type_name(".zyx.core.abci.types.CheckTxType");
        } else {
          // Whatever is neither a scalar nor "enum" is taken as a record name. A misspelt scalar
          // lands here too and becomes a reference to a message that does not exist. A new scalar
          // type needs an entry in the table above.
          fd->set_type(gp::FieldDescriptorProto::TYPE_MESSAGE);
          fd->set_type_name("." + type);
        }
      }
    }
    files["libs.crypto.merkle"].clear_dependency();
    for (const auto& pkg : order) {
      // One failure is enough to leave ok_ false, though the remaining files are still tried.
      if (!schema_.Add(files[pkg])) ok_ = false;
    }
  }

  bool ok() const { return ok_; }

  // The caller owns the message, but its layout comes from schema_, so it must not outlive this
  // object. A null result is what Reencode reports as an unknown type.
  std::unique_ptr<gp::Message> New(const std::string& full_name) { return schema_.New(full_name); }

 private:
  protowire::testing_support::DynamicSchema schema_;
  bool ok_ = true;
};

// Built on the first call and shared from then on; C++ runs the initialisation of a local static
// once even with several threads. The object is never deleted, so the descriptors behind its
// messages last until the process ends.
Oracle& TheOracle() {
  static Oracle* o = new Oracle();
  return *o;
}

}  // namespace

// The first call builds the whole schema. Asking here before the first Reencode separates a broken
// schema from a record that does not match.
bool SchemaBuilt() { return TheOracle().ok(); }

// Parses the bytes as the named record and writes them out again, so that a caller can compare
// libprotobuf's encoding with its own. out is left untouched when the type is unknown or the parse
// fails; read it only after kOk.
Reencoded Reencode(std::string_view full_name, std::span<const uint8_t> bytes, std::string& out) {
  auto msg = TheOracle().New(std::string(full_name));
  if (msg == nullptr) return Reencoded::kNoSuchType;
  // The parser takes an int length, so the input must stay below 2 GiB for the cast to keep its
  // value.
  if (!msg->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return Reencoded::kParseFailed;
  // Without this, a field with a wrong number would be carried through as unknown and written
  // back, and could hide the mistake. Dropped here, at every depth, it is missing from out and a
  // byte comparison shows the difference.
  msg->DiscardUnknownFields();
  out.clear();
  if (!msg->SerializeToString(&out)) return Reencoded::kSerializeFailed;
  return Reencoded::kOk;
}

}  // namespace zyx::abci::types::protooracle
