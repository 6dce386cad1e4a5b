/*
 * Converts between engine values and the Ethereum JSON and hash forms the gateway answers with.
 * BigJSON writes signed quantities, while ParseBigJSON accepts only unsigned ones, so "-0x3" fails
 * its prefix check. The root rule starts from the empty trie root, so an empty input shows as that
 * root and not as zeros.
 */
#include "chain/gateway/ethereum/rpc/types/hex.h"

#include <algorithm>

#include "libs/json/json.h"

namespace zyx::chain::gateway::ethereum::rpc::types {

std::string BigJSON(const BigInt& v) {
  std::string out = "\"";
  if (v.IsNegative()) out += '-';
  out += "0x";
  if (v.is_zero()) {
    out += "0\"";
    return out;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  // Limbs and nibbles are taken lowest first, so 255 collects as "ff" and fourteen zeros. The
  // zeros to trim are then at the back, and the reversed append restores reading order.
  for (size_t i = 0; i < v.size(); ++i) {
    uint64_t limb = v.limbs()[i];
    for (int k = 0; k < 16; ++k) {
      digits.push_back(kDigits[limb & 0xf]);
      limb >>= 4;
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  out.append(digits.rbegin(), digits.rend());
  out += '"';
  return out;
}

errors::Result<BigInt> ParseBigJSON(std::string_view raw) {
  auto s = json::ParseString(raw, "*hexutil.Big");
  if (s.err) return s.err;
  std::string_view t = s.value;
  if (t.empty()) return errors::Error::New("empty hex string");
  if (t.size() < 2 || t[0] != '0' || (t[1] != 'x' && t[1] != 'X'))
    return errors::Error::New("hex string without 0x prefix");
  t.remove_prefix(2);
  if (t.empty()) return errors::Error::New("hex string \"0x\"");
  // The size test keeps "0x0" legal while "0x01" is refused.
  if (t.size() > 1 && t[0] == '0') return errors::Error::New("hex number with leading zero digits");
  // 64 hex digits of 4 bits make 256 bits.
  if (t.size() > 64) return errors::Error::New("hex number > 256 bits");
  auto v = BigInt::Parse(t, 16);
  // The sign check keeps a minus behind the prefix from getting through.
  if (!v || v->IsNegative()) return errors::Error::New("invalid hex string");
  return *v;
}

eth::Hash HashFromBytes(std::span<const uint8_t> b) { return eth::BytesToHash(b); }

eth::Hash EmptyRootHash() { return eth::HexToHash("56e81f171bcc55a6ff8345e692c0f86e5b48e01b996cadc001622fb5e363b421"); }

eth::Hash EmptyUncleHash() {
  return eth::HexToHash("1dcc4de8dec75d7aab85b567b6ccd41ad312451b948a7413f0a142fd40d49347");
}

eth::Hash RootFromBytes(std::span<const uint8_t> b) {
  eth::Hash root = EmptyRootHash();
  // A 40-byte value drops its first 8 bytes; a 2-byte value overwrites only bytes 30 and 31.
  if (b.size() >= root.size()) b = b.subspan(b.size() - root.size());
  std::copy(b.begin(), b.end(), root.end() - static_cast<std::ptrdiff_t>(b.size()));
  return root;
}

}  // namespace zyx::chain::gateway::ethereum::rpc::types
