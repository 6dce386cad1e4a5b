/*
 * Pins the exact texts, bytes and error messages of the slashing types: the unjail message, the
 * parameters with their checks, genesis validation and the signing record. Printed forms are
 * compared whole, so a changed space or digit count fails here. The parameter checks are called
 * one by one, while genesis validation runs on a whole state, which brings out the order of its
 * checks and its stricter limits. The last test sends a state through JSON and a record through
 * binary and compares what returns.
 */
#include <gtest/gtest.h>

#include <any>

#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/x/slashing/types/genesis.h"
#include "framework/chain-app/x/slashing/types/keys.h"
#include "framework/chain-app/x/slashing/types/msgs.h"
#include "libs/amino/json/json.h"

namespace zyx::sdk::slashing::types {
namespace {

using sdk::types::MustNewDecFromStr;
using sdk::types::ValAddress;

// Durations count nanoseconds, so Seconds(60) is 60'000'000'000.
time::Duration Seconds(int64_t s) { return time::Duration(s * 1'000'000'000); }

TEST(SlashingTypes, UnjailMessage) {
  const ValAddress val(std::vector<uint8_t>(20, 3));
  auto msg = NewMsgUnjail(val);
  const auto sb = msg.GetSignBytes();
  // The sign bytes are compared as one string, because a signature covers exactly these bytes: key
  // order and spacing count as much as the values.
  EXPECT_EQ(std::string(sb.begin(), sb.end()),
            R"({"type":"halden-sdk/MsgUnjail","value":{"address":")" + val.String() + R"("}})");
  EXPECT_EQ(val.String().rfind("zyxvaloper1", 0), 0u);
  EXPECT_EQ(msg.Route(), "slashing");
  EXPECT_EQ(msg.Type(), "unjail");
  ASSERT_EQ(msg.GetSigners().size(), 1u);
  EXPECT_EQ(msg.GetSigners()[0].Bytes(), val.Bytes());
  EXPECT_FALSE(msg.ValidateBasic());
  // A one-byte address passes, so the basic check does not insist on 20 bytes; the empty address
  // below is refused.
  EXPECT_FALSE(NewMsgUnjail(ValAddress(std::vector<uint8_t>{1})).ValidateBasic());
  auto err = NewMsgUnjail(ValAddress()).ValidateBasic();
  EXPECT_EQ(err.Text(), "validator does not exist for that address");
  // The error is matched by kind as well as by text, so callers may test for it without comparing
  // strings.
  EXPECT_TRUE(err.Is(ErrBadValidatorAddr()));
  EXPECT_EQ(sdk::types::errors::ABCIInfo(ErrNoSigningInfoFound()).code, 7u);
  // The key is the prefix byte 0x01 followed by the raw address bytes, with no length between
  // them: {9, 8} gives {0x01, 9, 8}.
  EXPECT_EQ(GetValidatorSigningInfoKey(sdk::types::ConsAddress(std::vector<uint8_t>{9, 8})),
            (std::vector<uint8_t>{0x01, 9, 8}));
}

TEST(SlashingTypes, ParamsDefaultsAndForms) {
  const Params p = DefaultParams();
  EXPECT_EQ(p.String(),
            "Slashing Params:\n  SignedBlocksWindow:      100\n  MinSignedPerWindow:      0.500000000000000000\n"
            "  DowntimeJailDuration:    10m0s\n  SlashFractionDoubleSign: 0.050000000000000000\n"
            "  SlashFractionDowntime:   0.010000000000000000");
  EXPECT_EQ(p.MarshalYAML(),
            "signed_blocks_window: 100\nmin_signed_per_window: \"0.500000000000000000\"\n"
            "downtime_jail_duration: 10m0s\nslash_fraction_double_sign: \"0.050000000000000000\"\n"
            "slash_fraction_downtime: \"0.010000000000000000\"\n");
  // Codec JSON differs from the YAML above: the integer is quoted and the duration is a nanosecond
  // count, 600 s times 1'000'000'000, where YAML has 10m0s.
  EXPECT_EQ(amino::json::MustMarshalJSON(ModuleCdc(), p),
            R"({"signed_blocks_window":"100","min_signed_per_window":"0.500000000000000000",)"
            R"("downtime_jail_duration":"600000000000","slash_fraction_double_sign":"0.050000000000000000",)"
            R"("slash_fraction_downtime":"0.010000000000000000"})");
  // GetParamSetPairs is not const, so it needs a copy of the const p.
  Params copy = p;
  auto pairs = copy.GetParamSetPairs();
  ASSERT_EQ(pairs.size(), 5u);
  EXPECT_EQ(pairs[0].Key, "SignedBlocksWindow");
  EXPECT_EQ(pairs[4].Key, "SlashFractionDowntime");
}

TEST(SlashingTypes, ParameterValidators) {
  // Each validator runs while the table is being built; an empty want means that no error is
  // expected. The argument's static type matters: int64_t{5} passes, but a plain 5 is stored in
  // the any as an int and is refused by type before its value counts.
  struct Case {
    errors::Error got;
    std::string want;
  } cases[] = {
      {ValidateSignedBlocksWindow(int64_t{5}), ""},
      {ValidateSignedBlocksWindow(int64_t{0}), "signed blocks window must be positive: 0"},
      {ValidateSignedBlocksWindow(5), "invalid parameter type: int32"},
      {ValidateMinSignedPerWindow(MustNewDecFromStr("-0.1")),
       "min signed per window cannot be negative: -0.100000000000000000"},
      {ValidateMinSignedPerWindow(MustNewDecFromStr("1.5")), "min signed per window too large: 1.500000000000000000"},
      {ValidateMinSignedPerWindow(sdk::types::OneDec()), ""},
      {ValidateDowntimeJailDuration(time::Duration(0)), "downtime jail duration must be positive: 0s"},
      {ValidateDowntimeJailDuration(Seconds(1)), ""},
      {ValidateSlashFractionDoubleSign(MustNewDecFromStr("-1")),
       "double sign slash fraction cannot be negative: -1.000000000000000000"},
      {ValidateSlashFractionDoubleSign(MustNewDecFromStr("2")),
       "double sign slash fraction too large: 2.000000000000000000"},
      {ValidateSlashFractionDowntime(MustNewDecFromStr("1.01")),
       "downtime slash fraction too large: 1.010000000000000000"},
      {ValidateSlashFractionDowntime(sdk::types::ZeroDec()), ""},
  };
  // An Error is true when it holds a failure, so success is mapped to the empty text that the
  // table uses.
  for (const auto& c : cases) EXPECT_EQ(c.got ? c.got.Text() : "", c.want);
  // A pointer to the right type, or another type, is refused.
  Dec d = sdk::types::OneDec();
  for (const std::any& wrong : {std::any(&d), std::any(std::string("0.5")), std::any(int64_t{1})}) {
    // Only the start of the message is compared, since the type name after it differs for each of
    // the three values. The string "0.5" is refused as a string; it is not parsed into a decimal.
    auto err = ValidateSlashFractionDowntime(wrong);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text().rfind("invalid parameter type: ", 0), 0u) << err.Text();
  }
  // A bare count is not taken for a duration, even though a duration is built from one.
  EXPECT_EQ(ValidateDowntimeJailDuration(int64_t{60}).Text(), "invalid parameter type: int64");
}

TEST(SlashingTypes, GenesisChecksInOrder) {
  // Starts from fresh defaults on each call, applies one change to the parameters and returns the
  // error text, or an empty text on success. Cases therefore can't affect each other.
  auto with = [](auto change) {
    GenesisState g = DefaultGenesisState();
    change(g.params);
    auto err = ValidateGenesis(g);
    return err ? err.Text() : "";
  };
  EXPECT_EQ(with([](Params&) {}), "");
  EXPECT_EQ(with([](Params& p) { p.SignedBlocksWindow = 10; }), "");
  // The lowest window genesis takes is 10: the case above passes with it, and 9 fails.
  EXPECT_EQ(with([](Params& p) { p.SignedBlocksWindow = 9; }), "signed blocks window must be at least 10, is 9");
  EXPECT_EQ(with([](Params& p) { p.DowntimeJailDuration = Seconds(60); }), "");
  EXPECT_EQ(with([](Params& p) { p.DowntimeJailDuration = Seconds(59); }),
            "downtime unblond duration must be at least 1 minute, is 59s");
  // The ends of the range are accepted: zero for the downtime fraction and the signed minimum, one
  // for the double-sign fraction.
  EXPECT_EQ(with([](Params& p) {
              p.SlashFractionDowntime = sdk::types::ZeroDec();
              p.SlashFractionDoubleSign = sdk::types::OneDec();
              p.MinSignedPerWindow = sdk::types::ZeroDec();
            }),
            "");
  // Everything bad: the downtime fraction is reported, then the next.
  auto all_bad = [](Params& p) {
    // All five values break a genesis limit: -0.5 is below zero, 1.5 and 2 are above one, 1 s is
    // under a minute and 1 is under 10. Only one error comes back, so its text tells which check
    // ran first.
    p.SlashFractionDowntime = MustNewDecFromStr("-0.5");
    p.SlashFractionDoubleSign = MustNewDecFromStr("1.5");
    p.MinSignedPerWindow = MustNewDecFromStr("2");
    p.DowntimeJailDuration = Seconds(1);
    p.SignedBlocksWindow = 1;
  };
  EXPECT_EQ(with(all_bad),
            "slashing fraction downtime should be less than or equal to one and greater than zero, is "
            "-0.500000000000000000");
  // Setting the reported field to a good value moves the report on to the next check, here from
  // the downtime fraction to the double-sign fraction.
  EXPECT_EQ(with([&](Params& p) {
              all_bad(p);
              p.SlashFractionDowntime = sdk::types::ZeroDec();
            }),
            "slashing fraction double sign should be less than or equal to one and greater than zero, is "
            "1.500000000000000000");
  // With both fractions good the signed minimum is reported, although the duration and the window
  // are still bad.
  EXPECT_EQ(with([&](Params& p) {
              all_bad(p);
              p.SlashFractionDowntime = sdk::types::ZeroDec();
              p.SlashFractionDoubleSign = sdk::types::ZeroDec();
            }),
            "min signed per window should be less than or equal to one and greater than zero, is "
            "2.000000000000000000");
  // A window the parameter check takes but genesis refuses.
  EXPECT_FALSE(ValidateSignedBlocksWindow(int64_t{5}));
  EXPECT_EQ(with([](Params& p) { p.SignedBlocksWindow = 5; }), "signed blocks window must be at least 10, is 5");
}

TEST(SlashingTypes, GenesisJSONAndSigningInfo) {
  // With no entries the two maps are written as {}, not null.
  const std::string def = amino::json::MustMarshalJSON(ModuleCdc(), DefaultGenesisState());
  EXPECT_EQ(def, R"({"params":{"signed_blocks_window":"100","min_signed_per_window":"0.500000000000000000",)"
                 R"("downtime_jail_duration":"600000000000","slash_fraction_double_sign":"0.050000000000000000",)"
                 R"("slash_fraction_downtime":"0.010000000000000000"},"signing_infos":{},"missed_blocks":{}})");
  const sdk::types::ConsAddress cons(std::vector<uint8_t>(20, 5));
  auto info = NewValidatorSigningInfo(cons, 3, 4, time::FromUnix(60), true, 2);
  GenesisState g = DefaultGenesisState();
  // Both maps are keyed by the address in its text form, so the same string must be used to look
  // entries up after decoding.
  g.SigningInfos[cons.String()] = info;
  g.MissedBlocks[cons.String()] = {MissedBlock{1, true}};
  const std::string text = amino::json::MustMarshalJSON(ModuleCdc(), g);
  GenesisState back;
  ASSERT_FALSE(amino::json::UnmarshalJSON(ModuleCdc(), text, &back)) << text;
  ASSERT_EQ(back.SigningInfos.size(), 1u);
  EXPECT_EQ(back.SigningInfos.begin()->second.Address, cons);
  EXPECT_EQ(back.SigningInfos.begin()->second.MissedBlocksCounter, 2);
  ASSERT_EQ(back.MissedBlocks[cons.String()].size(), 1u);
  EXPECT_TRUE(back.MissedBlocks[cons.String()][0].Missed);
  // Encoding the decoded state again must give the same text, which covers the fields not compared
  // one by one above.
  EXPECT_EQ(amino::json::MustMarshalJSON(ModuleCdc(), back), text);
  // The signing infos must be a JSON object; an array is refused even when it is empty.
  EXPECT_TRUE(amino::json::UnmarshalJSON(ModuleCdc(), R"({"signing_infos":[]})", &back));

  // One time has two printed forms: FromUnix(60) is a minute past the epoch, shown with offset and
  // zone here and in RFC 3339 in the YAML below.
  EXPECT_EQ(info.String(), "Validator Signing Info:\n  Address:               " + cons.String() +
                               "\n  Start Height:          3\n  Index Offset:          4\n"
                               "  Jailed Until:          1970-01-01 00:01:00 +0000 UTC\n"
                               "  Tombstoned:            true\n  Missed Blocks Counter: 2");
  EXPECT_EQ(info.MarshalYAML(), "address: " + cons.String() +
                                    "\nstart_height: 3\nindex_offset: 4\njailed_until: 1970-01-01T00:01:00Z\n"
                                    "tombstoned: true\nmissed_blocks_counter: 2\n");
  // The node's binary form reads back.
  auto bz = ModuleCdc().MarshalBinaryLengthPrefixed(info);
  ASSERT_FALSE(bz.err);
  ValidatorSigningInfo read;
  ASSERT_FALSE(ModuleCdc().UnmarshalBinaryLengthPrefixed(bz.value, &read));
  // String prints all six fields, so equal texts cover the whole record.
  EXPECT_EQ(read.String(), info.String());
}

}  // namespace
}  // namespace zyx::sdk::slashing::types
