// Signing with the unlocked keys and sending transactions: built from
// arguments and signed here (always broadcast to the node), or signed
// elsewhere (forwarded to the backup endpoint when there is one).
//
// Locks: keys_mu_ for the whole of a signing method, broadcast included;
// without a "nonce", the sender's nonce lock after it, released before it.
// The nonce is the account's committed sequence: two sends from one
// address before the first commits carry the same nonce.
#include "chain/gateway/ethereum/evm/query.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/api.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/query_evm.h"
#include "chain/types/storage.h"
#include "chain/x/iam/types/sub_account.h"
#include "framework/chain-app/client/context/node_querier.h"
#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/x/auth/types/account_retriever.h"
#include "libs/cli/registry.h"
#include "libs/crypto/secp256k1/recovery.h"
#include "libs/ethereum/hexutil.h"
#include "libs/format/format.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth {

namespace hexutil = ethlib::hexutil;
namespace evmq = ::zyx::chain::gateway::ethereum::evm;
namespace evmtypes = ::zyx::chain::evm::types;
using bigint::BigInt;
using detail::AccOf;
using sdk::client::context::CLIContext;

namespace {

// One error for each way unlockedKey can fail, so the caller cannot tell an absent key from an
// unusable one.
errors::Error ErrLocked() { return errors::Error::New("authentication needed: password or unlock"); }

errors::Error ErrGasPrice(const BigInt& price) {
  return format::Errorf("invalid gasprice: %v, must be greater than %d", price.str(), kMinGasPrice);
}

// Holds the sender's nonce lock for the rest of a send.
class NonceGuard {
 public:
  // Accepts a null locker and then locks nothing; the destructor makes the same test, so the two
  // stay paired.
  NonceGuard(types::AddrLocker* locker, const ethlib::Address& addr) : locker_(locker), addr_(addr) {
    if (locker_ != nullptr) locker_->LockAddr(addr_);
  }
  ~NonceGuard() {
    if (locker_ != nullptr) locker_->UnlockAddr(addr_);
  }
  // A copy would unlock the same address a second time when it is destroyed.
  NonceGuard(const NonceGuard&) = delete;
  NonceGuard& operator=(const NonceGuard&) = delete;

 private:
  types::AddrLocker* locker_;
  // Kept by value, so that the unlock names the locked address whatever becomes of the caller's
  // reference.
  ethlib::Address addr_;
};

}  // namespace

// Finds the key for an address and proves that it fits. The callers Sign, SendTransaction and
// SignTransaction hold keys_mu_ around it, as keys_ is read without a lock here. The key is
// returned by value.
errors::Result<::zyx::chain::crypto::PrivKeySecp256k1> PublicEthAPI::unlockedKey(const ethlib::Address& addr) const {
  auto it = keys_.find(addr);
  if (it == keys_.end()) return ErrLocked();
  // Callers dereference ToECDSA() without a test of their own and rely on this one.
  if (!it->second.ToECDSA()) return ErrLocked();
  // Derives the address again from the public key, so an entry filed under the wrong address never
  // signs for it.
  if (ethlib::BytesToAddress(it->second.PubKey()->Address().Bytes()) != addr) return ErrLocked();
  return it->second;
}

std::string GRPCNodeHint(std::string_view grpc_node) {
  return format::Sprintf(
      "the node's gRPC broadcast service at %s (--grpc-node) cannot be reached: set grpc_laddr in the node's "
      "config.toml to that address (it is empty by default), or point --grpc-node at the node's grpc_laddr",
      grpc_node);
}

