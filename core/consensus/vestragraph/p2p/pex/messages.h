// The peer-exchange messages on channel 0x00, in the binary-bare form of the
// reactor's own codec: a request (its 4 prefix bytes alone) and an answer
// carrying addresses.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/p2p/netaddress.h"
#include "libs/amino/codec.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::vestragraph::p2p::pex {

// The largest message taken in; a longer one is refused before decoding.
inline constexpr size_t kMaxMsgSize = 64000;

class Message {
 public:
  virtual ~Message() = default;
  ZYX_INTERFACE(Message, "pex.Message");
  // The text form for logs.
  virtual std::string String() const = 0;
};

struct pexRequestMessage final : Message {
  std::string String() const override { return "[pexRequest]"; }
  ZYX_RECORD(pexRequestMessage, "pex.pexRequestMessage")
};

struct pexAddrsMessage final : Message {
  std::vector<NetAddress> Addrs;
  // "[pexAddrs [a b ...]]" with the address texts.
  std::string String() const override;
  ZYX_RECORD(pexAddrsMessage, "pex.pexAddrsMessage", ZYX_F(Addrs, "Addrs"))
};

// Registers the interface and the two messages ("corvane/p2p/PexRequestMessage",
// "corvane/p2p/PexAddrsMessage").
void RegisterMessages(amino::Codec& cdc);
// Builds the reactor's codec (the messages, sealed). Idempotent; a start-up
// step after the connection codec.
void RegisterCodec();
const amino::Codec& Cdc();

// The binary-bare form, prefix bytes first.
std::vector<uint8_t> encodeMsg(const pexRequestMessage& msg);
std::vector<uint8_t> encodeMsg(const pexAddrsMessage& msg);
// "msg exceeds max size (%d > %d)" over kMaxMsgSize, else the codec's result.
errors::Result<std::shared_ptr<Message>> decodeMsg(std::span<const uint8_t> bz);

}  // namespace zyx::vestragraph::p2p::pex
