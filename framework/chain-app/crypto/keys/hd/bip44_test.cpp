/*
 * Pins the forms of the key path record: its text, its list of numbers, its printed fields and its
 * JSON and binary encodings. The codec test also decodes what it expects, so both directions have
 * to agree.
 */
#include "framework/chain-app/crypto/keys/hd/bip44.h"

#include <gtest/gtest.h>

#include "libs/amino/amino.h"
#include "libs/amino/json/json.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"

namespace zyx::sdk::crypto::keys::hd {
namespace {

TEST(BIP44Params, TextAndNumericForms) {
  struct Case {
    BIP44Params p;
    std::string text;
    std::vector<uint32_t> numeric;
  };
  const Case cases[] = {
      {NewParams(44, 118, 0, false, 0), "44'/118'/0'/0/0", {44, 118, 0, 0, 0}},
      {NewParams(44, 118, 0, true, 7), "44'/118'/0'/1/7", {44, 118, 0, 1, 7}},
      // Values are printed and handed over as stored: no hardened bit added
      // to the numbers, no range check.
      {NewParams(4294967295u, 2147483648u, 3, true, 4294967295u),
       "4294967295'/2147483648'/3'/1/4294967295",
       {4294967295u, 2147483648u, 3, 1, 4294967295u}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.p.String(), c.text);
    EXPECT_EQ(c.p.DerivationPath(), c.numeric) << c.text;
  }
}

TEST(BIP44Params, FundraiserParamsPutAccountAndCoinTypeInTheirLevels) {
  // Three different values are used so that a swap of account and coin type, which have the same
  // type, shows up in the result.
  BIP44Params p = NewFundraiserParams(/*account=*/3, /*coin_type=*/60, /*address_index=*/9);
  EXPECT_EQ(p, (BIP44Params{44, 60, 3, false, 9}));
  EXPECT_EQ(p.String(), "44'/60'/3'/0/9");
}

TEST(BIP44Params, PrintsWithFieldNames) {
  EXPECT_EQ(format::Sprintf("%+v", NewParams(44, 118, 1, true, 2)),
            "{Purpose:44 CoinType:118 Account:1 Change:true AddressIndex:2}");
}

// Hardware-wallet key entries store the path record in both codecs under
// these field keys; stored entries must keep reading back.
TEST(BIP44Params, CodecForms) {
  amino::Codec cdc;
  struct Case {
    BIP44Params p;
    std::string json, binary_hex;
  };
  // In the first binary form, 08 2c is field 1 with 44 and 10 76 is field 2 with 118; the zero and
  // false fields are left out, though JSON writes them. The second adds 18 03, 20 01 and 28 07 for
  // account 3, change true and index 7.
  const Case cases[] = {
      {NewFundraiserParams(0, 118, 0), R"({"purpose":44,"coinType":118,"account":0,"change":false,"addressIndex":0})",
       "082c1076"},
      {NewParams(44, 118, 3, true, 7), R"({"purpose":44,"coinType":118,"account":3,"change":true,"addressIndex":7})",
       "082c10761803200128"
       "07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p.String());
    EXPECT_EQ(amino::json::MustMarshalJSON(cdc, c.p), c.json);
    auto bz = cdc.MarshalBinaryBare(c.p);
    ASSERT_FALSE(bz.err) << bz.err;
    EXPECT_EQ(encoding::HexEncode(bz.value), c.binary_hex);

    // Both start at the defaults, so the fields left out of the binary form read back as zero and
    // false.
    BIP44Params from_json, from_binary;
    ASSERT_FALSE(amino::json::UnmarshalJSON(cdc, c.json, &from_json));
    ASSERT_FALSE(cdc.UnmarshalBinaryBare(bz.value, &from_binary));
    EXPECT_EQ(from_json, c.p);
    EXPECT_EQ(from_binary, c.p);
  }
}

}  // namespace
}  // namespace zyx::sdk::crypto::keys::hd
