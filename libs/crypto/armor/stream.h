// Streaming ASCII armor (RFC 4880 section 6): Encode writes a block with its
// headers and returns a writer for the data; Decode finds the first block of
// a text and returns it with a body that decodes the data and verifies its
// CRC-24 checksum at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/crypto/armor/line_reader.h"
#include "libs/errors/errors.h"

namespace zyx::crypto::armor {

// Header key to value; keys compare exactly. Lines are written in key order.
using Headers = std::map<std::string, std::string>;

// Malformed OpenPGP data: errors made by StructuralError wrap this kind.
ZYX_SENTINEL(ErrStructural, "openpgp: invalid data")
// "openpgp: invalid data: " + message.
errors::Error StructuralError(std::string_view message);
// The one structural error of armor: "openpgp: invalid data: armor invalid".
const errors::Error& ArmorCorrupt();

// End of input where a block was searched for or its headers were read, and
// at the end of a good body.
using errors::ErrEOF;
// The body text stopped inside a 4-character base64 group.
using errors::ErrUnexpectedEOF;

// Where Encode writes its text; an error stops the operation.
using Output = std::function<errors::Error(std::string_view)>;

class Writer {
 public:
  virtual ~Writer() = default;
  // Adds data bytes; returns how many were taken.
  virtual errors::Result<size_t> Write(std::span<const uint8_t> data) = 0;
  // Writes the last base64 group, the checksum line and the END line.
  virtual errors::Error Close() = 0;
};

// Writes the BEGIN line, the header lines and the empty line at once.
errors::Result<std::unique_ptr<Writer>> Encode(Output out, std::string_view type, const Headers& headers);

// The data of a block. Reads return the decoded bytes, then ErrEOF once the
// checksum matched, or the error that stopped the body.
class Body {
 public:
  Body() : lines_(std::string_view()) {}
  explicit Body(internal::LineReader lines) : lines_(lines) {}

  // Up to out.size() bytes into `out`; the count, with ErrEOF at the end.
  errors::Result<size_t> Read(std::span<uint8_t> out);
  // Everything up to the end: the data, or the error that stopped the body.
  errors::Result<std::vector<uint8_t>> ReadAll();

 private:
  void DecodeOnce();

  internal::LineReader lines_;
  bool decoded_ = false;
  std::vector<uint8_t> data_;
  size_t served_ = 0;
  errors::Error end_;
};

struct Block {
  std::string type;
  Headers header;
  Body body;
};

// The first acceptable block of `text` (which must outlive the body), or
// ErrEOF when there is none.
errors::Result<Block> Decode(std::string_view text);

}  // namespace zyx::crypto::armor
