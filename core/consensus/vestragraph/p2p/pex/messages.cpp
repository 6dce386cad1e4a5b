/*
 * Turns peer-exchange messages into bytes and back through one shared codec, which registers the
 * message types when it is built. Encoding and decoding both go through Cdc(), so they agree on
 * the registered names.
 */
#include "core/consensus/vestragraph/p2p/pex/messages.h"

#include "libs/amino/amino.h"
#include "libs/amino/json/register.h"
#include "libs/amino/once_codec.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::p2p::pex {

namespace {
constinit amino::OnceCodec g_cdc([](amino::Codec& cdc) { RegisterMessages(cdc); }, amino::OnceCodec::kSealed);
}  // namespace

std::string pexAddrsMessage::String() const {
  std::string out = "[pexAddrs [";
  for (size_t i = 0; i < Addrs.size(); ++i) out += (i ? " " : "") + Addrs[i].String();
  return out + "]]";
}

void RegisterMessages(amino::Codec& cdc) {
  cdc.RegisterInterface<Message>();
  // Amino derives the prefix bytes from these names, so changing one breaks exchange with peers
  // that use the old name.
  cdc.RegisterConcrete<pexRequestMessage>("corvane/p2p/PexRequestMessage");
  cdc.RegisterConcrete<pexAddrsMessage>("corvane/p2p/PexAddrsMessage");
}

void RegisterCodec() { g_cdc.Get(); }

const amino::Codec& Cdc() { return g_cdc.Get(); }

std::vector<uint8_t> encodeMsg(const pexRequestMessage& msg) { return Cdc().MustMarshalBinaryBare(msg); }
std::vector<uint8_t> encodeMsg(const pexAddrsMessage& msg) { return Cdc().MustMarshalBinaryBare(msg); }

errors::Result<std::shared_ptr<Message>> decodeMsg(std::span<const uint8_t> bz) {
  // Exactly kMaxMsgSize bytes still pass; 64001 are refused before the codec sees them.
  if (bz.size() > kMaxMsgSize) return format::Errorf("msg exceeds max size (%d > %d)", bz.size(), kMaxMsgSize);
  std::shared_ptr<Message> msg;
  if (auto err = Cdc().UnmarshalBinaryBare(bz, &msg)) return err;
  // Turns a decode that gives no message into an error, so a successful result is never null.
  if (!msg) return errors::Error::New("empty peer-exchange message");
  return msg;
}

}  // namespace zyx::vestragraph::p2p::pex

ZYX_RECORD_DEFINE(zyx::vestragraph::p2p::pex::pexRequestMessage)
ZYX_RECORD_DEFINE(zyx::vestragraph::p2p::pex::pexAddrsMessage)
