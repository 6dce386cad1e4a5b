// A minimal registered message for tests of the transaction pipeline: one
// signer and a note, with canonical sign bytes, and a sealed codec that
// knows it together with StdTx, the account types and the key types.
//
//   auto msg = std::make_shared<appnode::TestMsg>(addr, "hello");
//   auto ctx = context::CLIContext{}.WithCodec(appnode::TestCodec());
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/tx_msg.h"
#include "libs/amino/amino.h"
#include "libs/record/record.h"

namespace zyx::sdk::testutil::appnode {

// Registered as "test/TestMsg". The signer is kept as its bech32 text.
class TestMsg final : public ::zyx::sdk::types::Msg {
 public:
  std::string Signer;
  std::string Note;

  TestMsg() = default;
  TestMsg(const ::zyx::sdk::types::AccAddress& signer, std::string note)
      : Signer(signer.String()), Note(std::move(note)) {}

  // The codec JSON of the message on TestCodec, keys sorted.
  std::vector<uint8_t> GetSignBytes() const override;
  // The signer; none when the text is not an address.
  std::vector<::zyx::sdk::types::AccAddress> GetSigners() const override;
  std::string Route() const override { return "test"; }
  std::string Type() const override { return "test"; }
  // A signer that is not an address is refused.
  errors::Error ValidateBasic() const override;

  ZYX_RECORD(TestMsg, "appnode.TestMsg", ZYX_F(Signer, "signer"), ZYX_F(Note, "note"))
};

// The start-up steps the pipeline's tests need, in the program's order:
// the key packages' codecs, the key-registration codec, the framework codec
// and the auth module codec. Idempotent.
void RegisterForTests();

// A new, unsealed codec with Msg and Tx, the auth types (StdTx,
// BaseAccount) and the key types, after RegisterForTests: a module's tests
// add their own types and seal it.
std::shared_ptr<amino::Codec> NewAppCodec();

// NewAppCodec with the types `add` registers (a module's), sealed; a
// test keeps it in a static of its own:
//   static const auto cdc = appnode::SealedAppCodec(&types::RegisterCodec);
std::shared_ptr<const amino::Codec> SealedAppCodec(void (*add)(amino::Codec&));

// NewAppCodec with TestMsg, sealed; made once.
std::shared_ptr<const amino::Codec> TestCodec();

}  // namespace zyx::sdk::testutil::appnode
