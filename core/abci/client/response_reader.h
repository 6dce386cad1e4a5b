// The socket client's response frames, read off its connection by
// whoever holds the turn to read: into one buffer, whose whole frames are
// decoded in place (framed as core/abci/types/framing.h writes them).
//
// A reader that may wait waits in poll for what a frame lacks, then
// reads: a read that blocked would sleep inside the socket, be woken by
// the arriving answer while the sending side still holds the socket's
// lock, and spin on that lock; woken in poll, which takes no lock, it
// reads once the lock is let go. A reader that must not wait (a loop's
// report that the socket has bytes) takes what the socket holds now and
// leaves a partial frame for the next. Either way the responses and the
// error that ends the stream are those the frame reader of framing.h
// gives for the same bytes: a length above 104,857,600 or one that does
// not decode ("short buffer", "varint overflow"), an undecodable body,
// the end ("EOF", or "unexpected EOF" within a body) and a failed read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/abci/types/types.h"
#include "libs/errors/errors.h"
#include "libs/net/net.h"

namespace zyx::abci::client {

class ResponseReader {
 public:
  // `read_room`: the least room a read of the socket is given.
  ResponseReader(net::Conn& conn, size_t read_room);

  enum class Got { kFrame, kNone, kFailed };
  // The next response, into `res` (kFrame); the failure met there, in
  // `err` (kFailed: the stream can go on no further); kNone when it must
  // not wait and the socket has no whole frame now.
  Got Next(bool wait, errors::Error& err);
  // The held bytes begin with a whole frame, or with what ends the
  // stream: taking it reads nothing from the socket.
  bool HoldsFrame() const;

  types::Response res;  // decoded from the frame taken last; its owner may move it out
  // The last read took less than its room, so the socket held no more
  // then: a reader that must not wait reads again only once told that
  // bytes came since (its owner clears it then), or once the peer has hung
  // up (its end may have come with those bytes, and nothing reports it
  // again).
  bool emptied = false;
  bool hung_up = false;

 private:
  net::Conn& conn_;
  const size_t read_room_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, end_ = 0;  // the bytes not yet taken
  errors::Error ended_;       // the read that ended the stream, after those bytes
};

}  // namespace zyx::abci::client