// Turns the two ways a broadcast can fail into one error: the call itself fails, or the node
// answers with a nonzero Code.
errors::Error PublicEthAPI::broadcast(const std::vector<uint8_t>& tx) const {
  auto res = ClientCtx().BroadcastTxByGRPC(tx);
  // Recognised by the error's text. Only this case gets the configuration hint; other errors pass
  // through unchanged.
  if (res.err && res.err.Text().find("code = Unavailable") != std::string::npos) {
    return errors::Error::New(
        res.err.Text() + "; " + GRPCNodeHint(cli::Config().GetString(sdk::client::flags::kFlagGrpcNode)));
  }
  if (res.err) return res.err;
  // The node was reached but refused the transaction; its log becomes the error text.
  if (res.value.Code != 0) return errors::Error::New(res.value.RawLog);
  return {};
}

errors::Result<std::vector<uint8_t>> SignText(const ::zyx::chain::crypto::PrivKeySecp256k1& key,
                                              std::span<const uint8_t> data) {
  // The standard signed-message hash, never the raw data's: a caller must
  // not obtain a signature over a digest of its choosing (a transaction's
  // sign hash among them).
  const ethlib::Hash hash = ethlib::TextHash(data);
  // Must come before the copy, which would overrun the 32-byte array with a longer key.
  if (key.bytes.size() != 32) return errors::Error::New("invalid private key length");
  std::array<uint8_t, 32> seckey{};
  std::copy(key.bytes.begin(), key.bytes.end(), seckey.begin());
  auto sig = ::zyx::crypto::secp256k1::SignRecoverable(hash, seckey);
  if (sig.err) return sig.err;
  // The last of the 65 bytes is the recovery id. Ethereum signatures carry it as 27 or 28, so 0
  // becomes 27 and 1 becomes 28.
  sig.value[64] += 27;
  return std::vector<uint8_t>(sig.value.begin(), sig.value.end());
}

errors::Result<std::string> PublicEthAPI::Sign(const ethlib::Address& addr, std::span<const uint8_t> data) const {
  std::lock_guard g(keys_mu_);
  auto key = unlockedKey(addr);
  if (key.err) return key.err;
  auto sig = SignText(key.value, data);
  if (sig.err) return sig.err;
  return hexutil::BytesJSON(sig.value);
}

// Fills in what the arguments leave out (price, nonce, gas, value) and returns an unsigned
// message. It takes no lock: the caller must hold the sender's nonce lock when the nonce is to
// come from the chain.
errors::Result<evmtypes::MsgEthereumTx> PublicEthAPI::generateFromArgs(const SendTxArgs& args) const {
  const BigInt gas_price = args.GasPrice ? *args.GasPrice : BigInt(kMinGasPrice);

  const CLIContext ctx = ClientCtx();
  sdk::client::context::ContextNodeQuerier querier(ctx);
  sdk::auth::types::AccountRetriever retriever(querier);
  uint64_t nonce = 0;
  std::shared_ptr<iam::types::SubAccount> sub_acc;
  // Looked up even when a nonce is given, since this also decides whether the message must carry a
  // sub-account record. An unknown sender therefore fails despite an explicit nonce.
  auto seq = retriever.GetAccountNumberSequence(AccOf(args.From));
  if (!seq.err) {
    nonce = seq.value.second;
  } else {
    // No account of its own: the sender is a sub-account, whose nonce is
    // its main account's sequence.
    auto sub = iam::types::SubAccountRetriever(querier).GetAccountWithHeight(AccOf(args.From));
    if (sub.err) return sub.err;
    // Gives null when the account found is of another type, hence the test below.
    sub_acc = std::dynamic_pointer_cast<iam::types::SubAccount>(sub.value.first);
    if (!sub_acc) return errors::Error::New("invalid sub-account record");
    auto main_seq = retriever.GetAccountNumberSequence(sub_acc->GetMainAddr());
    if (main_seq.err) return main_seq.err;
    nonce = main_seq.value.second;
  }
  // Comes after both lookups, so the caller's value replaces either sequence.
  if (args.Nonce) nonce = *args.Nonce;

  // Both fields may be set if they agree: 0x01 and 0x01 pass, 0x01 and 0x02 are refused.
  if (args.Data && args.Input && *args.Data != *args.Input) {
    return errors::Error::New(
        "both \"data\" and \"input\" are set and not equal. Please use \"input\" to pass transaction call data");
  }
  const ethlib::Bytes input = args.Input ? *args.Input : args.Data ? *args.Data : ethlib::Bytes{};
  // No recipient means contract creation, and the input is then the code to run; without it there
  // is nothing to create.
  if (!args.To && input.empty()) return errors::Error::New("contract creation without any data provided");

  uint64_t gas = 0;
  if (args.Gas) {
    gas = *args.Gas;
  } else {
    CallArgs call;
    call.From = args.From;
    call.To = args.To;
    call.GasPrice = args.GasPrice;
    call.Value = args.Value;
    call.Data = args.Data;
    // A failed estimate still gives its fall-back value.
    gas = EstimateGas(call).value;
  }
  return evmtypes::newMsgEthereumTx(
      nonce, args.To, args.Value ? *args.Value : BigInt(0), gas, gas_price, input, sub_acc);
}

