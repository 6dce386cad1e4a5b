// The fast-sync protocol, shared by both fast-sync variants: five messages on
// channel 0x40 under one codec. The variants differ only in the largest
// message they take (their `maxMsgSize`) and their channel's queue sizes.
//
//   auto msg = blockchain::decodeMsg(bz, v0::maxMsgSize);   // size check first
//   if (!msg.err) err = msg.value->ValidateBasic();
//   peer->TrySend(BlockchainChannel, blockchain::encodeMsg(StatusResponse(h)));
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "libs/amino/amino.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::vestragraph::blockchain {

inline constexpr uint8_t BlockchainChannel = 0x40;

class BlockchainMessage {
 public:
  virtual ~BlockchainMessage() = default;
  ZYX_INTERFACE(BlockchainMessage, "blockchain.BlockchainMessage");
  virtual errors::Error ValidateBasic() const = 0;
  virtual std::string String() const = 0;
};
using BlockchainMessagePtr = std::shared_ptr<BlockchainMessage>;

struct bcBlockRequestMessage final : BlockchainMessage {
  int64_t Height = 0;

  bcBlockRequestMessage() = default;
  explicit bcBlockRequestMessage(int64_t h) : Height(h) {}
  // "negative Height".
  errors::Error ValidateBasic() const override;
  std::string String() const override;
  ZYX_RECORD(bcBlockRequestMessage, "blockchain.bcBlockRequestMessage", ZYX_F(Height))
};

struct bcNoBlockResponseMessage final : BlockchainMessage {
  int64_t Height = 0;

  bcNoBlockResponseMessage() = default;
  explicit bcNoBlockResponseMessage(int64_t h) : Height(h) {}
  errors::Error ValidateBasic() const override;
  std::string String() const override;
  ZYX_RECORD(bcNoBlockResponseMessage, "blockchain.bcNoBlockResponseMessage", ZYX_F(Height))
};

struct bcStatusRequestMessage final : BlockchainMessage {
  int64_t Height = 0;

  bcStatusRequestMessage() = default;
  explicit bcStatusRequestMessage(int64_t h) : Height(h) {}
  errors::Error ValidateBasic() const override;
  std::string String() const override;
  ZYX_RECORD(bcStatusRequestMessage, "blockchain.bcStatusRequestMessage", ZYX_F(Height))
};

struct bcStatusResponseMessage final : BlockchainMessage {
  int64_t Height = 0;

  bcStatusResponseMessage() = default;
  explicit bcStatusResponseMessage(int64_t h) : Height(h) {}
  errors::Error ValidateBasic() const override;
  std::string String() const override;
  ZYX_RECORD(bcStatusResponseMessage, "blockchain.bcStatusResponseMessage", ZYX_F(Height))
};

// A block with the frame it was made from, in the frame's wire form. Either
// may be absent on the wire; validation refuses both absences.
struct bcBlockResponseMessage final : BlockchainMessage {
  types::BlockPtr Block;
  std::shared_ptr<types::CdcFrame> Frame;

  // The block's checks ("nil block" when absent), then the frame's in its
  // in-memory form ("nil frame" when absent).
  errors::Error ValidateBasic() const override;
  std::string String() const override;
  ZYX_RECORD(bcBlockResponseMessage, "blockchain.bcBlockResponseMessage", ZYX_F(Block), ZYX_F(Frame))
};

// Registers BlockchainMessage, then "vestragraph/blockchain/BlockRequest",
// ".../BlockResponse", ".../NoBlockResponse", ".../StatusResponse",
// ".../StatusRequest", in that order.
void RegisterBlockchainMessages(amino::Codec& cdc);
// The fast-sync codec: the messages, then the key types; sealed. Idempotent;
// a start-up step.
void RegisterCodec();
const amino::Codec& Cdc();

// The bare wire form (prefix, then body; the channel's packets delimit it).
// A Panic when a message this node built does not encode: a broken invariant.
std::vector<uint8_t> encodeMsg(const BlockchainMessage& msg);
// "msg exceeds max size (%d > %d)" above max_msg_size, before any decoding;
// else the codec's result.
errors::Result<BlockchainMessagePtr> decodeMsg(std::span<const uint8_t> bz, size_t max_msg_size);

}  // namespace zyx::vestragraph::blockchain
