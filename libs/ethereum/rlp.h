// Recursive Length Prefix, the canonical form only. Encoding builds bytes
// from already encoded items; decoding gives a tree of byte strings and
// lists and refuses every non-canonical input: a length with leading
// zeros, a long form where the short one fits, a single byte below 0x80
// wrapped as a one-byte string, lengths beyond the input, trailing bytes
// and nesting deeper than errors::kMaxNestingDepth.
//
//   auto enc = rlp::EncodeList({rlp::EncodeBytes(addr), rlp::EncodeUint(7)});
//   auto v = rlp::Decode(enc);            // Result<rlp::Value>
//   uint64_t n = v.value.items[1].Uint64().value;
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::ethereum::rlp {

using Bytes = std::vector<uint8_t>;

Bytes EncodeBytes(std::span<const uint8_t> b);
Bytes EncodeString(std::string_view s);
// The big-endian bytes without leading zeros; 0 is the empty string.
Bytes EncodeUint(uint64_t v);
// A big-endian magnitude: leading zeros are dropped before encoding.
Bytes EncodeBigEndian(std::span<const uint8_t> magnitude);
// A list of items that are each already encoded.
Bytes EncodeList(const std::vector<Bytes>& items);

struct Value {
  bool is_list = false;
  Bytes bytes;               // a string's content
  std::vector<Value> items;  // a list's elements

  // A string as an unsigned integer: at most 8 bytes, no leading zero.
  errors::Result<uint64_t> Uint64() const;
  // A string as a big-endian magnitude without leading zeros.
  errors::Result<Bytes> BigEndian() const;
  // Encodes the value again.
  Bytes Encode() const;
};

// The one value that fills the input.
errors::Result<Value> Decode(std::span<const uint8_t> input);

// The errors decoding returns (compare with Is).
const errors::Error& ErrCanonSize();         // "rlp: non-canonical size information"
const errors::Error& ErrCanonInt();          // "rlp: non-canonical integer format"
const errors::Error& ErrUint64Range();       // "rlp: uint64 overflow"
const errors::Error& ErrExpectedString();    // "rlp: expected input string or byte"
const errors::Error& ErrElemTooLarge();      // "rlp: element is larger than containing list"
const errors::Error& ErrValueTooLarge();     // "rlp: value size exceeds available input length"
const errors::Error& ErrMoreThanOneValue();  // "rlp: input contains more than one value"

}  // namespace zyx::ethereum::rlp
