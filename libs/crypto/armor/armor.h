// ASCII armor of whole texts, the form in which keys are stored and
// exchanged: a BEGIN line with the block type, header lines, an empty line,
// the data in base64 in 64-character lines, a CRC-24 checksum line and an
// END line (no final line feed). The streaming forms are in stream.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/crypto/armor/stream.h"
#include "libs/errors/errors.h"

namespace zyx::crypto::armor {

// The armored text of `data`. A failing encoder is a broken invariant
// (errors::Panic "could not encode ascii armor: ...").
std::string EncodeArmor(std::string_view block_type, const Headers& headers, std::span<const uint8_t> data);

struct Armored {
  std::string block_type;
  Headers headers;
  std::vector<uint8_t> data;
};

// The first block of `text` with its data, checksum verified; text after it
// is ignored. On any error, an empty result with the error.
errors::Result<Armored> DecodeArmor(std::string_view text);

}  // namespace zyx::crypto::armor
