// A transaction as it reaches the application (a peer's mempool gossip, a
// client's broadcast, a block's body), decoded with the application codec
// the way the node and the gateway decode it, then put
// through the checks that need no state. Only errors (or the panics the
// application turns into a refusal); every message a
// standard transaction carries answers its route, type, signers and
// validation; the sign bytes, of each message and of the whole transaction,
// are one valid JSON value (other programs sign and check them); a
// transaction that decodes encodes to bytes that decode to a transaction
// that encodes the same; its JSON form, as the node shows it, is valid JSON,
// and the command line's text (YAML) output of it is made without a fault.
// (That form is for reading: a text that is not UTF-8 shows U+FFFD for its
// bad bytes, and an address of a length no address has does not read back,
// as in every other node of the network.)
// The first input byte picks the form of the rest: even, the length-prefixed
// binary form; odd, the JSON form.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "chain/app/app.h"
#include "chain/x/evm/types/msg_ethereum_tx.h"
#include "chain/x/evm/types/tx_decoder.h"
#include "framework/chain-app/client/context/print.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "fuzz/check.h"
#include "libs/amino/amino.h"
#include "libs/amino/json/json.h"
#include "libs/json/json.h"

namespace {

namespace auth = zyx::sdk::auth::types;
namespace evm = zyx::chain::evm::types;
namespace sdk = zyx::sdk::types;

bool ValidJSON(const std::vector<uint8_t>& bytes) {
  return zyx::json::Valid(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void CheckStdTx(const auth::StdTx& tx) {
  static_cast<void>(tx.ValidateBasic());  // any verdict
  static_cast<void>(tx.GetSigners());
  for (const auto& m : tx.Msgs) {
    if (!m) continue;  // the application refuses an empty message
    static_cast<void>(m->ValidateBasic());
    static_cast<void>(m->Route());
    static_cast<void>(m->Type());
    static_cast<void>(m->GetSigners());
    ZYX_FUZZ_CHECK(ValidJSON(m->GetSignBytes()));
  }
  ZYX_FUZZ_CHECK(ValidJSON(auth::StdSignBytes("fuzz-chain", 7, 3, tx.Fee, tx.Msgs, tx.Memo)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto* const cdc = [] {
    zyx::chain::app::RegisterModules();
    auto c = zyx::chain::app::MakeCodec();
    c->Seal();
    return new std::shared_ptr<zyx::amino::Codec>(std::move(c));
  }();
  const zyx::amino::Codec& codec = **cdc;
  static const auto decode = evm::TxDecoder(codec);

  if (size == 0) return 0;
  const std::span<const uint8_t> in(data + 1, size - 1);
  zyx::errors::Result<std::shared_ptr<sdk::Tx>> tx;
  if (data[0] % 2 == 0) {
    tx = decode(in);
  } else {
    // The JSON form a client broadcasts through the REST server or hands
    // the command line in a file.
    tx.err = zyx::amino::json::UnmarshalJSON(
        codec, std::string_view(reinterpret_cast<const char*>(in.data()), in.size()), &tx.value);
    if (!tx.err && !tx.value) return 0;  // null: nothing to run
  }
  if (tx.err) return 0;
  ZYX_FUZZ_CHECK(tx.value != nullptr);
  // The application runs each transaction under a handler that turns an
  // errors::Panic (an unset amount, an overflow) into the transaction's
  // refusal, so a panic here is a verdict; any other exception is a fault.
  try {
    if (const auto* std_tx = dynamic_cast<const auth::StdTx*>(tx.value.get())) {
      CheckStdTx(*std_tx);
    } else if (const auto* eth = dynamic_cast<const evm::MsgEthereumTx*>(tx.value.get())) {
      static_cast<void>(eth->ValidateBasic());
      static_cast<void>(eth->VerifySig(zyx::bigint::BigInt(1)));
    } else {
      static_cast<void>(tx.value->ValidateBasic());
      static_cast<void>(tx.value->GetMsgs());
    }
  } catch (const zyx::errors::Panic&) {
  }

  auto bytes = codec.MarshalBinaryLengthPrefixed(tx.value);
  ZYX_FUZZ_CHECK(!bytes.err);
  auto again = decode(bytes.value);
  ZYX_FUZZ_CHECK(!again.err);
  auto bytes2 = codec.MarshalBinaryLengthPrefixed(again.value);
  ZYX_FUZZ_CHECK(!bytes2.err && bytes2.value == bytes.value);

  auto text = zyx::amino::json::MarshalJSON(codec, again.value);
  ZYX_FUZZ_CHECK(!text.err);
  ZYX_FUZZ_CHECK(zyx::json::Valid(text.value));
  // The command line's text output of a transaction a node returned.
  if (const auto* std_tx = dynamic_cast<const auth::StdTx*>(again.value.get())) {
    static_cast<void>(zyx::sdk::client::context::print::YAML(*std_tx, codec));
  }
  static_cast<void>(zyx::sdk::client::context::print::JSONToYAML(text.value));
  return 0;
}
