// CompactBitArray: which members of a threshold key signed. Bit i lives in
// byte i / 8 at bit position 7 - i % 8; ExtraBitsStored is the number of
// bits used in the last byte (0: all 8).
//
//   auto ba = bitarray::NewCompactBitArray(3);   // nullptr for n <= 0
//   ba->SetIndex(2, true);
//   ba->MarshalJSON();                            // "\"__x\""
//
// An array decoded from outside may claim more bits than its bytes hold
// (ExtraBitsStored of 9 or more): every operation reads those missing bits
// as clear and never reads past the bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::crypto::multisig::bitarray {

struct CompactBitArray {
  uint8_t ExtraBitsStored = 0;
  std::vector<uint8_t> Elems;

  // Elems length x 8, or (length - 1) x 8 + ExtraBitsStored when that is
  // not 0 (so -5 for no bytes and 3 extra bits).
  int64_t Size() const;
  // True when Size needs no more bits than Elems holds.
  bool SizeWithinBytes() const;
  bool GetIndex(int64_t i) const;
  // False (and no change) for i outside the array.
  bool SetIndex(int64_t i, bool v);
  // Set bits at positions 0 .. index - 1.
  int64_t NumTrueBitsBefore(int64_t index) const;
  CompactBitArray Copy() const { return *this; }

  // "BA{size:bits}", the bits as x and _, grouped by `indent`.
  std::string StringIndented(std::string_view indent) const;
  std::string String() const { return StringIndented(""); }

  // A JSON string of one x or _ per bit.
  std::string MarshalJSON() const;
  // "null", or a string of x and _; otherwise the format error, and the
  // array is left unchanged.
  errors::Error UnmarshalJSON(std::string_view text);
  // "null" when Size <= 0, else uvarint(Size) then the bytes.
  std::vector<uint8_t> CompactMarshal() const;

  bool operator==(const CompactBitArray&) const = default;

  ZYX_RECORD(CompactBitArray, "bitarray.CompactBitArray", ZYX_F(ExtraBitsStored, "extra_bits"), ZYX_F(Elems, "bits"));
};

// nullptr (the absent array) for n <= 0.
std::shared_ptr<CompactBitArray> NewCompactBitArray(int64_t n);

// The text of an absent array.
inline constexpr const char* kNilBitArray = "nil-BitArray";

// Compiles the JSON pattern. Idempotent; a start-up step.
void RegisterPattern();

}  // namespace zyx::crypto::multisig::bitarray
