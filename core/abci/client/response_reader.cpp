#include "core/abci/client/response_reader.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

#include "core/abci/types/framing.h"

namespace zyx::abci::client {
namespace {

// The room kept between responses; a larger answer's is given back once
// read.
constexpr size_t kKeptRoom = 64 * 1024;

// The stream's bytes after a frame that cannot be read whole: read as the
// frame reader reads them, they give its error.
struct EndedReader final : types::Reader {
  EndedReader(std::span<const uint8_t> b, errors::Error e) : bytes(b), end(std::move(e)) {}
  errors::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (bytes.empty()) return errors::Result<size_t>(0, end ? end : errors::ErrEOF());
    const size_t n = std::min(buf.size(), bytes.size());
    std::memcpy(buf.data(), bytes.data(), n);
    bytes = bytes.subspan(n);
    return n;
  }
  std::span<const uint8_t> bytes;
  errors::Error end;
};

enum class FrameState { kWhole, kPartial, kBad };

// Whether `bytes` begin with a whole frame (its length prefix and body, as
// the frame reader decodes them), only part of one, or a prefix the reader
// refuses; `prefix` and `len` of a whole one.
FrameState FrameAt(std::span<const uint8_t> bytes, size_t& prefix, size_t& len) {
  uint64_t z = 0;
  for (size_t i = 0;; ++i) {
    if (i == 10) return FrameState::kBad;
    if (i == bytes.size()) return FrameState::kPartial;
    const uint8_t b = bytes[i];
    if (i == 9 && b > 1) return FrameState::kBad;
    z |= uint64_t{b & 0x7Fu} << (7 * i);
    if (b < 0x80) {
      prefix = i + 1;
      break;
    }
  }
  const auto n = static_cast<int64_t>((z >> 1) ^ (0 - (z & 1)));
  if (n < 0 || n > types::kMaxMsgSize) return FrameState::kBad;
  len = static_cast<size_t>(n);
  return bytes.size() - prefix >= len ? FrameState::kWhole : FrameState::kPartial;
}

}  // namespace

ResponseReader::ResponseReader(net::Conn& conn, size_t read_room)
    : conn_(conn), read_room_(read_room), buf_(2 * read_room) {}

ResponseReader::Got ResponseReader::Next(bool wait, errors::Error& err) {
  for (;;) {
    const std::span<const uint8_t> held(buf_.data() + pos_, end_ - pos_);
    size_t prefix = 0, len = 0;
    const FrameState state = FrameAt(held, prefix, len);
    if (state == FrameState::kWhole) {
      res.Reset();
      err = res.Unmarshal(held.subspan(prefix, len));
      pos_ += prefix + len;
      if (pos_ == end_) {
        pos_ = end_ = 0;
        if (buf_.size() > kKeptRoom) std::vector<uint8_t>(2 * read_room_).swap(buf_);
      }
      return err ? Got::kFailed : Got::kFrame;
    }
    if (state == FrameState::kBad || ended_) {
      EndedReader rest(held, ended_);
      std::vector<uint8_t> body;
      err = types::readProtoMsg(rest, res, types::kMaxMsgSize, body);
      if (!err) err = errors::ErrUnexpectedEOF();  // cannot be: the bytes held no whole frame
      return Got::kFailed;
    }
    if (!wait && emptied && !hung_up) return Got::kNone;
    if (wait) {
      pollfd p{conn_.Fd(), POLLIN, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
      // any failure of poll is the read's to report
    }
    if (pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    // The room doubles only when the bytes that came fill it: a peer's
    // announced length reserves nothing it does not send.
    if (buf_.size() - end_ < read_room_) buf_.resize(2 * buf_.size());
    const size_t room = buf_.size() - end_;
    const std::span<uint8_t> into = std::span<uint8_t>(buf_).subspan(end_);
    auto n = wait ? conn_.Read(into) : conn_.ReadNow(into);
    end_ += std::min(n.value, room);
    emptied = n.value < room;
    if (!wait && n.value == 0 && !n.err) return Got::kNone;
    if (n.err) ended_ = n.err;
  }
}

bool ResponseReader::HoldsFrame() const {
  size_t prefix = 0, len = 0;
  return ended_ ||
         FrameAt(std::span<const uint8_t>(buf_.data() + pos_, end_ - pos_), prefix, len) != FrameState::kPartial;
}

}  // namespace zyx::abci::client
