/*
 * Encode sends the BEGIN line, headers and empty line at once and returns an ArmorWriter, which
 * passes base64 text through LineBreaker to the output as data arrives. Close has to follow the
 * last Write, once, because it emits the leftover bytes, the checksum over all kept data and the
 * END line.
 */
#include "libs/crypto/armor/stream.h"
#include "libs/encoding/base64.h"
#include "libs/encoding/crc.h"

namespace zyx::crypto::armor {

namespace {

constexpr size_t kLineLength = 64;

// Cuts the base64 text into 64-character lines: a line feed goes out before
// the next character once a line is full, so the last line has none.
class LineBreaker {
 public:
  explicit LineBreaker(Output& out) : out_(out) {}

  errors::Error Write(std::string_view text) {
    std::string buf;
    for (char c : text) {
      if (used_ == kLineLength) {
        buf += '\n';
        used_ = 0;
      }
      buf += c;
      ++used_;
    }
    return buf.empty() ? errors::Error() : out_(buf);
  }

 private:
  Output& out_;
  size_t used_ = 0;
};

class ArmorWriter : public Writer {
 public:
  // lines_ refers to out_ in this same object, so a writer that was copied or moved would still
  // write through the old one.
  ArmorWriter(Output out, std::string_view type) : out_(std::move(out)), type_(type), lines_(out_) {}

  errors::Result<size_t> Write(std::span<const uint8_t> data) override {
    // The checksum is taken over all data at the end.
    data_.insert(data_.end(), data.begin(), data.end());
    // Only full 3-byte groups are encoded, which keeps padding out of the middle: of 5 new bytes 3
    // go out and 2 wait.
    size_t whole = (data_.size() - encoded_) / 3 * 3;
    if (whole > 0) {
      std::string text = encoding::Base64::Std().Encode(std::span<const uint8_t>(data_).subspan(encoded_, whole));
      encoded_ += whole;
      if (auto err = lines_.Write(text)) return {0, err};
    }
    return data.size();
  }

  errors::Error Close() override {
    std::string last = encoding::Base64::Std().Encode(std::span<const uint8_t>(data_).subspan(encoded_));
    encoded_ = data_.size();
    if (auto err = lines_.Write(last)) return err;
    uint32_t crc = encoding::Crc24(data_);
    const uint8_t sum[3] = {uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
    // The leading line feed ends the last data line, which LineBreaker leaves open.
    std::string tail = "\n=" + encoding::Base64::Std().Encode(sum) + "\n-----END " + type_ + "-----";
    return out_(tail);
  }

 private:
  Output out_;
  std::string type_;
  LineBreaker lines_;
  std::vector<uint8_t> data_;
  size_t encoded_ = 0;
};

}  // namespace

errors::Result<std::unique_ptr<Writer>> Encode(Output out, std::string_view type, const Headers& headers) {
  std::string head = "-----BEGIN " + std::string(type) + "-----\n";
  for (const auto& [key, value] : headers) head += key + ": " + value + "\n";
  head += "\n";
  if (auto err = out(head)) return err;
  return std::unique_ptr<Writer>(std::make_unique<ArmorWriter>(std::move(out), type));
}

}  // namespace zyx::crypto::armor
