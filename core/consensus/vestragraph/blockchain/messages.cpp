/*
 * Checks, prints and encodes the fast-sync messages. A message goes out through encodeMsg, and its
 * bytes come back through decodeMsg, which bounds the size and decodes but does not validate: the
 * receiver must call ValidateBasic itself. Both directions use the one sealed codec held in g_cdc
 * and reached through Cdc().
 */
#include "core/consensus/vestragraph/blockchain/messages.h"

#include "libs/amino/json/register.h"
#include "libs/amino/once_codec.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::blockchain {

namespace {
// Zero passes; a height is refused from -1 down.
errors::Error checkHeight(int64_t height) {
  if (height < 0) return errors::Error::New("negative Height");
  return {};
}
}  // namespace

errors::Error bcBlockRequestMessage::ValidateBasic() const { return checkHeight(Height); }
std::string bcBlockRequestMessage::String() const { return format::Sprintf("[bcBlockRequestMessage %v]", Height); }

errors::Error bcNoBlockResponseMessage::ValidateBasic() const { return checkHeight(Height); }
std::string bcNoBlockResponseMessage::String() const {
  return format::Sprintf("[bcNoBlockResponseMessage %d]", Height);
}

errors::Error bcStatusRequestMessage::ValidateBasic() const { return checkHeight(Height); }
std::string bcStatusRequestMessage::String() const { return format::Sprintf("[bcStatusRequestMessage %v]", Height); }

errors::Error bcStatusResponseMessage::ValidateBasic() const { return checkHeight(Height); }
std::string bcStatusResponseMessage::String() const { return format::Sprintf("[bcStatusResponseMessage %v]", Height); }

errors::Error bcBlockResponseMessage::ValidateBasic() const {
  // Runs before the frame's checks, so a message that lacks both parts reports the missing block.
  if (auto err = types::ValidateBlock(Block.get())) return err;
  if (!Frame) return errors::Error::New("nil frame");
  return Frame->ToFrame().ValidateBasic();
}

std::string bcBlockResponseMessage::String() const {
  // Either part may still be null here, since a message can be printed before it is validated; 0
  // is shown in its place.
  return format::Sprintf(
      "[bcBlockResponseMessage height %v / round %v]", Block ? Block->Height() : 0, Frame ? Frame->Round : 0);
}

void RegisterBlockchainMessages(amino::Codec& cdc) {
  cdc.RegisterInterface<BlockchainMessage>();
  // Amino derives the wire prefix of a concrete type from its registered name, so renaming one
  // changes its bytes and breaks decoding between nodes that use different names.
  cdc.RegisterConcrete<bcBlockRequestMessage>("vestragraph/blockchain/BlockRequest");
  cdc.RegisterConcrete<bcBlockResponseMessage>("vestragraph/blockchain/BlockResponse");
  cdc.RegisterConcrete<bcNoBlockResponseMessage>("vestragraph/blockchain/NoBlockResponse");
  cdc.RegisterConcrete<bcStatusResponseMessage>("vestragraph/blockchain/StatusResponse");
  cdc.RegisterConcrete<bcStatusRequestMessage>("vestragraph/blockchain/StatusRequest");
}

namespace {
constinit amino::OnceCodec g_cdc(
    [](amino::Codec& cdc) {
      RegisterBlockchainMessages(cdc);
      crypto::encoding::amino::RegisterAmino(cdc);
    },
    amino::OnceCodec::kSealed);
}  // namespace

void RegisterCodec() { g_cdc.Get(); }

const amino::Codec& Cdc() { return g_cdc.Get(); }

// The caller keeps ownership of msg: the shared pointer made here has an empty deleter and lives
// no longer than the call. The const_cast is there to fit the pointer type.
std::vector<uint8_t> encodeMsg(const BlockchainMessage& msg) {
  // Encoded through the interface, so the bytes start with the type prefix.
  const BlockchainMessagePtr view(const_cast<BlockchainMessage*>(&msg), [](BlockchainMessage*) {});
  return errors::Must(Cdc().MarshalBinaryBare(view));
}

errors::Result<BlockchainMessagePtr> decodeMsg(std::span<const uint8_t> bz, size_t max_msg_size) {
  // A message of exactly max_msg_size bytes still passes.
  if (bz.size() > max_msg_size) return format::Errorf("msg exceeds max size (%d > %d)", bz.size(), max_msg_size);
  BlockchainMessagePtr msg;
  // On a decoding error the value is an explicit null, so a partly filled message does not reach
  // the caller.
  if (auto err = Cdc().UnmarshalBinaryBare(bz, &msg)) return errors::Result<BlockchainMessagePtr>(nullptr, err);
  return msg;
}

}  // namespace zyx::vestragraph::blockchain

ZYX_RECORD_DEFINE(zyx::vestragraph::blockchain::bcBlockRequestMessage)
ZYX_RECORD_DEFINE(zyx::vestragraph::blockchain::bcBlockResponseMessage)
ZYX_RECORD_DEFINE(zyx::vestragraph::blockchain::bcNoBlockResponseMessage)
ZYX_RECORD_DEFINE(zyx::vestragraph::blockchain::bcStatusRequestMessage)
ZYX_RECORD_DEFINE(zyx::vestragraph::blockchain::bcStatusResponseMessage)
