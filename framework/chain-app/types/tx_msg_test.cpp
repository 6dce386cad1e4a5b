/*
 * Checks that a message held through a Msg pointer survives a JSON round trip and comes back as
 * its concrete type.
 */
#include "framework/chain-app/types/tx_msg.h"

#include <gtest/gtest.h>

#include "libs/amino/json/register.h"
#include "libs/amino/json/json.h"

namespace zyx::sdk::types {
namespace {

// Its sign bytes are the note itself, so comparing them after decoding also compares the field.
struct TestMsg final : Msg {
  std::string Note;
  ZYX_RECORD(TestMsg, "types.TestMsg", ZYX_F(Note, "note"))
  std::vector<uint8_t> GetSignBytes() const override { return {Note.begin(), Note.end()}; }
  std::vector<AccAddress> GetSigners() const override { return {}; }
  std::string Route() const override { return "test"; }
  std::string Type() const override { return "note"; }
  errors::Error ValidateBasic() const override { return {}; }
};
ZYX_RECORD_DEFINE(TestMsg)

TEST(RegisterCodec, MsgTravelsAsInterface) {
  amino::Codec cdc;
  RegisterCodec(cdc);
  cdc.RegisterConcrete<TestMsg>("test/TestMsg");
  auto m = std::make_shared<TestMsg>();
  m->Note = "hi";
  // The pointer to Msg hides TestMsg, so the JSON must carry the registered name for decoding to
  // pick the type.
  std::shared_ptr<Msg> held = m;
  auto text = amino::json::MarshalJSON(cdc, held);
  ASSERT_FALSE(text.err) << text.err;
  EXPECT_EQ(text.value, R"({"type":"test/TestMsg","value":{"note":"hi"}})");
  std::shared_ptr<Msg> back;
  ASSERT_FALSE(amino::json::UnmarshalJSON(cdc, text.value, &back));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Type(), "note");
  EXPECT_EQ(back->GetSignBytes(), m->GetSignBytes());
}

}  // namespace
}  // namespace zyx::sdk::types
