/*
 * Checks the text of store errors and the way IsStore recognises them. The first test walks
 * through the kinds by number, and the second builds errors by different routes and asks which of
 * them count as a store error of a given kind.
 */
#include "core/consensus/vestragraph/common/store_err.h"

#include <gtest/gtest.h>

namespace zyx::vestragraph::common {
namespace {

TEST(StoreErr, Texts) {
  struct Case {
    int kind;
    const char* text;
  };
  // The numbers are written out so that renumbering the enum fails here. 12 and -1 lie outside it:
  // their text is empty, and the message ends after "round 5, ".
  const Case cases[] = {
      {0, "Not Found"},
      {1, "Too Late"},
      {2, "Passed Index"},
      {3, "Skipped Index"},
      {4, "No Root"},
      {5, "Unknown Participant"},
      {6, "Empty"},
      {7, "Key Already Exists"},
      {8, "No PeerSet"},
      {9, "Element is Existed"},
      {12, ""},
      {-1, ""},
  };
  for (const auto& c : cases) {
    const StoreErr e{"DbGetRound", static_cast<StoreErrType>(c.kind), "round 5"};
    EXPECT_EQ(e.Error(), std::string("DbGetRound, round 5, ") + c.text) << c.kind;
    EXPECT_EQ(e.Err().Text(), e.Error());
  }
}

TEST(StoreErr, IsStoreTellsKindsApart) {
  const auto e = NewStoreErr("DbGetRound", StoreErrType::NotFound, "5");
  EXPECT_TRUE(IsStore(e, StoreErrType::NotFound));
  EXPECT_FALSE(IsStore(e, StoreErrType::Empty));
  EXPECT_FALSE(IsStore(errors::Error(), StoreErrType::NotFound));
  // The same words as a real store error, but with no marker behind them.
  EXPECT_FALSE(IsStore(errors::Error::New("DbGetRound, 5, Not Found"), StoreErrType::NotFound));
  EXPECT_FALSE(IsStore(ErrKeyNotFound(), StoreErrType::NotFound));
  // A wrapped store error is no longer a store error itself.
  EXPECT_FALSE(IsStore(errors::WrapPrefix("loading", e), StoreErrType::NotFound));
  // A kind outside the enum still gets a marker under its own number, so 12 matches 12 and not 0.
  const auto odd = NewStoreErr("x", static_cast<StoreErrType>(12), "k");
  EXPECT_TRUE(IsStore(odd, static_cast<StoreErrType>(12)));
  EXPECT_FALSE(IsStore(odd, StoreErrType::NotFound));
  EXPECT_EQ(ErrKeyNotFound().Text(), "Key not found");
}

}  // namespace
}  // namespace zyx::vestragraph::common
