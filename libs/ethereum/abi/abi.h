// The contract ABI: the JSON description of a contract's functions, the
// selectors (first four bytes of the Keccak-256 of "name(type,...)"), the
// decoding of call data into arguments filed by name, and the packing of a
// call with one string argument.
//
//   auto abi = abi::ABI::Parse(text);                 // Result<ABI>
//   auto call = abi.value.Decode(input);              // method and arguments
//   if (auto* a = std::get_if<ethereum::Address>(&call.value.args["to"])) ...
//
// Decoding reads outside input: every offset and length is checked against
// the data before use, nothing is allocated from an announced length.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/bigint/bigint.h"
#include "libs/errors/errors.h"
#include "libs/ethereum/common.h"

namespace zyx::ethereum::abi {

// A decoded argument: an address, an unsigned integer (uint8 as itself,
// wider ones unbounded), a string or a bool.
using Value = std::variant<Address, bigint::BigInt, uint8_t, std::string, bool>;
using Arguments = std::map<std::string, Value, std::less<>>;

enum class Kind { kAddress, kUint, kBool, kString };

struct Type {
  Kind kind = Kind::kUint;
  unsigned bits = 256;  // of an integer
  std::string text;     // canonical form: "uint256", "address", ...
};

struct Argument {
  std::string name;
  Type type;
};

struct Method {
  std::string name;
  std::vector<Argument> inputs;
  std::vector<Argument> outputs;
  std::string mutability;
  std::array<uint8_t, 4> id{};
  std::string Sig() const;  // "name(type,type)"
};

struct Call {
  const Method* method = nullptr;
  Arguments args;
};

class ABI {
 public:
  // A JSON array of entries; functions are kept, the constructor, events
  // and fallbacks read but not kept. Types other than the ones above are
  // refused ("unsupported arg type: %s").
  static errors::Result<ABI> Parse(std::string_view json);

  // Functions in the order written.
  const std::vector<Method>& Methods() const { return methods_; }
  const Method* MethodByName(std::string_view name) const;
  // "no method with id: %#x" when none has the selector.
  errors::Result<const Method*> MethodById(std::span<const uint8_t> selector) const;

  // The first four bytes name the method; the rest holds its inputs, filed
  // under their names. Bytes beyond the inputs are ignored. The method is
  // set whenever the selector matched, also when the inputs fail to decode.
  errors::Result<Call> Decode(std::span<const uint8_t> data) const;

  // The selector of `method` followed by one string argument ("method '%s'
  // not found", "argument count mismatch: got %d for %d" otherwise).
  errors::Result<std::vector<uint8_t>> PackString(std::string_view method, std::string_view text) const;

 private:
  std::vector<Method> methods_;
};

// The standard encoding of one string: the offset word (32), the length
// word, the bytes padded with zeros to a multiple of 32.
std::vector<uint8_t> EncodeString(std::string_view text);
// A non-negative number as one big-endian word, zero-padded on the left
// (a magnitude wider than 32 bytes comes out unpadded, in full).
std::vector<uint8_t> EncodeWord(const bigint::BigInt& v);

}  // namespace zyx::ethereum::abi
