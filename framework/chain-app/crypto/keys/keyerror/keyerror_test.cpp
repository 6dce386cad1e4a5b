#include "framework/chain-app/crypto/keys/keyerror/keyerror.h"

#include <gtest/gtest.h>

namespace zyx::sdk::crypto::keys::keyerror {
namespace {

TEST(KeyErrorTest, TextsAndCodes) {
  errors::Error nf = NewErrKeyNotFound("alice");
  EXPECT_EQ(nf.Text(), "Key alice not found");
  EXPECT_EQ(Code(nf), 1);
  EXPECT_TRUE(IsErrKeyNotFound(nf));
  EXPECT_FALSE(IsErrWrongPassword(nf));

  errors::Error wp = NewErrWrongPassword();
  EXPECT_EQ(wp.Text(), "invalid account password");
  EXPECT_EQ(Code(wp), 2);
  EXPECT_TRUE(IsErrWrongPassword(wp));
  EXPECT_FALSE(wp.HasStack());

  // Same text from elsewhere is not a key error; wrapping keeps the code.
  EXPECT_EQ(Code(errors::Error::New("invalid account password")), 0);
  EXPECT_EQ(Code(errors::Error()), 0);
  EXPECT_EQ(Code(errors::WrapPrefix("export", wp)), 2);
}

}  // namespace
}  // namespace zyx::sdk::crypto::keys::keyerror
