#include "core/consensus/vestragraph/p2p/conn/packets.h"

#include <mutex>

#include "libs/amino/json/register.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::p2p::conn {

std::string PacketMsg::String() const { return format::Sprintf("PacketMsg{%X:%X T:%X}", ChannelID, Bytes, EOF_); }

void RegisterPacket(amino::Codec& cdc) {
  cdc.RegisterInterface<Packet>();
  cdc.RegisterConcrete<PacketPing>("corvane/p2p/PacketPing");
  cdc.RegisterConcrete<PacketPong>("corvane/p2p/PacketPong");
  cdc.RegisterConcrete<PacketMsg>("corvane/p2p/PacketMsg");
}

namespace {
amino::Codec& MutableCdc() {
  static amino::Codec* cdc = new amino::Codec();
  return *cdc;
}
}  // namespace

void RegisterCodec() {
  static std::once_flag once;
  std::call_once(once, [] {
    crypto::encoding::amino::RegisterAmino(MutableCdc());
    RegisterPacket(MutableCdc());
    MutableCdc().Seal();
  });
}

const amino::Codec& Cdc() {
  RegisterCodec();
  return MutableCdc();
}

}  // namespace zyx::vestragraph::p2p::conn

// Printed through the interface they implement.
ZYX_RECORD_DEFINE(zyx::vestragraph::p2p::conn::PacketPing)
ZYX_RECORD_DEFINE(zyx::vestragraph::p2p::conn::PacketPong)
ZYX_RECORD_DEFINE(zyx::vestragraph::p2p::conn::PacketMsg)
