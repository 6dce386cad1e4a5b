/*
 * Builds, once on first use, the codec that encodes the packets and the handshake messages. The
 * key types go in first, then the packet types, and the codec is sealed; RegisterCodec forces that
 * work early, while Cdc does it on demand.
 */
#include "core/consensus/vestragraph/p2p/conn/packets.h"

#include "libs/amino/json/register.h"
#include "libs/amino/once_codec.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::p2p::conn {

std::string PacketMsg::String() const { return format::Sprintf("PacketMsg{%X:%X T:%X}", ChannelID, Bytes, EOF_); }

void RegisterPacket(amino::Codec& cdc) {
  cdc.RegisterInterface<Packet>();
  // Amino derives the prefix bytes on the wire from these names, so changing one breaks the
  // exchange with peers that keep the old name.
  cdc.RegisterConcrete<PacketPing>("corvane/p2p/PacketPing");
  cdc.RegisterConcrete<PacketPong>("corvane/p2p/PacketPong");
  cdc.RegisterConcrete<PacketMsg>("corvane/p2p/PacketMsg");
}

namespace {
constinit amino::OnceCodec g_cdc(
    [](amino::Codec& cdc) {
      crypto::encoding::amino::RegisterAmino(cdc);
      RegisterPacket(cdc);
    },
    amino::OnceCodec::kSealed);
}  // namespace

void RegisterCodec() { g_cdc.Get(); }

const amino::Codec& Cdc() { return g_cdc.Get(); }

}  // namespace zyx::vestragraph::p2p::conn

// Printed through the interface they implement.
ZYX_RECORD_DEFINE(zyx::vestragraph::p2p::conn::PacketPing)
ZYX_RECORD_DEFINE(zyx::vestragraph::p2p::conn::PacketPong)
ZYX_RECORD_DEFINE(zyx::vestragraph::p2p::conn::PacketMsg)
