/*
 * Turns armored text back into its data in two stages. Decode walks the lines to a BEGIN line,
 * collects the headers and gives Body a copy of the line reader, which then stands at the first
 * body line. The body stays unread until the first Read or ReadAll, when ReadBody decodes it
 * whole, checks the checksum and leaves its closing error in the Body; later calls serve bytes
 * from that buffer.
 */
#include <algorithm>
#include <cstring>

#include "libs/crypto/armor/stream.h"
#include "libs/encoding/base64.h"
#include "libs/encoding/crc.h"

namespace zyx::crypto::armor {

namespace {

using internal::LineReader;

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr size_t kMaxBodyLine = 96;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Decodes the body text as lines arrive, in whole 4-character groups.
class BodyDecoder {
 public:
  explicit BodyDecoder(std::vector<uint8_t>& out) : out_(out) {}

  // Between calls pending_ holds at most three characters, so groups may straddle lines: a line of
  // 5 characters decodes 4 and keeps 1, and a following line of 3 completes the next group.
  errors::Error Add(std::string_view line) {
    for (char c : line) {
      if (c != '\r') pending_ += c;
    }
    size_t whole = pending_.size() - pending_.size() % 4;
    if (whole == 0) return {};
    auto r = encoding::Base64::Std().Decode(std::string_view(pending_).substr(0, whole));
    if (r.err) return r.err;
    out_.insert(out_.end(), r.value.begin(), r.value.end());
    pending_.erase(0, whole);
    return {};
  }

  bool InsideGroup() const { return !pending_.empty(); }

 private:
  std::vector<uint8_t>& out_;
  std::string pending_;
};

// Reads body lines up to and including the END line. Returns the error that
// ends the body: ErrEOF when the checksum matched.
errors::Error ReadBody(LineReader& lines, std::vector<uint8_t>& data) {
  BodyDecoder decoder(data);
  uint32_t expected = 0;
  LineReader::Line line;
  while (true) {
    if (!lines.Next(line)) {
      // No checksum line: the expected checksum stays 0.
      if (decoder.InsideGroup()) return ErrUnexpectedEOF();
      break;
    }
    if (line.prefix || line.text.size() > kMaxBodyLine) return ArmorCorrupt();
    if (line.text.size() == 5 && line.text[0] == '=') {
      auto sum = encoding::Base64::Std().Decode(line.text.substr(1));
      if (sum.err) return sum.err;
      if (sum.value.size() < 3) continue;
      expected = uint32_t(sum.value[0]) << 16 | uint32_t(sum.value[1]) << 8 | uint32_t(sum.value[2]);
      if (!lines.Next(line) || !StartsWith(line.text, kEnd)) return ArmorCorrupt();
      // A checksum line ends the base64 text.
      if (decoder.InsideGroup()) return ErrUnexpectedEOF();
      break;
    }
    if (auto err = decoder.Add(line.text)) return err;
  }
  if ((encoding::Crc24(data) & 0xffffff) != expected) return ArmorCorrupt();
  return ErrEOF();
}

}  // namespace

errors::Error StructuralError(std::string_view message) {
  return errors::Wrap(ErrStructural(), "openpgp: invalid data: " + std::string(message));
}

const errors::Error& ArmorCorrupt() {
  static const errors::Error e = StructuralError("armor invalid");
  return e;
}

// The flag is set before decoding, so a body that failed is not read again and keeps its first
// error.
void Body::DecodeOnce() {
  if (decoded_) return;
  decoded_ = true;
  end_ = ReadBody(lines_, data_);
}

errors::Result<size_t> Body::Read(std::span<uint8_t> out) {
  DecodeOnce();
  size_t n = std::min(out.size(), data_.size() - served_);
  std::memcpy(out.data(), data_.data() + served_, n);
  served_ += n;
  // A good body gives its last bytes without an error and ErrEOF on the next call; a bad one
  // reports its error together with the last bytes. With 5 good bytes and a 4-byte buffer the
  // calls return 4, 1, then 0 with ErrEOF.
  if (served_ == data_.size() && (n == 0 || !end_.Is(ErrEOF()))) return {n, end_};
  return n;
}

errors::Result<std::vector<uint8_t>> Body::ReadAll() {
  DecodeOnce();
  if (!end_.Is(ErrEOF())) return end_;
  std::vector<uint8_t> rest(data_.begin() + std::ptrdiff_t(served_), data_.end());
  served_ = data_.size();
  return rest;
}

errors::Result<Block> Decode(std::string_view text) {
  LineReader lines(text);
  LineReader::Line line;
  while (true) {
    // Search for a BEGIN line; lines that come in pieces are passed over whole.
    Block block;
    bool found = false;
    while (!found) {
      if (!lines.Next(line)) return ErrEOF();
      if (line.prefix) {
        // The piece that ends a long line has prefix unset, so it is consumed here too; otherwise
        // a tail that looks like a BEGIN line would match.
        while (line.prefix && lines.Next(line)) {
        }
        continue;
      }
      std::string_view t = Trim(line.text);
      // 16 is the 11 characters of kBegin plus five closing ones, so the type has at least one
      // character: "-----BEGIN X-----" has 17 and gives "X".
      if (t.size() > 16 && StartsWith(t, kBegin)) {
        block.type = std::string(t.substr(kBegin.size(), t.size() - kBegin.size() - 5));
        found = true;
      }
    }
    // Header lines up to an empty one.
    bool abandoned = false;
    while (true) {
      if (!lines.Next(line)) return ErrEOF();
      std::string_view t = Trim(line.text);
      if (t.empty()) break;
      size_t colon = t.find(": ");
      if (colon == std::string_view::npos) {
        abandoned = true;
        break;
      }
      std::string key(t.substr(0, colon));
      std::string value(t.substr(colon + 2));
      while (line.prefix) {
        if (!lines.Next(line)) return ErrEOF();
        value += line.text;
      }
      // A repeated key keeps the last value.
      block.header[key] = std::move(value);
    }
    if (abandoned) continue;
    block.body = Body(lines);
    return block;
  }
}

}  // namespace zyx::crypto::armor
