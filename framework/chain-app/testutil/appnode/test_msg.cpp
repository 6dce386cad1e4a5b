/*
 * Implements the test message and builds the amino codecs that tests encode with. Codecs are built
 * along one path: process-wide registration once, then a fresh codec filled with the framework,
 * auth and key types, then the caller's additions, then sealing. The message's sign bytes come
 * from the shared sealed codec, so a first call to GetSignBytes may set off that whole chain.
 */
#include "framework/chain-app/testutil/appnode/test_msg.h"

#include <mutex>

#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/types/sort_json.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/crypto/multisig/multisig.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/crypto/sr25519/keys.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::testutil::appnode {

std::vector<uint8_t> TestMsg::GetSignBytes() const {
  const std::string sorted = sdk::types::MustSortJSON(amino::json::MustMarshalJSON(*TestCodec(), *this));
  return {sorted.begin(), sorted.end()};
}

std::vector<sdk::types::AccAddress> TestMsg::GetSigners() const {
  auto addr = sdk::types::AccAddressFromBech32(Signer);
  // Blank text decodes without error to the empty address, so the error check alone would report
  // an empty signer.
  if (addr.err || addr.value.Empty()) return {};
  return {addr.value};
}

errors::Error TestMsg::ValidateBasic() const {
  auto addr = sdk::types::AccAddressFromBech32(Signer);
  if (addr.err) return addr.err;
  // Reached for blank text such as "" or "  ", which the decoder accepts.
  if (addr.value.Empty()) return errors::Error::New("missing signer");
  return {};
}

void RegisterForTests() {
  static std::once_flag once;
  // Concurrent callers wait here until the first has finished, so none builds a codec while
  // registration is half done.
  std::call_once(once, [] {
    ::zyx::crypto::ed25519::RegisterCodec();
    ::zyx::crypto::sr25519::RegisterCodec();
    ::zyx::crypto::secp256k1::RegisterCodec();
    ::zyx::crypto::multisig::RegisterCodec();
    ::zyx::crypto::encoding::amino::RegisterCodec();
    sdk::codec::RegisterCodec();
    sdk::auth::types::RegisterModuleCodec();
  });
}

std::shared_ptr<amino::Codec> NewAppCodec() {
  RegisterForTests();
  std::shared_ptr<amino::Codec> c = sdk::codec::New();
  sdk::types::RegisterCodec(*c);
  sdk::auth::types::RegisterCodec(*c);
  sdk::codec::RegisterCrypto(*c);
  return c;
}

std::shared_ptr<const amino::Codec> SealedAppCodec(void (*add)(amino::Codec&)) {
  std::shared_ptr<amino::Codec> c = NewAppCodec();
  add(*c);
  // Sealing has to follow `add`, because a sealed amino codec refuses further registrations.
  c->Seal();
  return c;
}

std::shared_ptr<const amino::Codec> TestCodec() {
  static std::once_flag once;
  static std::shared_ptr<const amino::Codec> cdc;
  std::call_once(once, [] {
    std::shared_ptr<amino::Codec> c = NewAppCodec();
    c->RegisterConcrete<TestMsg>("test/TestMsg");
    c->Seal();
    // Published only after sealing, and written only inside call_once, so readers need no lock of
    // their own.
    cdc = std::move(c);
  });
  return cdc;
}

}  // namespace zyx::sdk::testutil::appnode

// Printed through the interfaces they implement.
ZYX_RECORD_DEFINE(zyx::sdk::testutil::appnode::TestMsg)
