// The armored key texts a keybase imports: an encrypted private key, a key
// entry and a public key, each read from the same input. The private key is
// opened under a fixed passphrase at the lowest bcrypt cost (4, set once) so
// that a run costs milliseconds; the seeds are encrypted at that cost. What
// unarmors, armored again, unarmors to the same bytes (and key type, while
// its header line fits the armor reader's line buffer); a private key that
// decrypts, encrypted again, decrypts to an equal key.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/chain-app/crypto/keys/mintkey/mintkey.h"
#include "fuzz/check.h"
#include "libs/crypto/armor/line_reader.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/crypto/secp256k1/secp256k1.h"

namespace {

namespace mintkey = zyx::sdk::crypto::keys::mintkey;

constexpr std::string_view kPassphrase = "fuzz passphrase";

bool TypeLineFits(const std::string& algo) {
  return std::string_view("type: ").size() + algo.size() < zyx::crypto::armor::internal::kLineBufferSize - 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::once_flag once;
  std::call_once(once, [] {
    zyx::crypto::ed25519::RegisterCodec();
    zyx::crypto::secp256k1::RegisterCodec();
    zyx::crypto::encoding::amino::RegisterCodec();
    ZYX_FUZZ_CHECK(!mintkey::SetBcryptSecurityParameter(4));
  });
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto info = mintkey::UnarmorInfoBytes(text); !info.err) {
    auto back = mintkey::UnarmorInfoBytes(mintkey::ArmorInfoBytes(info.value));
    ZYX_FUZZ_CHECK(!back.err && back.value == info.value);
  }
  if (auto pub = mintkey::UnarmorPubKeyBytes(text); !pub.err) {
    auto back = mintkey::UnarmorPubKeyBytes(mintkey::ArmorPubKeyBytes(pub.bytes, pub.algo));
    ZYX_FUZZ_CHECK(!back.err && back.bytes == pub.bytes);
    if (TypeLineFits(pub.algo)) ZYX_FUZZ_CHECK(back.algo == pub.algo);
  }
  if (auto priv = mintkey::UnarmorDecryptPrivKey(text, kPassphrase); !priv.err) {
    ZYX_FUZZ_CHECK(priv.key != nullptr);
    auto back =
        mintkey::UnarmorDecryptPrivKey(mintkey::EncryptArmorPrivKey(*priv.key, kPassphrase, priv.algo), kPassphrase);
    ZYX_FUZZ_CHECK(!back.err && back.key->Equals(*priv.key));
    if (TypeLineFits(priv.algo)) ZYX_FUZZ_CHECK(back.algo == priv.algo);
  }
  return 0;
}