// Goes through key, nonce lock, message, checks, signature, encoding and broadcast in that order.
// Both locks last until return, so another send through this object cannot read the sequence in
// the middle of this one.
errors::Result<std::string> PublicEthAPI::SendTransaction(const SendTxArgs& args) const {
  std::lock_guard keys_guard(keys_mu_);
  auto key = unlockedKey(args.From);
  if (key.err) return key.err;
  // Declared after keys_guard, so released before it.
  std::optional<NonceGuard> nonce_guard;
  // An explicit nonce is used as given, so only one read from the chain needs the lock.
  if (!args.Nonce) nonce_guard.emplace(nonce_lock_.get(), args.From);

  auto msg = generateFromArgs(args);
  if (msg.err) {
    logger_.Debug("failed to generate tx", {"error", msg.err.Text()});
    return msg.err;
  }
  if (auto err = msg.value.ValidateBasic(); err) {
    logger_.Debug("tx failed basic validation", {"error", err.Text()});
    return err;
  }
  if (msg.value.Data.Price < BigInt(kMinGasPrice)) return ErrGasPrice(msg.value.Data.Price);
  // Comes after the checks, so a message that fails them is never signed.
  if (auto err = msg.value.Sign(chain_id_, *key.value.ToECDSA()); err) {
    logger_.Debug("failed to sign tx", {"error", err.Text()});
    return err;
  }
  auto bz = ClientCtx().Codec->MarshalBinaryLengthPrefixed(msg.value);
  if (bz.err) return bz.err;
  if (auto err = broadcast(bz.value); err) return err;
  // The Ethereum hash of the signed message, not anything from the broadcast's answer; it is the
  // same kind of hash SendRawTransaction returns.
  return hexutil::HashJSON(msg.value.Hash());
}

// Takes the same locks and builds the same message as SendTransaction, but stops at the signature:
// the caller gets the RLP bytes as hex and nothing reaches the node.
errors::Result<std::string> PublicEthAPI::SignTransaction(const SendTxArgs& args) const {
  std::lock_guard keys_guard(keys_mu_);
  auto key = unlockedKey(args.From);
  if (key.err) return key.err;
  std::optional<NonceGuard> nonce_guard;
  if (!args.Nonce) nonce_guard.emplace(nonce_lock_.get(), args.From);

  auto msg = generateFromArgs(args);
  if (msg.err) return msg.err;
  if (auto err = msg.value.Sign(chain_id_, *key.value.ToECDSA()); err) {
    logger_.Error("sign transaction failed.");
    return err;
  }
  return "{\"raw\":" + hexutil::BytesJSON(msg.value.EncodeRLP()) + "}";
}

