// Key bytes and signatures from outside (key files, transactions, peers): an
// input is [key length][key bytes][message length][message][signature].
// Keys that decode re-encode to the same bytes; verifying any signature only
// answers; a private key that decodes signs messages its public key accepts.
// An Ed25519 private key carries its public half as stored (nothing
// recomputes it from the seed), so one whose halves disagree signs what its
// public key refuses: that is a damaged key, and the signing property is
// checked for keys whose halves agree.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "fuzz/check.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/crypto/multisig/multisig.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/crypto/sr25519/keys.h"

namespace {

namespace crypto = zyx::crypto;

// Takes a length byte and that many bytes (fewer at the end of the input).
std::span<const uint8_t> Take(std::span<const uint8_t>& in) {
  if (in.empty()) return {};
  const size_t n = std::min<size_t>(in[0], in.size() - 1);
  auto out = in.subspan(1, n);
  in = in.subspan(1 + n);
  return out;
}

// False only for an Ed25519 key whose stored public half is not its seed's.
bool HalvesAgree(const crypto::PrivKey& key) {
  const auto* ed = dynamic_cast<const crypto::ed25519::PrivKeyEd25519*>(&key);
  if (ed == nullptr) return true;
  const auto derived = crypto::ed25519::NewKeyFromSeed(std::span<const uint8_t>(ed->bytes).first(32));
  return derived == ed->bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::once_flag once;
  std::call_once(once, [] {
    crypto::ed25519::RegisterCodec();
    crypto::sr25519::RegisterCodec();
    crypto::secp256k1::RegisterCodec();
    crypto::multisig::RegisterCodec();
    crypto::encoding::amino::RegisterCodec();
  });
  std::span<const uint8_t> in(data, size);
  const auto key = Take(in);
  const auto msg = Take(in);
  const auto sig = in;

  if (auto pub = crypto::encoding::amino::PubKeyFromBytes(key); !pub.err) {
    const auto bytes = pub.value->Bytes();
    auto again = crypto::encoding::amino::PubKeyFromBytes(bytes);
    ZYX_FUZZ_CHECK(!again.err && again.value->Equals(*pub.value) && again.value->Bytes() == bytes);
    (void)pub.value->VerifyBytes(msg, sig);
    (void)pub.value->Address();
  }
  if (auto priv = crypto::encoding::amino::PrivKeyFromBytes(key); !priv.err) {
    const auto bytes = priv.value->Bytes();
    auto again = crypto::encoding::amino::PrivKeyFromBytes(bytes);
    ZYX_FUZZ_CHECK(!again.err && again.value->Equals(*priv.value));
    if (!HalvesAgree(*priv.value)) return 0;
    auto signature = priv.value->Sign(msg);
    if (!signature.err) ZYX_FUZZ_CHECK(priv.value->PubKey()->VerifyBytes(msg, signature.value));
  }
  return 0;
}
