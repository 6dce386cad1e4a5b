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
//
// The records are split by purpose (params.h, validator.h, event.h,
// header.h, requests.h, responses.h, envelopes.h); a header that needs one or
// two records includes only those.
#pragma once

#include <tuple>

#include "core/abci/types/envelopes.h"
#include "core/abci/types/event.h"
#include "core/abci/types/header.h"
#include "core/abci/types/params.h"
#include "core/abci/types/requests.h"
#include "core/abci/types/responses.h"
#include "core/abci/types/schema.h"
#include "core/abci/types/validator.h"

namespace zyx::abci::types {

// The records in the schema file's order (RegisterTypes registers them so).
using SchemaRecords =
    std::tuple<Request, RequestEcho, RequestFlush, RequestInfo, RequestSetOption, RequestInitChain, RequestQuery,
               RequestBeginBlock, RequestCheckTx, RequestDeliverTx, RequestEndBlock, RequestCommit, Response,
               ResponseException, ResponseEcho, ResponseFlush, ResponseInfo, ResponseSetOption, ResponseInitChain,
               ResponseQuery, ResponseBeginBlock, ResponseCheckTx, ResponseDeliverTx, ResponseEndBlock, ResponseCommit,
               ConsensusParams, BlockParams, EvidenceParams, ValidatorParams, LastCommitInfo, Event, Header, Version,
               BlockID, PartSetHeader, Validator, ValidatorUpdate, VoteInfo, PubKey, Evidence, Receipt>;

}  // namespace zyx::abci::types