// Asks the EVM module which chain hash is paired with this Ethereum hash; an empty one means that
// the transaction is not known. An answer that does not decode throws from DecodeEVM and does not
// come back as an error.
errors::Result<bool> PublicEthAPI::checkTxExist(const ethlib::Hash& hash) const {
  logger_.Debug("checkTxExist", {"hash", ethlib::HashHex(hash)});
  const CLIContext ctx = ClientCtx();
  auto res = ctx.Query(format::Sprintf("custom/%s/%s/%s", "evm", "txHashPair", ethlib::HashHex(hash)));
  detail::PrintPairLine(hash, res.err);
  if (res.err) return errors::Result<bool>(false, res.err);
  return !detail::DecodeEVM<evmq::QueryResTxHashPair>(ctx, res.value.value).Hash.empty();
}

// Runs the local checks (decoding, price, chain, signature) before the node queries, so a
// malformed transaction costs no round trip.
errors::Result<std::string> PublicEthAPI::SendRawTransaction(std::span<const uint8_t> data) const {
  evmtypes::MsgEthereumTx msg;
  if (msg.DecodeRLP(data)) return format::Errorf("invalid tx:%s", "rlp decode failed");
  if (msg.Data.Price < BigInt(kMinGasPrice)) return ErrGasPrice(msg.Data.Price);
  // Under EIP-155 V is twice the chain id plus 35 or 36, so a V of 37 or 38 stands for chain 1.
  // Comparing it before VerifySig gives a wrong chain its own error message.
  const BigInt chain_id = evmtypes::deriveChainID(msg.Data.V);
  if (chain_id != chain_id_) return format::Errorf("invalid tx with different chainid (%s)", chain_id.str());
  auto from = msg.VerifySig(chain_id_);
  if (from.err) return from.err;
  const ethlib::Hash hash = msg.Hash();
  // A failed check counts as not existing.
  if (auto exists = checkTxExist(hash); !exists.err && exists.value) {
    return format::Errorf("invalid tx: %s, already exist on chain", ethlib::HashHex(hash));
  }
  BlockNumberOrHash pending;
  pending.BlockNumber = ethlib::PendingBlockNumber;
  // A failed balance query skips this check and does not refuse the transaction.
  if (auto balance = getBalance(from.value, pending); !balance.err) {
    // A marker value, not an amount: a balance at or above it means that the account is invalid.
    // It is parsed once, on first use.
    static const BigInt kInvalid(::zyx::chain::types::InvalidAccountBalance().String());
    if (balance.value >= kInvalid) return format::Errorf("invalid account: %s", ethlib::AddressHex(from.value));
  }

  const CLIContext ctx = ClientCtx();
  sdk::client::context::ContextNodeQuerier querier(ctx);
  // EnsureExists returns an error, so true means that no account was found under the address, and
  // the sender has to be a sub-account.
  if (sdk::auth::types::AccountRetriever(querier).EnsureExists(AccOf(from.value))) {
    auto sub = iam::types::SubAccountRetriever(querier).GetAccountWithHeight(AccOf(from.value));
    if (sub.err) return sub.err;
    // Attached for the node's encoding below; the backup endpoint gets the caller's original bytes
    // instead.
    msg.SubAcc = std::dynamic_pointer_cast<iam::types::SubAccount>(sub.value.first);
    if (!msg.SubAcc) return errors::Error::New("invalid sub-account record");
  }
  auto bz = ctx.Codec->MarshalBinaryLengthPrefixed(msg);
  if (bz.err) return bz.err;

  // With a backup endpoint the transaction goes there and is not broadcast here as well. Its
  // answer serves only to detect failure; the hash returned is the one computed above.
  if (rpc_client_) {
    logger_.Info("rpc client send tx", {"hash", ethlib::HashHex(hash)});
    auto res = rpc_client_->Call("eth_sendRawTransaction", "[" + hexutil::BytesJSON(data) + "]");
    if (res.err) {
      logger_.Error("e.rpcClient.Call", {"error", res.err.Text()});
      return res.err;
    }
    return hexutil::HashJSON(hash);
  }
  if (auto err = broadcast(bz.value); err) return err;
  return hexutil::HashJSON(hash);
}

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth
