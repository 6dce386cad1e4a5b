#include "core/abci/types/framing.h"

#include <algorithm>
#include <cstring>

namespace zyx::abci::types {

errors::Result<size_t> ConnReader::Read(std::span<uint8_t> buf) { return conn_.Read(buf); }

errors::Error VectorWriter::Write(std::span<const uint8_t> data) {
  bytes.insert(bytes.end(), data.begin(), data.end());
  return {};
}

errors::Error ConnWriter::Write(std::span<const uint8_t> data) { return conn_.Write(data).err; }

errors::Result<size_t> SpanReader::Read(std::span<uint8_t> buf) {
  if (data_.empty()) return errors::Result<size_t>(0, errors::ErrEOF());
  const size_t n = std::min({buf.size(), data_.size(), max_read_});
  std::copy_n(data_.begin(), n, buf.begin());
  data_ = data_.subspan(n);
  return n;
}

BufferedReader::BufferedReader(Reader& src, size_t size) : src_(src), buf_(std::max<size_t>(size, 1)) {}

errors::Error BufferedReader::Fill() {
  pos_ = 0;
  end_ = 0;
  auto n = src_.Read(std::span<uint8_t>(buf_));
  if (n.value > 0) {
    end_ = std::min(n.value, buf_.size());
    return {};  // an error beside data comes back on the next read
  }
  return n.err ? n.err : errors::ErrEOF();
}

errors::Result<size_t> BufferedReader::Read(std::span<uint8_t> buf) {
  if (buf.empty()) return size_t{0};
  if (pos_ == end_) {
    // A large read skips the buffer.
    if (buf.size() >= buf_.size()) return src_.Read(buf);
    if (auto err = Fill()) return errors::Result<size_t>(0, err);
  }
  const size_t n = std::min(buf.size(), end_ - pos_);
  std::memcpy(buf.data(), buf_.data() + pos_, n);
  pos_ += n;
  return n;
}

bool BufferedReader::HoldsFrame() const {
  uint64_t z = 0;
  size_t at = pos_;
  for (int i = 0;; ++i) {
    if (i == 10 || at == end_) return false;
    const uint8_t b = buf_[at++];
    z |= uint64_t{b & 0x7Fu} << (7 * i);
    if (b < 0x80) break;
  }
  const auto len = static_cast<int64_t>((z >> 1) ^ (0 - (z & 1)));
  return len >= 0 && static_cast<uint64_t>(len) <= end_ - at;
}

errors::Result<uint8_t> BufferedReader::ReadByte() {
  if (pos_ == end_) {
    if (auto err = Fill()) return errors::Result<uint8_t>(0, err);
  }
  return buf_[pos_++];
}

BufferedWriter::BufferedWriter(Writer& dst, size_t size) : dst_(dst), buf_(size) {}

errors::Error BufferedWriter::Write(std::span<const uint8_t> data) {
  if (err_) return err_;
  while (data.size() > buf_.size() - n_) {
    if (n_ == 0) {  // a large write with an empty buffer skips it
      err_ = dst_.Write(data);
      return err_;
    }
    const size_t room = buf_.size() - n_;
    std::memcpy(buf_.data() + n_, data.data(), room);
    n_ += room;
    data = data.subspan(room);
    if (auto err = Flush()) return err;
  }
  if (!data.empty()) std::memcpy(buf_.data() + n_, data.data(), data.size());
  n_ += data.size();
  return {};
}

errors::Error BufferedWriter::Flush() {
  if (err_) return err_;
  if (n_ == 0) return {};
  err_ = dst_.Write(std::span<const uint8_t>(buf_.data(), n_));
  if (!err_) n_ = 0;
  return err_;
}

errors::Error encodeVarint(Writer& w, int64_t v) {
  uint64_t z = (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
  uint8_t scratch[10];
  size_t n = 0;
  while (z >= 0x80) {
    scratch[n++] = static_cast<uint8_t>(z) | 0x80;
    z >>= 7;
  }
  scratch[n++] = static_cast<uint8_t>(z);
  return w.Write(std::span<const uint8_t>(scratch, n));
}

errors::Error encodeByteSlice(Writer& w, std::span<const uint8_t> bz) {
  if (auto err = encodeVarint(w, static_cast<int64_t>(bz.size()))) return err;
  return w.Write(bz);
}

namespace detail {
namespace {

// A source that keeps returning neither data nor an error is broken; give
// up rather than spin.
constexpr int kMaxEmptyReads = 100;
ZYX_SENTINEL(ErrNoProgress, "multiple Read calls return no data or error")

// The first buffer of a frame body; it doubles as the bytes arrive.
constexpr size_t kFrameBlock = 64 * 1024;

// One byte: from the buffer when the reader has one, otherwise one byte
// read alone so that nothing beyond it is taken from the stream.
errors::Result<uint8_t> ReadOneByte(Reader& r, BufferedReader* br) {
  if (br != nullptr) return br->ReadByte();
  uint8_t b = 0;
  for (int empty = 0; empty < kMaxEmptyReads; ++empty) {
    auto n = r.Read(std::span<uint8_t>(&b, 1));
    if (n.value > 0) return b;
    if (n.err) return errors::Result<uint8_t>(0, n.err);
  }
  return errors::Result<uint8_t>(0, ErrNoProgress());
}

// The frame body's bytes into `body` (resized to them); on failure `body`
// is left empty.
errors::Error ReadBody(Reader& r, int64_t max_size, std::vector<uint8_t>& body) {
  body.clear();
  auto* br = dynamic_cast<BufferedReader*>(&r);
  uint64_t z = 0;
  for (int i = 0;; ++i) {
    if (i == 10) return ErrVarintOverflow();
    auto b = ReadOneByte(r, br);
    if (b.err) return b.err;
    if (i == 9 && b.value > 1) return ErrVarintOverflow();
    z |= uint64_t{b.value & 0x7Fu} << (7 * i);
    if (b.value < 0x80) break;
  }
  const auto len = static_cast<int64_t>((z >> 1) ^ (0 - (z & 1)));
  if (len < 0 || len > max_size) return ErrShortBuffer();
  // The announced length is only a claim: the buffer starts at one block and
  // doubles only when the bytes that arrived fill it, so a peer cannot make
  // the reader reserve memory it never sends. Each read takes as much as fits.
  const auto want = static_cast<size_t>(len);
  body.resize(std::min(want, kFrameBlock));
  size_t got = 0;
  int empty = 0;
  const auto fail = [&body](errors::Error err) {
    body.clear();
    return err;
  };
  while (got < want) {
    if (got == body.size()) body.resize(std::min(want, 2 * body.size()));
    auto n = r.Read(std::span<uint8_t>(body).subspan(got));
    got += std::min(n.value, body.size() - got);
    empty = n.value == 0 ? empty + 1 : 0;
    if (empty == kMaxEmptyReads && !n.err) return fail(ErrNoProgress());
    if (got == want) break;
    if (n.err) {
      if (n.err.Is(errors::ErrEOF()) && got > 0) return fail(errors::ErrUnexpectedEOF());
      return fail(n.err);
    }
  }
  return {};
}

}  // namespace

errors::Result<std::vector<uint8_t>> ReadFrame(Reader& r, int64_t max_size) {
  std::vector<uint8_t> body;
  if (auto err = ReadBody(r, max_size, body)) return errors::Result<std::vector<uint8_t>>({}, err);
  return body;
}

errors::Error ReadFrameInto(Reader& r, int64_t max_size, std::vector<uint8_t>& body) {
  return ReadBody(r, max_size, body);
}

}  // namespace detail

namespace {

template <class Env, class W, class Inner>
Env Wrap(Inner rec) {
  W w;
  protowire::detail::kVariantField<W>.Get(w).emplace(std::move(rec));
  Env env;
  env.value = std::move(w);
  return env;
}

}  // namespace

Request ToRequestEcho(const std::string& message) {
  RequestEcho e;
  e.Message = message;
  return Wrap<Request, Request_Echo>(e);
}
Request ToRequestFlush() { return Wrap<Request, Request_Flush>(RequestFlush{}); }
Request ToRequestQuery(RequestQuery&& req) { return Wrap<Request, Request_Query>(std::move(req)); }

Response ToResponseEcho(const std::string& message) {
  ResponseEcho e;
  e.Message = message;
  return Wrap<Response, Response_Echo>(e);
}

#define ZYX_ABCI_ENVELOPE_DEF(Name, Params, AppParams, Args)                                   \
  Request ToRequest##Name Params { return Wrap<Request, Request_##Name>(Request##Name Args); } \
  Response ToResponse##Name(const Response##Name& res) { return Wrap<Response, Response_##Name>(res); }
ZYX_ABCI_APP_METHODS(ZYX_ABCI_ENVELOPE_DEF)
#undef ZYX_ABCI_ENVELOPE_DEF

}  // namespace zyx::abci::types
