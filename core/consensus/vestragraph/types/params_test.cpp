/*
 * Pins down the exact validation messages, the bytes that enter the parameter hash, and how an
 * update combines with existing parameters. Most inputs come from one helper or from the defaults,
 * so each comparison differs from its base in a few known values. Several of them are invalid on
 * purpose, which works because building, hashing and updating do not validate.
 */
#include "core/consensus/vestragraph/types/params.h"

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/types/codec.h"
#include "libs/crypto/merkle/hash.h"

namespace zyx::vestragraph::types {
namespace {

ConsensusParams With(int64_t max_bytes, int64_t max_gas, int64_t iota, std::vector<std::string> types) {
  ConsensusParams p;
  // The helper takes bytes before gas, while EventParams declares gas first, so the two change
  // places here.
  p.Event = {max_gas, max_bytes, iota};
  p.Validator.PubKeyTypes = std::move(types);
  return p;
}

TEST(ConsensusParamsTest, ValidateTextsInOrder) {
  // Some cases break several rules at once to fix the order of the checks: {0, -2, 0, no types}
  // breaks four and must report MaxBytes. An empty text means the parameters are valid.
  const std::vector<std::pair<ConsensusParams, std::string>> cases = {
      {DefaultConsensusParams(), ""},
      {With(262144, -1, 1, {"ed25519"}), ""},
      {With(1, 0, 1, {"secp256k1"}), ""},
      {With(0, -2, 0, {}), "event.MaxBytes must be greater than 0. Got 0"},
      {With(262145, -2, 0, {}), "event.MaxBytes is too big. 262145 > 262144"},
      {With(10, -2, 0, {}), "event.MaxGas must be greater or equal to -1. Got -2"},
      {With(10, -1, 0, {}), "block.TimeIotaMs must be greater than 0. Got 0"},
      {With(10, -1, 1, {}), "len(Validator.PubKeyTypes) must be greater than 0"},
      {With(10, -1, 1, {"ed25519", "Ed25519", "nope"}),
       "params.Validator.PubKeyTypes[1], Ed25519, is an unknown pubkey type"},
  };
  for (const auto& [p, want] : cases) {
    const auto err = p.Validate();
    EXPECT_EQ(err ? err.Text() : "", want);
  }
  const auto d = DefaultConsensusParams();
  EXPECT_EQ(d.Event.MaxGas, -1);
  EXPECT_EQ(d.Event.MaxBytes, 131072);
  EXPECT_EQ(d.Event.TimeIotaMs, 1000);
  EXPECT_EQ(d.Validator.PubKeyTypes, std::vector<std::string>{"ed25519"});
  EXPECT_TRUE(d.Validator.IsValidPubkeyType("ed25519"));
  // Key type names match by exact case.
  EXPECT_FALSE(d.Validator.IsValidPubkeyType("ED25519"));
  EXPECT_EQ(ABCIPubKeyTypesToAminoNames().at("sr25519"), "zyx/PubKeySr25519");
  EXPECT_EQ(ABCIPubKeyTypesToAminoNames().size(), 3u);
}

TEST(ConsensusParamsTest, HashCoversMaxBytesAndMaxGasOnly) {
  const auto base = With(131072, -1, 1000, {"ed25519"});
  // {1: 131072, 2: -1 as a two's-complement varint}.
  const std::vector<uint8_t> hashed = {
      0x08, 0x80, 0x80, 0x08, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  // 131072 is 8 << 14, hence the varint 80 80 08 after tag 08. After tag 10, -1 fills ten bytes:
  // nine FF and a final 01.
  EXPECT_EQ(base.Hash(), HexBytes(crypto::merkle::Sha256(hashed)));
  // Another time iota and other key types leave the hash as it was, though Equals would tell these
  // parameters apart.
  EXPECT_EQ(base.Hash(), With(131072, -1, 5, {"sr25519", "secp256k1"}).Hash());
  EXPECT_NE(base.Hash(), With(131072, 7, 1000, {"ed25519"}).Hash());
  EXPECT_TRUE(base.Equals(With(131072, -1, 1000, {"ed25519"})));
  EXPECT_FALSE(base.Equals(With(131072, -1, 999, {"ed25519"})));
  EXPECT_FALSE(base.Equals(With(131072, -1, 1000, {"ed25519", "sr25519"})));
  // With both hashed values zero the encoding is empty, which Hash answers with a Panic.
  EXPECT_THROW(With(0, 0, 1, {}).Hash(), errors::Panic);
}

TEST(ConsensusParamsTest, UpdateLeavesReceiverAlone) {
  const auto base = DefaultConsensusParams();
  EXPECT_TRUE(base.Update(nullptr).Equals(base));

  abci::types::ConsensusParams up;
  up.Block = abci::types::BlockParams{};
  up.Block->MaxBytes = 0;
  up.Block->MaxGas = 500;
  // Update does not read the evidence part, so setting it must not disturb the result.
  up.Evidence = abci::types::EvidenceParams{};
  auto got = base.Update(&up);
  EXPECT_EQ(got.Event.MaxBytes, 0);
  EXPECT_EQ(got.Event.MaxGas, 500);
  EXPECT_EQ(got.Event.TimeIotaMs, 1000);
  EXPECT_EQ(got.Validator.PubKeyTypes, base.Validator.PubKeyTypes);
  // The zero MaxBytes was taken over as given, and shows up as an error only when the result is
  // validated.
  EXPECT_EQ(got.Validate().Text(), "event.MaxBytes must be greater than 0. Got 0");
  EXPECT_EQ(base.Event.MaxBytes, 131072);

  abci::types::ConsensusParams keys;
  keys.Validator = abci::types::ValidatorParams{};
  // A validator part that is present but lists no types clears the list, unlike an absent part,
  // which keeps it.
  EXPECT_TRUE(base.Update(&keys).Validator.PubKeyTypes.empty());
  keys.Validator->PubKeyTypes = {"sr25519"};
  EXPECT_EQ(base.Update(&keys).Validator.PubKeyTypes, std::vector<std::string>{"sr25519"});
}

}  // namespace
}  // namespace zyx::vestragraph::types
