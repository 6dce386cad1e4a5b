/*
 * Builds the transaction objects that Ethereum clients see and turns raw node bytes into the
 * messages they are built from. Bytes pass through RawTxToEthTx or BytesToEthTx, the message then
 * goes to one of the two builders, and MarshalJSON writes the result. Both builders recover the
 * sender from the signature and share FillTransaction; they differ only in what a failed recovery
 * does.
 */
#include "chain/gateway/ethereum/rpc/types/transaction.h"

#include "chain/x/evm/types/tx_decoder.h"
#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "libs/ethereum/hexutil.h"

namespace zyx::chain::gateway::ethereum::rpc::types {

namespace hexutil = eth::hexutil;
namespace sdkerrors = ::zyx::sdk::types::errors;

// An object longer than its opening brace already has a member, which is how the key helper knows
// to write a comma. Each comma expression runs key before its value is appended. Empty optionals
// are written as null, so the set of keys stays the same for pending and placed transactions.
std::string Transaction::MarshalJSON() const {
  std::string out = "{";
  auto key = [&out](std::string_view k) {
    if (out.size() > 1) out += ',';
    out += '"';
    out += k;
    out += "\":";
  };
  key("blockHash"), out += BlockHash ? hexutil::HashJSON(*BlockHash) : "null";
  key("blockNumber"), out += BlockNumber ? hexutil::Uint64JSON(*BlockNumber) : "null";
  key("from"), out += hexutil::AddressJSON(From);
  key("gas"), out += hexutil::Uint64JSON(Gas);
  key("gasPrice"), out += BigJSON(GasPrice);
  key("hash"), out += hexutil::HashJSON(Hash);
  key("input"), out += hexutil::BytesJSON(Input);
  key("nonce"), out += hexutil::Uint64JSON(Nonce);
  key("to"), out += To ? hexutil::AddressJSON(*To) : "null";
  key("transactionIndex"), out += TransactionIndex ? hexutil::Uint64JSON(*TransactionIndex) : "null";
  key("value"), out += BigJSON(Value);
  key("v"), out += BigJSON(V);
  key("r"), out += BigJSON(R);
  key("s"), out += BigJSON(S);
  out += '}';
  return out;
}

namespace {

Transaction FillTransaction(const MsgEthereumTx& tx, const eth::Address& from, const eth::Hash& tx_hash,
                            const eth::Hash& block_hash, uint64_t block_number, uint64_t index) {
  Transaction t;
  t.From = from;
  t.Gas = tx.Data.GasLimit;
  t.GasPrice = tx.Data.Price;
  t.Hash = tx_hash;
  t.Input = tx.Data.Payload;
  t.Nonce = tx.Data.AccountNonce;
  t.To = tx.Data.Recipient;
  t.Value = tx.Data.Amount;
  t.V = tx.Data.V;
  t.R = tx.Data.R;
  t.S = tx.Data.S;
  // The block hash alone decides whether the transaction is placed. With a zero hash the number
  // and index are dropped together, whatever was passed, so a pending transaction never shows
  // block 0 or index 0.
  if (block_hash != eth::Hash{}) {
    t.BlockHash = block_hash;
    t.BlockNumber = block_number;
    t.TransactionIndex = index;
  }
  return t;
}

}  // namespace

errors::Result<Transaction> NewTransaction(const MsgEthereumTx& tx, const eth::Hash& tx_hash,
                                           const eth::Hash& block_hash, uint64_t block_number, uint64_t index) {
  // The chain id comes from V itself and is not compared with the gateway's own chain: V 51 is 35
  // + 2 * 8 and gives chain id 8.
  auto from = tx.VerifySig(::zyx::chain::evm::types::deriveChainID(tx.Data.V));
  if (from.err) return from.err;
  return FillTransaction(tx, from.value, tx_hash, block_hash, block_number, index);
}

// The block hash comes before the transaction hash here, the reverse of NewTransaction. Both have
// the same type, so swapped arguments still compile.
Transaction NewRPCTransaction(const MsgEthereumTx& tx, const eth::Hash& block_hash, const eth::Hash& tx_hash,
                              uint64_t block_number, uint64_t index) {
  auto from = tx.VerifySig(::zyx::chain::evm::types::deriveChainID(tx.Data.V));
  // A sender that cannot be recovered shows as the zero address.
  return FillTransaction(tx, from.err ? eth::Address{} : from.value, tx_hash, block_hash, block_number, index);
}

errors::Result<std::shared_ptr<MsgEthereumTx>> RawTxToEthTx(const sdk::client::context::CLIContext& ctx,
                                                            std::span<const uint8_t> bz) {
  // The codec pointer is dereferenced at once, so the context must carry one.
  auto tx = ::zyx::chain::evm::types::TxDecoder(*ctx.Codec)(bz);
  if (tx.err) return sdkerrors::Wrap(sdkerrors::ErrJSONUnmarshal(), tx.err.Text());
  auto msg = std::dynamic_pointer_cast<MsgEthereumTx>(tx.value);
  if (!msg) {
    // Only StdTx is named exactly; another decoded kind is reported as "*types.Tx".
    const char* name = std::dynamic_pointer_cast<sdk::auth::types::StdTx>(tx.value) ? "*types.StdTx" : "*types.Tx";
    return errors::Error::New(std::string("invalid transaction type ") + name + ", expected *types.MsgEthereumTx");
  }
  return msg;
}

errors::Result<std::shared_ptr<MsgEthereumTx>> BytesToEthTx(const sdk::client::context::CLIContext& ctx,
                                                            std::span<const uint8_t> bz) {
  return ::zyx::chain::evm::types::BytesToEthMsg(*ctx.Codec, bz);
}

}  // namespace zyx::chain::gateway::ethereum::rpc::types
