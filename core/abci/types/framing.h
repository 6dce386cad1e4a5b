// ABCI records on a byte stream: one record per frame, a frame being the
// zigzag varint of the body length followed by the record's binary form.
// Also the constructors that wrap one request or response in its envelope.
//
//   StreamWriter out(conn);            // any net::Conn (or another Writer)
//   WriteMessage(ToRequestEcho("hi"), out);
//   BufferedReader in(conn_reader);    // keep one reader for the stream
//   Request req;
//   if (auto err = ReadMessage(in, req)) ...;
//
// A reader passed to ReadMessage that is not a BufferedReader is read
// exactly (byte by byte for the length, the body in full), so nothing of a
// following frame is ever taken from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/abci/types/methods.h"
#include "core/abci/types/types.h"
#include "libs/errors/errors.h"
#include "libs/net/net.h"

namespace zyx::abci::types {

// The largest frame body ReadMessage accepts (100 MiB).
inline constexpr int64_t kMaxMsgSize = 104857600;

ZYX_SENTINEL(ErrShortBuffer, "short buffer")
ZYX_SENTINEL(ErrVarintOverflow, "binary: varint overflows a 64-bit integer")

// A byte source: Read fills part of buf, at least one byte, and returns the
// count, or an error (errors::ErrEOF() at the end of the stream).
class Reader {
 public:
  virtual ~Reader() = default;
  virtual errors::Result<size_t> Read(std::span<uint8_t> buf) = 0;
};

// A byte sink: Write takes all of data or reports an error.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual errors::Error Write(std::span<const uint8_t> data) = 0;
};

// A sink that appends everything it is given to `bytes`: a frame or a
// stream of frames laid out in memory.
class VectorWriter final : public Writer {
 public:
  errors::Error Write(std::span<const uint8_t> data) override;
  std::vector<uint8_t> bytes;
};

// A connection as a Reader and a Writer; the connection is not owned.
class ConnReader : public Reader {
 public:
  explicit ConnReader(net::Conn& conn) : conn_(conn) {}
  errors::Result<size_t> Read(std::span<uint8_t> buf) override;

 private:
  net::Conn& conn_;
};
class ConnWriter : public Writer {
 public:
  explicit ConnWriter(net::Conn& conn) : conn_(conn) {}
  errors::Error Write(std::span<const uint8_t> data) override;

 private:
  net::Conn& conn_;
};

// A writer with a buffer in front of its sink (not owned); bytes reach the
// sink when the buffer fills or on Flush, a write larger than an empty
// buffer directly. After a failure every call gives it again.
class BufferedWriter : public Writer {
 public:
  BufferedWriter(Writer& dst, size_t size);
  errors::Error Write(std::span<const uint8_t> data) override;
  errors::Error Flush();
  // Bytes held and not yet given to the sink.
  size_t Buffered() const { return n_; }

 private:
  Writer& dst_;
  std::vector<uint8_t> buf_;
  size_t n_ = 0;
  errors::Error err_;
};

// A reader over bytes in memory, which it does not own. Each read returns at
// most max_read bytes (short reads, as a socket gives them); EOF at the end.
class SpanReader : public Reader {
 public:
  explicit SpanReader(std::span<const uint8_t> data, size_t max_read = SIZE_MAX) : data_(data), max_read_(max_read) {}
  errors::Result<size_t> Read(std::span<uint8_t> buf) override;

 private:
  std::span<const uint8_t> data_;
  size_t max_read_;
};

// A reader with a buffer in front of its source. Keep one per stream: bytes
// it has buffered belong to it.
class BufferedReader : public Reader {
 public:
  explicit BufferedReader(Reader& src, size_t size = 4096);
  errors::Result<size_t> Read(std::span<uint8_t> buf) override;
  // One byte, or the source's error.
  errors::Result<uint8_t> ReadByte();
  // Bytes held and not yet read.
  size_t Buffered() const { return end_ - pos_; }
  // The held bytes begin with a whole frame (its length prefix and body):
  // reading it takes no read of the source. False for a prefix that does
  // not decode (reading then reports it).
  bool HoldsFrame() const;

 private:
  errors::Error Fill();
  Reader& src_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
};

// Writes the zigzag varint of v in one write call.
errors::Error encodeVarint(Writer& w, int64_t v);
// Writes the length of bz as encodeVarint does, then bz in a second call.
errors::Error encodeByteSlice(Writer& w, std::span<const uint8_t> bz);

// Writes one frame holding msg: two write calls, no flush.
template <class M>
errors::Error WriteMessage(const M& msg, Writer& w) {
  auto body = msg.Marshal();
  if (body.err) return body.err;
  return encodeByteSlice(w, body.value);
}

namespace detail {
// Reads one frame's body of at most max_size bytes; the record is not touched.
errors::Result<std::vector<uint8_t>> ReadFrame(Reader& r, int64_t max_size);
// ReadFrame into `body`, whose room is used again (it holds the body after,
// and is left empty on failure).
errors::Error ReadFrameInto(Reader& r, int64_t max_size, std::vector<uint8_t>& body);
}  // namespace detail

// Reads one frame with the given body maximum, resets msg and decodes the
// body into it. Failures before the decode leave msg untouched.
template <class M>
errors::Error readProtoMsg(Reader& r, M& msg, int64_t max_size) {
  auto body = detail::ReadFrame(r, max_size);
  if (body.err) return body.err;
  msg.Reset();
  return msg.Unmarshal(body.value);
}

// readProtoMsg with the body read into `room`, kept by the caller for the
// next frame.
template <class M>
errors::Error readProtoMsg(Reader& r, M& msg, int64_t max_size, std::vector<uint8_t>& room) {
  if (auto err = detail::ReadFrameInto(r, max_size, room)) return err;
  msg.Reset();
  return msg.Unmarshal(room);
}

template <class M>
errors::Error ReadMessage(Reader& r, M& msg) {
  return readProtoMsg(r, msg, kMaxMsgSize);
}

// ---- Envelope constructors: a new envelope holding a copy of the record ----

Request ToRequestFlush();
Response ToResponseEcho(const std::string& message);
#define ZYX_ABCI_ENVELOPE_DECL(Name, Params, AppParams, Args) Request ToRequest##Name Params;
ZYX_ABCI_CLIENT_METHODS(ZYX_ABCI_ENVELOPE_DECL)
#undef ZYX_ABCI_ENVELOPE_DECL
// The query moved into its envelope rather than copied.
Request ToRequestQuery(RequestQuery&& req);
#define ZYX_ABCI_ENVELOPE_DECL(Name, Params, AppParams, Args) Response ToResponse##Name(const Response##Name& res);
ZYX_ABCI_APP_METHODS(ZYX_ABCI_ENVELOPE_DECL)
#undef ZYX_ABCI_ENVELOPE_DECL

}  // namespace zyx::abci::types
