// The packets of the multiplexed connection and the connection codec they
// (and the handshake's authentication message) travel in.
//
// On the wire a packet is its amino length-prefixed form: a ping or pong is
// 0x04 and the 4 prefix bytes; a message piece adds its channel, its EOF
// mark (1 on a message's last piece; left out at 0) and its bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libs/amino/codec.h"
#include "libs/record/record.h"

namespace zyx::vestragraph::p2p::conn {

class Packet {
 public:
  virtual ~Packet() = default;
  ZYX_INTERFACE(Packet, "conn.Packet");
  virtual void AssertIsPacket() const = 0;
};

struct PacketPing final : Packet {
  void AssertIsPacket() const override {}
  ZYX_RECORD(PacketPing, "conn.PacketPing")
};

struct PacketPong final : Packet {
  void AssertIsPacket() const override {}
  ZYX_RECORD(PacketPong, "conn.PacketPong")
};

struct PacketMsg final : Packet {
  uint8_t ChannelID = 0;
  uint8_t EOF_ = 0;  // EOF: 1 on the last piece of a message (EOF itself is a C macro)
  std::vector<uint8_t> Bytes;

  void AssertIsPacket() const override {}
  // "PacketMsg{%X:%X T:%X}": channel, bytes, EOF.
  std::string String() const;

  ZYX_RECORD(PacketMsg, "conn.PacketMsg", ZYX_F(ChannelID, "channel_id"), F(&PacketMsg::EOF_, "EOF", "eof"),
             ZYX_F(Bytes, "data"))
};

// Registers the three packets under "corvane/p2p/PacketPing", ".../PacketPong"
// and ".../PacketMsg" (the interface first).
void RegisterPacket(amino::Codec& cdc);

// Builds the connection codec: the key types, then the packets; sealed.
// Idempotent; a start-up step after the peer-to-peer codec.
void RegisterCodec();
// The connection codec (RegisterCodec runs first when start-up has not).
const amino::Codec& Cdc();

}  // namespace zyx::vestragraph::p2p::conn
