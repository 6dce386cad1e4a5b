// Test helpers of the gateway packages: the application-like codec, signed
// Ethereum transactions as node transactions, engine blocks as the node's
// "block" answer and EVM-module query answers on the fake application node.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chain/crypto/keys.h"
#include "chain/x/evm/types/codec.h"
#include "chain/x/evm/types/msg_ethereum_tx.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/rpc/core/types/responses.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/codec.h"
#include "core/consensus/vestragraph/types/genesis.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/sha256/sha256.h"

namespace zyx::chain::gateway::ethereum::rpc::testing_support {

// The test application's codec with the EVM messages.
inline std::shared_ptr<const amino::Codec> GatewayCodec() {
  static const std::shared_ptr<const amino::Codec> cdc = [] {
    ::zyx::chain::evm::types::RegisterModuleCodec();
    std::shared_ptr<amino::Codec> c = sdk::testutil::appnode::NewAppCodec();
    ::zyx::chain::evm::types::RegisterCodec(*c);
    c->Seal();
    return std::shared_ptr<const amino::Codec>(std::move(c));
  }();
  return cdc;
}

inline crypto::PrivKeySecp256k1 Key(uint8_t fill) { return crypto::PrivKeySecp256k1(std::vector<uint8_t>(32, fill)); }

inline ::zyx::ethereum::Address KeyAddress(uint8_t fill) {
  return ::zyx::ethereum::BytesToAddress(Key(fill).PubKey()->Address().Bytes());
}

// Signed with the key of `key_fill` for chain id 8.
inline ::zyx::chain::evm::types::MsgEthereumTx SignedTx(uint8_t key_fill, uint64_t nonce,
                                                        std::optional<::zyx::ethereum::Address> to, int64_t amount,
                                                        uint64_t gas = 21000, int64_t chain_id = 8) {
  auto msg = ::zyx::chain::evm::types::newMsgEthereumTx(nonce, to, bigint::BigInt(amount), gas, bigint::BigInt(1), {});
  if (auto err = msg.Sign(bigint::BigInt(chain_id), *Key(key_fill).ToECDSA()); err) throw err;
  return msg;
}

// The node transaction bytes (amino, length-prefixed) of a transaction.
inline std::vector<uint8_t> NodeTx(const std::shared_ptr<sdk::types::Tx>& tx) {
  auto bz = GatewayCodec()->MarshalBinaryLengthPrefixed(tx);
  if (bz.err) throw bz.err;
  return bz.value;
}
inline std::vector<uint8_t> NodeTx(const ::zyx::chain::evm::types::MsgEthereumTx& msg) {
  return NodeTx(std::make_shared<::zyx::chain::evm::types::MsgEthereumTx>(msg));
}
inline std::vector<uint8_t> StdNodeTx(uint64_t gas) {
  auto tx = std::make_shared<sdk::auth::types::StdTx>();
  tx->Fee.Gas = gas;
  return NodeTx(tx);
}

inline std::shared_ptr<vestragraph::types::Block> MakeBlock(int64_t height, std::vector<std::vector<uint8_t>> txs) {
  auto b = std::make_shared<vestragraph::types::Block>();
  b->Header = std::make_shared<vestragraph::types::Header>();
  b->Header->ChainID = "8";
  b->Header->Height = height;
  b->Header->TimeStamp = time::FromUnix(1600000000 + height, 0);
  b->Header->LastBlockID.Hash = std::vector<uint8_t>(32, static_cast<uint8_t>(height - 1));
  b->Header->AppHash = std::vector<uint8_t>(32, 0xaa);
  b->Header->TxsHash = std::vector<uint8_t>(32, 0xbb);
  for (auto& tx : txs) b->Body.items.emplace_back(std::move(tx));
  return b;
}

// The node's "block" answer for a block.
inline std::string BlockAnswer(const std::shared_ptr<vestragraph::types::Block>& b) {
  vestragraph::rpc::core::types::ResultBlock res;
  res.BlockHash = b->Hash();
  res.Block = b;
  return errors::Must(amino::json::MarshalJSON(vestragraph::types::Cdc(), res));
}

// {"height":"<h>"} of a recorded request's params, or -1.
inline int64_t HeightParam(const std::string& params) {
  const auto pos = params.find("\"height\":\"");
  if (pos == std::string::npos) return -1;
  return std::stoll(params.substr(pos + 10));
}

// The node's "status" answer.
inline std::string StatusAnswer(const std::string& network, int64_t height, bool catching_up = false) {
  vestragraph::rpc::core::types::ResultStatus st;
  st.NodeInfo.Network = network;
  st.SyncInfo.LatestBlockHeight = height;
  st.SyncInfo.CatchingUp = catching_up;
  return errors::Must(amino::json::MarshalJSON(vestragraph::types::Cdc(), st));
}

// Serves "block" per height from `make` (null: the node's error).
inline void ServeBlocks(sdk::testutil::appnode::AppNode& app,
                        std::function<std::shared_ptr<vestragraph::types::Block>(int64_t)> make) {
  app.Node().AnswerWith("block", [make](const std::string& params) {
    auto b = make(HeightParam(params));
    if (!b) return vestragraph::rpc::client::testnode::Reply::Error(-32603, "Internal error", "height not available");
    return vestragraph::rpc::client::testnode::Reply::Result(BlockAnswer(b));
  });
}

// The node's "genesis" answer: chain "8" with the event gas limit.
inline std::string GenesisAnswer(int64_t max_gas) {
  vestragraph::rpc::core::types::ResultGenesis g;
  g.Genesis = std::make_shared<vestragraph::types::GenesisDoc>();
  g.Genesis->ChainID = "8";
  g.Genesis->ConsensusParams = std::make_shared<vestragraph::types::ConsensusParams>();
  g.Genesis->ConsensusParams->Event.MaxGas = max_gas;
  return errors::Must(amino::json::MarshalJSON(vestragraph::types::Cdc(), g));
}

// The node's "blockchain" answer with only the last height.
inline std::string ChainInfoAnswer(int64_t last_height) {
  return "{\"last_height\":\"" + std::to_string(last_height) + "\",\"block_metas\":[]}";
}

// The node's "unconfirmed_txs" answer.
inline std::string PendingAnswer(const std::vector<std::vector<uint8_t>>& txs) {
  vestragraph::rpc::core::types::ResultUnconfirmedTxs res;
  res.Count = static_cast<int64_t>(txs.size());
  res.Total = res.Count;
  for (const auto& tx : txs) res.Txs.emplace_back(tx);
  return errors::Must(amino::json::MarshalJSON(vestragraph::types::Cdc(), res));
}

// The node's "tx" answer for transaction bytes (its hash their SHA-256).
inline std::string TxAnswer(const std::vector<uint8_t>& bytes, int64_t height, uint32_t index, uint32_t code = 0,
                            int64_t gas_used = 0, std::vector<uint8_t> data = {}) {
  vestragraph::rpc::core::types::ResultTx r;
  const auto h = ::zyx::crypto::sha256::Sum(bytes);
  r.Hash = std::vector<uint8_t>(h.begin(), h.end());
  r.Height = height;
  r.Index = index;
  r.TxResult.Code = code;
  r.TxResult.GasUsed = gas_used;
  r.TxResult.Data = std::move(data);
  r.Tx = bytes;
  return errors::Must(amino::json::MarshalJSON(vestragraph::types::Cdc(), r));
}

// An EVM-module answer: the record's codec JSON.
template <class R>
sdk::testutil::appnode::QueryAnswer RecordAnswer(const R& r) {
  const std::string text = errors::Must(amino::json::MarshalJSON(*GatewayCodec(), r));
  return sdk::testutil::appnode::QueryAnswer::Value(std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace zyx::chain::gateway::ethereum::rpc::testing_support
