// The consensus gossip messages: what a node knows (KnownsMessage, channel
// 0x20), what it asks for (SyncRequestMessage) and the answer with events in
// wire form (SyncMessage, both on 0x21). ProcessSigPoolMessage is registered
// but never sent; a received one is ignored.
//
//   auto msg = consensus::decodeMsg(bz);           // size check first
//   if (!msg.err) err = msg.value->ValidateBasic();
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/consensus/vestragraph/consensus/known_map.h"
#include "core/consensus/vestragraph/types/wapper_event.h"
#include "libs/amino/amino.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::vestragraph::consensus {

inline constexpr size_t maxMsgSize = 10485760;

struct Known {
  std::string Participant;  // upper-case hex of the validator address
  int64_t LastIndex = 0;

  // "ID:%v Last:%v".
  std::string String() const;
  friend bool operator==(const Known&, const Known&) = default;
  ZYX_RECORD(Known, "consensus.Known", ZYX_F(Participant), ZYX_F(LastIndex))
};

class Message {
 public:
  virtual ~Message() = default;
  ZYX_INTERFACE(Message, "consensus.Message");
  virtual errors::Error ValidateBasic() const = 0;
  virtual std::string String() const = 0;
};
using MessagePtr = std::shared_ptr<Message>;

struct KnownsMessage final : Message {
  std::string From;
  std::vector<Known> Knowns;

  errors::Error ValidateBasic() const override;
  std::string String() const override;
  ZYX_RECORD(KnownsMessage, "consensus.KnownsMessage", ZYX_F(From), ZYX_F(Knowns))
};

struct SyncRequestMessage final : Message {
  std::string From;
  std::string ID;
  std::vector<Known> NeedEvents;

  errors::Error ValidateBasic() const override;
  std::string String() const override;
  ZYX_RECORD(SyncRequestMessage, "consensus.SyncRequestMessage", ZYX_F(From), ZYX_F(ID), ZYX_F(NeedEvents))
};

struct SyncMessage final : Message {
  std::string ID;
  std::string From;
  std::vector<types::WireEvent> Events;

  errors::Error ValidateBasic() const override;
  std::string String() const override;
  ZYX_RECORD(SyncMessage, "consensus.SyncMessage", ZYX_F(ID), ZYX_F(From), ZYX_F(Events))
};

struct ProcessSigPoolMessage final : Message {
  errors::Error ValidateBasic() const override { return {}; }
  std::string String() const override { return "[Process Sig Pool Message] "; }
  ZYX_RECORD(ProcessSigPoolMessage, "consensus.ProcessSigPoolMessage")
};

// Registers Message, then "zyx/SyncMessage", "zyx/SyncRequestMessage",
// "zyx/ProcessSigPoolMessage", "zyx/KnownsMessage".
void RegisterMessages(amino::Codec& cdc);
// The consensus codec: the messages, then the key types; sealed. Idempotent;
// a start-up step.
void RegisterCodec();
const amino::Codec& Cdc();

// The wire form of a message (a Panic when a message this node built does not
// encode: a broken invariant).
std::vector<uint8_t> encodeMsg(const Message& msg);
// "msg exceeds max size (%d > %d)" above maxMsgSize, before any decoding;
// else the codec's result.
errors::Result<MessagePtr> decodeMsg(std::span<const uint8_t> bz);

std::vector<Known> toKnowns(const KnownMap& m);
// Later elements for one participant replace earlier ones.
KnownMap toKnownMap(const std::vector<Known>& knowns);
// "[a b c]" over the elements' texts.
std::string KnownsString(const std::vector<Known>& knowns);

// A KnownsMessage read in place: From and the participants point into the
// bytes it was read from, and the list's storage is kept from one read to
// the next (a node takes in an announcement of every validator from each
// peer after each of the peer's own events).
struct KnownRef {
  std::string_view Participant;
  int64_t LastIndex = 0;
};
struct KnownsView {
  std::string_view From;
  std::vector<KnownRef> Knowns;
};
// Reads bz as a valid KnownsMessage in the form this codec writes it (each
// field once, in order, zero values left out, shortest varints): true when
// decodeMsg would give a KnownsMessage with the same From and Knowns that
// passes ValidateBasic. False for anything else, which decodeMsg then reads
// or refuses with its own error; out is then left unspecified.
bool readKnownsInPlace(std::span<const uint8_t> bz, KnownsView& out);

// The length of a wire event's encoding (an element of SyncMessage's Events,
// without its key and length), counted from its fields and the event's kept
// length: an answer weighs every event it may carry, and encoding each was
// most of that work.
size_t wireEventSize(const types::WireEvent& w);

}  // namespace zyx::vestragraph::consensus
