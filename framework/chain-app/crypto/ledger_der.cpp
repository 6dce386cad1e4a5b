// The device answers with a DER signature. It is checked strictly (the
// device is outside input) and re-encoded with a low S, the form the
// rest of the chain's tooling expects from secp256k1 signers.
#include <algorithm>
#include <array>

#include "framework/chain-app/crypto/ledger_secp256k1.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/format/format.h"
#include "libs/crypto/libsecp256k1/libsecp256k1.h"

namespace zyx::sdk::crypto {

// libsecp256k1, opened by the first call.
using ::zyx::crypto::libsecp256k1::LibSecp256k1;

namespace {

errors::Error Malformed(std::string_view why) {
  return errors::Error::New(format::Sprintf("malformed DER signature: %s", why));
}

const secp256k1_context* SigCtx() {
  static secp256k1_context* ctx = [] {
    secp256k1_context* c = LibSecp256k1().secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    if (c == nullptr) throw errors::Panic("secp256k1: cannot create the library context");
    return c;
  }();
  return ctx;
}

// One INTEGER at `pos`: its value right-aligned in 32 bytes; `pos` moves past it.
errors::Error ReadInteger(std::span<const uint8_t> der, size_t& pos, char which, std::array<uint8_t, 32>& out) {
  auto name = [&](std::string_view what) { return format::Sprintf("%c %s", which, what); };
  if (pos + 2 > der.size()) return Malformed(name("is missing"));
  if (der[pos] != 0x02) return Malformed(name("has no integer marker"));
  const size_t len = der[pos + 1];
  pos += 2;
  if (len == 0) return Malformed(name("has length zero"));
  if (len > der.size() - pos) return Malformed(name("is longer than the signature"));
  std::span<const uint8_t> v = der.subspan(pos, len);
  pos += len;
  if (v[0] & 0x80) return Malformed(name("is negative"));
  if (len > 1 && v[0] == 0x00 && !(v[1] & 0x80)) return Malformed(name("has a superfluous leading zero"));
  if (v[0] == 0x00) v = v.subspan(1);
  if (v.size() > 32) return Malformed(name("is larger than the group order"));
  out.fill(0);
  std::copy(v.begin(), v.end(), out.end() - static_cast<std::ptrdiff_t>(v.size()));
  if (std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; })) return Malformed(name("is zero"));
  const auto& n = ::zyx::crypto::secp256k1::GroupOrder();
  if (!std::lexicographical_compare(out.begin(), out.end(), n.begin(), n.end())) {
    return Malformed(name("is not below the group order"));
  }
  return {};
}

}  // namespace

errors::Result<std::vector<uint8_t>> convertDERtoBER(std::span<const uint8_t> der) {
  // 30 len 02 rlen R 02 slen S; every valid length fits the short form.
  if (der.size() < 8) return Malformed("too short");
  if (der.size() > 72) return Malformed("too long");
  if (der[0] != 0x30) return Malformed("no sequence marker");
  if (der[1] != der.size() - 2) return Malformed("sequence length does not match the signature");
  size_t pos = 2;
  std::array<uint8_t, 64> compact{};
  std::array<uint8_t, 32> r{};
  std::array<uint8_t, 32> s{};
  if (auto err = ReadInteger(der, pos, 'R', r)) return err;
  if (auto err = ReadInteger(der, pos, 'S', s)) return err;
  if (pos != der.size()) return Malformed("bytes left over after S");
  std::copy(r.begin(), r.end(), compact.begin());
  std::copy(s.begin(), s.end(), compact.begin() + 32);

  secp256k1_ecdsa_signature sig;
  if (LibSecp256k1().secp256k1_ecdsa_signature_parse_compact(SigCtx(), &sig, compact.data()) != 1) {
    return Malformed("R or S out of range");
  }
  LibSecp256k1().secp256k1_ecdsa_signature_normalize(SigCtx(), &sig, &sig);
  std::vector<uint8_t> out(72);
  size_t len = out.size();
  if (LibSecp256k1().secp256k1_ecdsa_signature_serialize_der(SigCtx(), out.data(), &len, &sig) != 1) {
    throw errors::Panic("secp256k1: a 72-byte buffer did not hold a DER signature");
  }
  out.resize(len);
  return out;
}

}  // namespace zyx::sdk::crypto
