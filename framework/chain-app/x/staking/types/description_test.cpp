/*
 * Tests merging an update into a stored description, the byte limits of each field, and the text
 * and emptiness helpers. Expected error texts are complete, including the "invalid request: "
 * prefix that wrapping adds, so rewording a message or changing a limit requires changing the
 * cases here.
 */
#include "framework/chain-app/x/staking/types/description.h"

#include <gtest/gtest.h>

#include "framework/chain-app/types/errors/errors.h"

namespace zyx::sdk::staking::types {
namespace {

namespace sdkerrors = ::zyx::sdk::types::errors;

TEST(Description, UpdateKeepsFieldsMarkedDoNotModify) {
  const Description stored = NewDescription("node", "id", "https://x.org", "sec@x.org", "about");
  auto all = stored.UpdateDescription(
      NewDescription(kDoNotModifyDesc, kDoNotModifyDesc, kDoNotModifyDesc, kDoNotModifyDesc, kDoNotModifyDesc));
  ASSERT_FALSE(all.err);
  EXPECT_TRUE(all.value.Equal(stored));

  // Mixes the three outcomes: new text replaces, the marker keeps, and an empty string clears the
  // stored website.
  auto some = stored.UpdateDescription(NewDescription("renamed", kDoNotModifyDesc, "", kDoNotModifyDesc, "x"));
  ASSERT_FALSE(some.err);
  EXPECT_TRUE(some.value.Equal(NewDescription("renamed", "id", "", "sec@x.org", "x")));

  // The update is checked after the merge.
  auto too_long = stored.UpdateDescription(
      NewDescription(std::string(71, 'm'), kDoNotModifyDesc, kDoNotModifyDesc, kDoNotModifyDesc, kDoNotModifyDesc));
  EXPECT_TRUE(too_long.err.Is(sdkerrors::ErrInvalidRequest()));
}

TEST(Description, EnsureLengthNamesTheFirstLongField) {
  struct Case {
    Description d;
    const char* want;  // "" passes
  };
  // The first case puts every field exactly at its limit and passes. The next five each push one
  // field a single byte over. The last makes both moniker and details too long and expects only
  // the moniker to be named, as it is checked first.
  const Case cases[] = {
      {NewDescription(std::string(70, 'm'), std::string(3000, 'i'), std::string(140, 'w'), std::string(140, 's'),
                      std::string(280, 'd')),
       ""},
      {NewDescription(std::string(71, 'm'), "", "", "", ""),
       "invalid request: invalid moniker length; got: 71, max: 70"},
      {NewDescription("", std::string(3001, 'i'), "", "", ""),
       "invalid request: invalid identity length; got: 3001, max: 3000"},
      {NewDescription("", "", std::string(141, 'w'), "", ""),
       "invalid request: invalid website length; got: 141, max: 140"},
      {NewDescription("", "", "", std::string(141, 's'), ""),
       "invalid request: invalid security contact length; got: 141, max: 140"},
      {NewDescription("", "", "", "", std::string(281, 'd')),
       "invalid request: invalid details length; got: 281, max: 280"},
      // Lengths are bytes: 24 three-byte characters are 72 bytes.
      {NewDescription(
           [] {
             std::string s;
             for (int i = 0; i < 24; ++i) s += "\xe2\x82\xac";
             return s;
           }(),
           "", "", "", std::string(281, 'd')),
       "invalid request: invalid moniker length; got: 72, max: 70"},
  };
  for (const auto& c : cases) {
    auto r = c.d.EnsureLength();
    EXPECT_EQ(r.err ? r.err.Text() : "", c.want);
    if (r.err) {
      EXPECT_TRUE(r.err.Is(sdkerrors::ErrInvalidRequest()));
    }
    // Holds for failing cases too: the description comes back unchanged next to the error.
    EXPECT_TRUE(r.value.Equal(c.d));
  }
}

TEST(Description, TextAndEmptiness) {
  EXPECT_EQ(NewDescription("a", "b", "c", "d", "e").String(), "{a b c d e}");
  // Five empty fields still leave their four separating spaces.
  EXPECT_EQ(Description{}.String(), "{    }");
  EXPECT_TRUE(Description{}.Empty());
  // Only the last field is set, which is enough to make the description non-empty.
  EXPECT_FALSE(NewDescription("", "", "", "", "x").Empty());
}

}  // namespace
}  // namespace zyx::sdk::staking::types
