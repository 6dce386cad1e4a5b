/*
 * Checks what the framework codec promises: key types encode as the keys themselves do, a sealed
 * codec refuses additions, and a module codec is built once even under concurrent first calls. A
 * made-up key type serves as the late registration in these tests.
 */
#include "framework/chain-app/codec/codec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "libs/amino/json/json.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::codec {
namespace {

// A minimal key whose bytes come from the shared key codec, so Bytes works only once the type is
// registered there. Its other methods are stubs that the tests do not rely on.
struct LaterKey final : crypto::PubKey {
  std::array<uint8_t, 4> bytes{};
  bytes::HexBytes Address() const override { return {}; }
  std::vector<uint8_t> Bytes() const override { return crypto::encoding::amino::Codec().MustMarshalBinaryBare(*this); }
  bool Equals(const crypto::PubKey&) const override { return false; }
  bool VerifyBytes(std::span<const uint8_t>, std::span<const uint8_t>) const override { return false; }
  ZYX_NEWTYPE(LaterKey, "test.LaterKey", &LaterKey::bytes);
};
ZYX_RECORD_DEFINE(LaterKey)

TEST(FrameworkCodecTest, SealedWithTheKeyTypes) {
  const amino::Codec& cdc = Cdc();
  EXPECT_TRUE(cdc.Sealed());
  const auto pk = crypto::secp256k1::GenPrivKey().PubKey();
  EXPECT_EQ(cdc.MustMarshalBinaryBare(pk), pk->Bytes());
  crypto::PubKeyPtr back;
  ASSERT_FALSE(cdc.UnmarshalBinaryBare(pk->Bytes(), &back));
  EXPECT_TRUE(back->Equals(*pk));
  const auto ed = crypto::ed25519::GenPrivKey().PubKey();
  auto json = amino::json::MarshalJSON(cdc, ed);
  ASSERT_FALSE(json.err);
  // The first 37 characters are the fixed part of the JSON; what follows is the random key's
  // value.
  EXPECT_EQ(json.value.substr(0, 37), R"({"type":"zyx/PubKeyEd25519","value":")");

  try {
    // The cast gets past the const accessor to show that sealing itself, not just constness, stops
    // a registration.
    const_cast<amino::Codec&>(cdc).RegisterConcrete<LaterKey>("test/LaterKey");
    FAIL() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_STREQ(p.what(), "codec sealed");
  }
}

TEST(FrameworkCodecTest, LaterKeyTypesReachOnlyTheKeyCodec) {
  // Builds and seals the framework codec before the new key type appears, so the order under test
  // is certain.
  RegisterCodec();
  crypto::encoding::amino::RegisterKeyType<LaterKey>("test/LaterKey2");
  const LaterKey k;
  const auto bz = k.Bytes();
  EXPECT_FALSE(crypto::encoding::amino::PubKeyFromBytes(bz).err);
  crypto::PubKeyPtr back;
  // An error is expected: the bytes decode through the key codec just above, but the sealed codec
  // never learned the type.
  EXPECT_TRUE(Cdc().UnmarshalBinaryBare(bz, &back));
}

TEST(FrameworkCodecTest, NewAndRegisterCrypto) {
  auto a = New();
  auto b = New();
  EXPECT_NE(a.get(), b.get());
  EXPECT_FALSE(a->Sealed());
  RegisterCrypto(*a);
  // Registering the same types twice on one codec panics, so a module must do it once per codec.
  EXPECT_THROW(RegisterCrypto(*a), errors::Panic);
  const auto pk = crypto::ed25519::GenPrivKey().PubKey();
  EXPECT_EQ(a->MustMarshalBinaryBare(pk), pk->Bytes());
}

// Counts runs of the build function; only the test below uses this codec, so the count starts at
// zero there.
std::atomic<int> g_builds{0};
constinit ModuleCodec g_sealed(
    [](amino::Codec& cdc) {
      ++g_builds;
      RegisterCrypto(cdc);
    },
    ModuleCodec::kSealed);
constinit ModuleCodec g_open([](amino::Codec& cdc) { RegisterCrypto(cdc); }, ModuleCodec::kUnsealed);

TEST(ModuleCodecTest, BuiltOnceOnFirstUseAndSealedAsAsked) {
  // Concurrent first calls: one build, one codec for everybody.
  std::vector<std::thread> callers;
  std::vector<amino::Codec*> seen(8);
  // Each thread writes its own slot of a vector sized beforehand, so the slots need no lock; they
  // are read after the joins.
  for (size_t i = 0; i < seen.size(); ++i) callers.emplace_back([&seen, i] { seen[i] = &g_sealed.Get(); });
  for (auto& t : callers) t.join();
  EXPECT_EQ(g_builds.load(), 1);
  for (auto* c : seen) EXPECT_EQ(c, seen[0]);
  EXPECT_TRUE(g_sealed.Get().Sealed());
  const auto pk = crypto::ed25519::GenPrivKey().PubKey();
  EXPECT_EQ(g_sealed.Get().MustMarshalBinaryBare(pk), pk->Bytes());  // what `build` registered

  // An unsealed module codec takes later registrations (another module's
  // types, registered after start-up).
  EXPECT_FALSE(g_open.Get().Sealed());
  EXPECT_NO_THROW(g_open.Get().RegisterConcrete<LaterKey>("test/LaterKey3"));
  EXPECT_EQ(&g_open.Get(), &g_open.Get());
}

}  // namespace
}  // namespace zyx::sdk::codec
