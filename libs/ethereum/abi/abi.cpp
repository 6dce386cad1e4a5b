/*
 * Builds a table of contract functions from JSON, then uses it to decode call data and to pack
 * calls. Parse walks the entries, gets inputs and outputs through ParseArguments and ParseType,
 * and hashes Sig into the selector, so the type text that ParseType stores decides the id. Decode
 * finds the method by selector and hands the bytes after it to ReadValue, one 32-byte word per
 * input. Errors come back inside the Result. Method pointers from the lookups and from Decode
 * point into the ABI's own vector, so the ABI must outlive them.
 */
#include "libs/ethereum/abi/abi.h"

#include <algorithm>

#include "libs/crypto/keccak/keccak.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"
#include "libs/json/json.h"

namespace zyx::ethereum::abi {

namespace {

// Matches whole names, so an array such as "address[]" or "uint8[]" falls through to the error.
// Widths must be multiples of 8 from 8 to 256.
errors::Result<Type> ParseType(std::string_view t) {
  Type out;
  out.text = std::string(t);
  if (t == "address") {
    out.kind = Kind::kAddress;
    return out;
  }
  if (t == "bool") {
    out.kind = Kind::kBool;
    return out;
  }
  if (t == "string") {
    out.kind = Kind::kString;
    return out;
  }
  if (t.substr(0, 4) == "uint") {
    std::string_view digits = t.substr(4);
    unsigned bits = 0;
    if (digits.empty()) {
      bits = 256;
      // The short name is spelled out because Sig feeds this text to the hash; "uint" would give
      // another selector.
      out.text = "uint256";
    } else if (digits.size() <= 3 &&
               std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
               digits[0] != '0') {
      // Three digits at most cannot overflow. Anything refused by the conditions above, such as
      // "uint08", leaves bits at 0 and fails the next check.
      for (char c : digits) bits = bits * 10 + static_cast<unsigned>(c - '0');
    }
    if (bits == 0 || bits > 256 || bits % 8 != 0) return format::Errorf("unsupported arg type: %s", t);
    out.kind = Kind::kUint;
    out.bits = bits;
    return out;
  }
  return format::Errorf("unsupported arg type: %s", t);
}

errors::Result<std::vector<Argument>> ParseArguments(std::string_view raw) {
  std::vector<Argument> out;
  // A member missing from the entry arrives as an empty view and counts as an empty list, as null
  // does.
  if (raw.empty() || json::IsNull(raw)) return out;
  auto elems = json::ArrayElements(raw);
  if (elems.err) return elems.err;
  for (auto e : elems.value) {
    auto members = json::ObjectMembers(e);
    if (members.err) return members.err;
    Argument a;
    bool typed = false;
    for (const auto& m : members.value) {
      if (m.key == "name") {
        auto s = json::ParseString(m.raw);
        if (s.err) return s.err;
        a.name = std::move(s.value);
      } else if (m.key == "type") {
        auto s = json::ParseString(m.raw);
        if (s.err) return s.err;
        auto t = ParseType(s.value);
        if (t.err) return t.err;
        a.type = std::move(t.value);
        typed = true;
      }
    }
    if (!typed) return errors::Error::New("abi: argument without a type");
    out.push_back(std::move(a));
  }
  return out;
}

// Needs 32 big-endian bytes and fills the limbs least significant first: w[31] lands at bit 0 of
// limb 0, w[0] at bit 248, which is shift 56 in limb 3.
bigint::BigInt WordToBig(std::span<const uint8_t> w) {
  bigint::BigInt::Limb limbs[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < 32; ++i) {
    const size_t bit = (31 - i) * 8;
    limbs[bit / 64] |= static_cast<bigint::BigInt::Limb>(w[i]) << (bit % 64);
  }
  return bigint::BigInt::FromLimbs(limbs, 4, false);
}

errors::Error Insufficient(size_t have, size_t need) {
  return format::Errorf("abi: cannot marshal in to go type: length insufficient %d require %d", have, need);
}

// A length or offset word: it must fit in 63 bits to mean anything here.
errors::Result<size_t> ReadSize(std::span<const uint8_t> w, size_t limit) {
  // With the upper 24 bytes zero, the number fits the eight bytes gathered below.
  for (size_t i = 0; i < 24; ++i) {
    if (w[i] != 0) return errors::Error::New("abi: cannot marshal in to go type: offset or length too large");
  }
  uint64_t v = 0;
  for (size_t i = 24; i < 32; ++i) v = (v << 8) | w[i];
  // Callers pass the data size as limit, which keeps their later additions to the result from
  // wrapping.
  if (v > limit)
    return format::Errorf(
        "abi: cannot marshal in to go slice: offset %d would go over slice boundary (len=%d)", v, limit);
  return static_cast<size_t>(v);
}

// Both `at` and the offset inside a string's word count from the start of data, which begins after
// the selector.
errors::Result<Value> ReadValue(const Type& t, std::span<const uint8_t> data, size_t at) {
  if (data.size() < at + 32) return Insufficient(data.size(), at + 32);
  auto w = data.subspan(at, 32);
  switch (t.kind) {
    case Kind::kAddress: {
      Address a{};
      // An address fills the low 20 bytes of its word, hence the skip of 12.
      std::copy(w.begin() + 12, w.end(), a.begin());
      return Value(a);
    }
    case Kind::kBool: {
      if (std::any_of(w.begin(), w.end() - 1, [](uint8_t b) { return b != 0; }) || w[31] > 1) {
        return errors::Error::New("abi: improperly encoded boolean value");
      }
      return Value(w[31] == 1);
    }
    case Kind::kUint: {
      auto v = WordToBig(w);
      // The width check comes before the narrowing below: 256 has nine bits and is refused as
      // uint8, so the cast loses nothing.
      if (v.BitLen() > t.bits) return format::Errorf("abi: improperly encoded %s value", t.text);
      // Width 8 alone is stored as uint8_t; a uint16 comes out as a BigInt, and std::get must ask
      // for that type.
      if (t.bits == 8) return Value(static_cast<uint8_t>(w[31]));
      return Value(std::move(v));
    }
    case Kind::kString: {
      // For a string the word is an offset. An offset of 128 puts the length at 128 and the text
      // at 160.
      auto off = ReadSize(w, data.size());
      if (off.err) return off.err;
      if (data.size() < off.value + 32) return Insufficient(data.size(), off.value + 32);
      auto len = ReadSize(data.subspan(off.value, 32), data.size());
      if (len.err) return len.err;
      const size_t start = off.value + 32;
      // The check on the length word already proved that start is within data, so the subtraction
      // cannot wrap.
      if (data.size() - start < len.value) return Insufficient(data.size(), start + len.value);
      return Value(std::string(data.begin() + static_cast<std::ptrdiff_t>(start),
                               data.begin() + static_cast<std::ptrdiff_t>(start + len.value)));
    }
  }
  return errors::Error::New("abi: unsupported type");
}

void AppendWord(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 24; ++i) out.push_back(0);
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// The text is hashed as it stands, so it has no spaces and no argument names.
std::string Method::Sig() const {
  std::string s = name + "(";
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (i) s += ",";
    s += inputs[i].type.text;
  }
  return s + ")";
}

errors::Result<ABI> ABI::Parse(std::string_view text) {
  auto entries = json::ArrayElements(text);
  if (entries.err) return entries.err;
  ABI abi;
  for (auto e : entries.value) {
    auto members = json::ObjectMembers(e);
    if (members.err) return members.err;
    // An entry without a "type" member counts as a function.
    std::string kind = "function", name, mutability;
    std::string_view inputs, outputs;
    for (const auto& m : members.value) {
      if (m.key == "type" || m.key == "name" || m.key == "stateMutability") {
        auto s = json::ParseString(m.raw);
        if (s.err) return s.err;
        (m.key == "type" ? kind : m.key == "name" ? name : mutability) = std::move(s.value);
      } else if (m.key == "inputs") {
        inputs = m.raw;
      } else if (m.key == "outputs") {
        outputs = m.raw;
      }
    }
    auto in = ParseArguments(inputs);
    if (in.err) return in.err;
    auto out = ParseArguments(outputs);
    if (out.err) return out.err;
    // Tested after the arguments are parsed, so an unsupported type in an event or constructor
    // also fails the whole parse.
    if (kind != "function") continue;
    Method m{name, std::move(in.value), std::move(out.value), mutability, {}};
    // Sig reads m's name and inputs, so the hash is taken once m is filled and before it is moved
    // away.
    const auto digest = crypto::keccak::Keccak256(m.Sig());
    std::copy(digest.begin(), digest.begin() + 4, m.id.begin());
    abi.methods_.push_back(std::move(m));
  }
  return abi;
}

// Overloads share a name; the first one written wins. Returns null when there is none.
const Method* ABI::MethodByName(std::string_view name) const {
  for (const auto& m : methods_) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

errors::Result<const Method*> ABI::MethodById(std::span<const uint8_t> selector) const {
  // The comparison reads four bytes, so shorter input goes straight to the error, which prints
  // whatever bytes there are.
  if (selector.size() >= 4) {
    for (const auto& m : methods_) {
      if (std::equal(m.id.begin(), m.id.end(), selector.begin())) return &m;
    }
  }
  return errors::Result<const Method*>(
      nullptr, errors::Error::New("no method with id: 0x" +
                                  encoding::HexEncode(selector.first(std::min<size_t>(4, selector.size())))));
}

errors::Result<Call> ABI::Decode(std::span<const uint8_t> data) const {
  Call call;
  auto m = MethodById(data);
  if (m.err) return {std::move(call), m.err};
  // Set before the inputs are read, so a decoding error still tells which method was called.
  call.method = m.value;
  auto body = data.subspan(4);
  if (body.empty() && !m.value->inputs.empty()) {
    return {std::move(call),
            errors::Error::New("abi: attempting to unmarshall an empty string while arguments are expected")};
  }
  // Collected apart from call and moved in after the last input, so a failure leaves call.args
  // empty.
  Arguments args;
  for (size_t i = 0; i < m.value->inputs.size(); ++i) {
    const auto& in = m.value->inputs[i];
    // Strings also take one word here, their offset, so input i sits at 32 * i whatever the types
    // before it.
    auto v = ReadValue(in.type, body, 32 * i);
    if (v.err) return {std::move(call), v.err};
    // If two inputs share a name, the later value replaces the earlier one.
    args.insert_or_assign(in.name, std::move(v.value));
  }
  call.args = std::move(args);
  return call;
}

errors::Result<std::vector<uint8_t>> ABI::PackString(std::string_view method, std::string_view text) const {
  const Method* m = MethodByName(method);
  if (!m) return format::Errorf("method '%s' not found", method);
  if (m->inputs.size() != 1) return format::Errorf("argument count mismatch: got %d for %d", 1, m->inputs.size());
  if (m->inputs[0].type.kind != Kind::kString)
    return errors::Error::New("abi: cannot use string as type " + m->inputs[0].type.text + " as argument");
  std::vector<uint8_t> out(m->id.begin(), m->id.end());
  auto body = EncodeString(text);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> EncodeString(std::string_view text) {
  std::vector<uint8_t> out;
  // Two words plus the text rounded up to whole words: 0 bytes give 64, 3 give 96, 32 give 96.
  out.reserve(64 + (text.size() + 31) / 32 * 32);
  // The offset is 32 because a lone argument has one head word and its length follows directly.
  AppendWord(out, 32);
  AppendWord(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
  out.resize(64 + (text.size() + 31) / 32 * 32, 0);
  return out;
}

std::vector<uint8_t> EncodeWord(const bigint::BigInt& v) {
  std::vector<uint8_t> be;
  for (size_t i = v.size(); i-- > 0;) {
    for (int b = 7; b >= 0; --b) be.push_back(static_cast<uint8_t>(v.limbs()[i] >> (8 * b)));
  }
  // Leading zero bytes go first so that the size is that of the number itself. Zero shrinks to
  // nothing and is padded back to 32 zero bytes.
  auto first = std::find_if(be.begin(), be.end(), [](uint8_t b) { return b != 0; });
  be.erase(be.begin(), first);
  if (be.size() >= 32) return be;
  std::vector<uint8_t> out(32 - be.size(), 0);
  out.insert(out.end(), be.begin(), be.end());
  return out;
}

}  // namespace zyx::ethereum::abi
