/*
 * Exercises key tables and subspaces against an in-memory store. The fixture attaches a table of
 * three uint64 parameters to the subspace "test", and the tests then set, read, update and refuse
 * values through it. Fatal cases are caught by PanicText, which gives the message to compare.
 * Clearing the transient store by name separates the change marks from the stored values.
 */
#include "framework/chain-app/x/params/subspace/subspace.h"

#include <gtest/gtest.h>

#include "framework/chain-app/testutil/memstore/memstore.h"
#include "framework/chain-app/store/types/named_key_test.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::sdk::params::subspace {
namespace {

using ::zyx::testsupport::PanicText;

namespace st = store::types;

using st::testing::NamedKey;

errors::Error NonZero(const std::any& v) {
  // The pointer form of any_cast gives null on another type instead of throwing, so a wrong type
  // becomes an ordinary error.
  const auto* p = std::any_cast<uint64_t>(&v);
  if (p == nullptr) return errors::Error::New("wrong type");
  if (*p == 0) return errors::Error::New("zero");
  return {};
}

// The pairs point at this object's own fields, so loading through them changes it and they must
// not be used after it is gone. The defaults 1, 2 and 3 all pass NonZero.
struct TestParams : ParamSet {
  uint64_t A = 1, B = 2, C = 3;
  ParamSetPairs GetParamSetPairs() override {
    return {NewParamSetPair("A", &A, NonZero), NewParamSetPair("B", &B, NonZero), NewParamSetPair("C", &C, NonZero)};
  }
};

class SubspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ms_ = testutil::memstore::New();
    ctx_ = types::Context{}.WithMultiStore(ms_);
    // The record may die with SetUp: the table keeps types, validators and makers, but no pointer
    // to its fields.
    TestParams p;
    space_ =
        NewSubspace(cdc_, std::make_shared<NamedKey>("params"), std::make_shared<NamedKey>("transient_params"), "test")
            .WithKeyTable(NewKeyTable().RegisterParamSet(p));
  }
  amino::Codec cdc_;
  std::shared_ptr<testutil::memstore::MultiStore> ms_;
  types::Context ctx_;
  // Subspace has no default constructor, so a placeholder stands here until SetUp. It takes the
  // address of cdc_, which is declared earlier and so outlives it.
  Subspace space_ = NewSubspace(cdc_, nullptr, nullptr, "");
};

TEST_F(SubspaceTest, RegisterChecks) {
  uint64_t v = 0;
  auto t = NewKeyTable();
  t.RegisterType(NewParamSetPair("MaxValidators", &v, NonZero));
  // Keys are case-sensitive: this is a second entry, not a duplicate.
  t.RegisterType(NewParamSetPair("maxvalidators", &v, NonZero));
  EXPECT_EQ(t.Entries().size(), 2u);
  EXPECT_EQ(t.MaxKeyLength(), 13u);
  EXPECT_EQ(PanicText([&] { t.RegisterType(NewParamSetPair("max-v", &v, NonZero)); }),
            "cannot register ParamSetPair with a non-alphanumeric parameter key");
  EXPECT_EQ(PanicText([&] { t.RegisterType(NewParamSetPair("", &v, NonZero)); }),
            "cannot register ParamSetPair with an parameter empty key");
  EXPECT_EQ(PanicText([&] { t.RegisterType(NewParamSetPair("X", &v, nullptr)); }),
            "cannot register ParamSetPair without a value validation function");
  EXPECT_EQ(
      PanicText([&] { t.RegisterType(NewParamSetPair("MaxValidators", &v, NonZero)); }), "duplicate parameter key");

  // An empty table attaches and leaves room for another; a second table
  // after one with keys is fatal.
  auto s = NewSubspace(cdc_, nullptr, nullptr, "x").WithKeyTable(NewKeyTable());
  EXPECT_FALSE(s.HasKeyTable());
  s = s.WithKeyTable(t);
  EXPECT_TRUE(s.HasKeyTable());
  EXPECT_EQ(PanicText([&] { s.WithKeyTable(t); }), "SetKeyTable() called on already initialized Subspace");
  // The subspace already has keys, yet the message is about the table, because that check comes
  // first.
  EXPECT_EQ(PanicText([&] { s.WithKeyTable(KeyTable{}); }), "SetKeyTable() called with nil KeyTable");
}

TEST_F(SubspaceTest, SetGetHasModified) {
  uint64_t dst = 77;
  // An absent value reads as empty text, which the decoder refuses, so Get is fatal where
  // GetIfExists leaves the 77 alone.
  EXPECT_NE(PanicText([&] { space_.Get(ctx_, "A", &dst); }), ::zyx::testsupport::kNoPanic);
  space_.GetIfExists(ctx_, "A", &dst);
  EXPECT_EQ(dst, 77u);
  EXPECT_FALSE(space_.GetRaw(ctx_, "A").IsPresent());
  EXPECT_FALSE(space_.Has(ctx_, "A"));

  space_.Set(ctx_, "A", uint64_t{5});
  // The codec writes a uint64 as a quoted string, so 5 is stored as three bytes.
  EXPECT_EQ(std::string(space_.GetRaw(ctx_, "A").str()), "\"5\"");
  // The entry key is the name, "/" and the parameter key.
  auto raw = ctx_.KVStore(std::make_shared<NamedKey>("params"))->Get(st::ByteView(std::string_view("test/A")));
  EXPECT_EQ(std::string(raw.str()), "\"5\"");
  space_.Get(ctx_, "A", &dst);
  EXPECT_EQ(dst, 5u);
  EXPECT_TRUE(space_.Has(ctx_, "A"));
  EXPECT_TRUE(space_.Modified(ctx_, "A"));
  // Dropping the transient store removes the mark only; the value stays.
  ms_->Clear("transient_params");
  EXPECT_FALSE(space_.Modified(ctx_, "A"));
  EXPECT_TRUE(space_.Has(ctx_, "A"));

  EXPECT_EQ(PanicText([&] { space_.Set(ctx_, "A", uint16_t{5}); }), "type mismatch with registered table");
  EXPECT_EQ(PanicText([&] { space_.Set(ctx_, "Z", uint64_t{5}); }), "parameter Z not registered");
  const uint64_t seven = 7;
  // The pointer overload stores the value pointed at, so the type checked is uint64_t and not a
  // pointer type.
  space_.Set(ctx_, "A", &seven);
  space_.Get(ctx_, "A", &dst);
  EXPECT_EQ(dst, 7u);
}

TEST_F(SubspaceTest, UpdateAndValidate) {
  EXPECT_EQ(space_.Validate(ctx_, "Z", uint64_t{1}).Text(), "parameter Z not registered");
  EXPECT_EQ(space_.Validate(ctx_, "A", uint64_t{0}).Text(), "invalid parameter value: zero");
  // No stored value: the zero value is the start.
  EXPECT_FALSE(space_.Update(ctx_, "B", "\"9\""));
  uint64_t dst = 0;
  space_.Get(ctx_, "B", &dst);
  EXPECT_EQ(dst, 9u);
  // Removes the mark left by the successful update, so the last check can show that the two
  // refused ones set none.
  ms_->Clear("transient_params");
  EXPECT_TRUE(space_.Update(ctx_, "B", "not json"));
  // This one decodes well and fails only in NonZero, after the decoding step that stopped the text
  // before it.
  EXPECT_TRUE(space_.Update(ctx_, "B", "\"0\""));
  space_.Get(ctx_, "B", &dst);
  EXPECT_EQ(dst, 9u);
  EXPECT_FALSE(space_.Modified(ctx_, "B"));
}

TEST_F(SubspaceTest, ParamSetStoresFirstPairsThenFails) {
  TestParams p;
  // C is the last pair, so A and B are already written when its validator refuses the zero.
  p.C = 0;
  EXPECT_EQ(PanicText([&] { space_.SetParamSet(ctx_, p); }), "value from ParamSetPair is invalid: zero");
  EXPECT_TRUE(space_.Has(ctx_, "A"));
  EXPECT_TRUE(space_.Has(ctx_, "B"));
  EXPECT_FALSE(space_.Has(ctx_, "C"));

  TestParams good;
  good.A = 10;
  space_.SetParamSet(ctx_, good);
  TestParams back;
  // Zeroed first, so that the 2 and 3 below can only come from the store and not from the
  // defaults.
  back.A = back.B = back.C = 0;
  space_.GetParamSet(ctx_, back);
  EXPECT_EQ(back.A, 10u);
  EXPECT_EQ(back.B, 2u);
  EXPECT_EQ(back.C, 3u);
}

}  // namespace
}  // namespace zyx::sdk::params::subspace
