/*
 * Builds the eth service and answers its queries on accounts, balances, storage, code and chain
 * state. A block argument is first turned into a height, then a copy of the client context at that
 * height queries the node under a "custom/evm/..." path, and the reply is returned as JSON text.
 * Block heights, pending transactions and logs come from the backend instead. Two mutexes split
 * the shared state: keys_mu_ guards the unlocked keys, and keybase_mu_ guards the context with its
 * keybase. NewAPI has to succeed before any of this is usable, as it supplies the context, backend
 * and chain id.
 */
#include "chain/gateway/ethereum/rpc/namespaces/eth/api.h"

#include "chain/crypto/derive.h"
#include "chain/gateway/ethereum/evm/query.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/query_evm.h"
#include "chain/types/chain_id.h"
#include "chain/types/storage.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "framework/chain-app/client/context/node_querier.h"
#include "framework/chain-app/crypto/keys/keyring.h"
#include "framework/chain-app/x/auth/types/account_retriever.h"
#include "libs/amino/json/json.h"
#include "libs/cli/registry.h"
#include "libs/ethereum/hexutil.h"
#include "libs/format/format.h"
#include "libs/json/json.h"
#include "libs/log/cv_logger.h"
#include "libs/log/writer.h"
#include "libs/strings/ascii.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth {

namespace hexutil = ethlib::hexutil;
using bigint::BigInt;
using detail::QueryEVM;
using sdk::client::context::CLIContext;

namespace {

std::string Checksum(const ethlib::Address& a) { return ethlib::AddressHex(a); }

// The marker balance is parsed once, on first use; the language makes other threads wait for that
// initialisation. The dereference relies on the constant printing as a decimal number.
const BigInt& InvalidBalance() {
  static const BigInt v = *BigInt::Parse(::zyx::chain::types::InvalidAccountBalance().String());
  return v;
}

}  // namespace

// Takes either the object form or a plain string. Object keys other than the three known ones are
// skipped, and an empty object is valid: it leaves both fields unset, which changeBlockNrOrHash
// treats as the current height.
errors::Result<BlockNumberOrHash> ParseBlockNumberOrHash(std::string_view raw) {
  BlockNumberOrHash out;
  const auto kind = json::KindOf(raw);
  if (kind == json::Kind::kObject) {
    auto members = json::ObjectMembers(raw);
    if (members.err) return members.err;
    for (const auto& m : members.value) {
      if (m.key == "blockNumber") {
        auto n = ethlib::ParseBlockNumberJSON(m.raw);
        if (n.err) return n.err;
        out.BlockNumber = n.value;
      } else if (m.key == "blockHash") {
        auto h = hexutil::ParseHashJSON(m.raw);
        if (h.err) return h.err;
        out.BlockHash = h.value;
      } else if (m.key == "requireCanonical") {
        auto b = json::ParseBool(m.raw);
        if (b.err) return b.err;
        out.RequireCanonical = b.value;
      }
    }
    // Checked after the loop so that the order of the keys in the object does not matter.
    if (out.BlockNumber && out.BlockHash) {
      return errors::Error::New("cannot specify both BlockHash and BlockNumber, choose one or the other");
    }
    return out;
  }
  auto s = json::ParseString(raw);
  if (s.err) return s.err;
  if (s.value.size() == 66) {  // "0x" and 64 digits: a block hash
    auto h = hexutil::ParseHashJSON(raw);
    if (h.err) return h.err;
    out.BlockHash = h.value;
    return out;
  }
  // Parses the raw text, quotes included, since this parser takes JSON and not the unquoted
  // string; tags such as "latest" are resolved to heights later, in changeBlockNr.
  auto n = ethlib::ParseBlockNumberJSON(raw);
  if (n.err) return n.err;
  out.BlockNumber = n.value;
  return out;
}

errors::Error CheckStorageKey(std::string_view key) {
  std::string_view digits = key;
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
  // The length is tested after the prefix is gone, so "0x" alone is refused as empty, while "0x"
  // with 64 digits, 66 characters in all, still passes.
  bool ok = !digits.empty() && digits.size() <= 64;
  for (char c : digits) ok = ok && strings::HexDigitValue(c) >= 0;
  if (!ok) return format::Errorf("invalid storage key %q", key);
  return {};
}

errors::Result<std::shared_ptr<PublicEthAPI>> PublicEthAPI::NewAPI(
    CLIContext ctx, std::shared_ptr<backend::Backend> backend, std::shared_ptr<types::AddrLocker> locker, KeyMap keys) {
  // The constructor is private, which std::make_shared could not reach, hence the plain new.
  std::shared_ptr<PublicEthAPI> api(new PublicEthAPI());
  api->logger_ = log::NewCVLogger(log::NewSyncWriter(log::Stdout())).With({"module", "json-rpc", "namespace", "eth"});
  api->ctx_ = std::move(ctx);
  api->backend_ = std::move(backend);
  api->nonce_lock_ = std::move(locker);
  api->keys_ = std::move(keys);
  api->contracts_ = RegisteredContracts();

  // The chain id comes from the node's network name, so an unreachable node or an unparsable name
  // ends construction with an error. The keyring and the backup endpoint below are optional and
  // are just logged when they fail.
  auto node = api->ctx_.GetNode();
  if (node.err) return node.err;
  auto status = node.value->Status();
  if (status.err) return status.err;
  auto chain_id = ::zyx::chain::types::ParseChainID(status.value.NodeInfo.Network);
  if (chain_id.err) return chain_id.err;
  api->chain_id_ = chain_id.value;

  // A failure leaves the keybase unset, so a later GetKeyringInfo call tries to open it again.
  if (auto err = api->GetKeyringInfo(); err) api->logger_.Error("failed to get keybase info", {"error", err.Text()});
  // The backup endpoint forwards raw transactions; without it the service
  // goes on (an empty setting does not dial).
  auto rpc_client = client::Dial(cli::Config().GetString("backup-rpc-server"));
  if (rpc_client.err) {
    api->logger_.Error("failed to dail backup rpc server", {"error", rpc_client.err.Text()});
  } else {
    api->rpc_client_ = rpc_client.value;
  }
  return api;
}

// Opens the keyring once: with a keybase already present it returns at once without an error. The
// lock is held from the test to the assignment, so two callers at the same time cannot open it
// twice.
errors::Error PublicEthAPI::GetKeyringInfo() {
  std::lock_guard g(keybase_mu_);
  if (ctx_.Keybase) return {};
  auto kb = sdk::crypto::keys::NewKeyring(
      "zyx", cli::Config().GetString("keyring-backend"), cli::Config().GetString("home"), ctx_.InputReader(),
      ::zyx::chain::crypto::EthSecp256k1Options());
  if (kb.err) return kb.err;
  ctx_.Keybase = kb.value;
  return {};
}

// Copies under the lock because GetKeyringInfo may be filling in the keybase at the same moment. A
// height put on the copy does not reach the shared context or other requests.
CLIContext PublicEthAPI::ClientCtx() const {
  std::lock_guard g(keybase_mu_);
  return ctx_;
}

// Returns a snapshot; keys unlocked or locked afterwards do not show in it. Writing a changed
// snapshot back with SetKeys would undo any UnlockKey or LockKey made in between, so single
// changes belong in those two methods.
KeyMap PublicEthAPI::GetKeys() const {
  std::lock_guard g(keys_mu_);
  return keys_;
}

void PublicEthAPI::SetKeys(const KeyMap& keys) {
  std::lock_guard g(keys_mu_);
  keys_ = keys;
}

void PublicEthAPI::UnlockKey(const ethlib::Address& addr, const ::zyx::chain::crypto::PrivKeySecp256k1& key) {
  std::lock_guard g(keys_mu_);
  keys_[addr] = key;
}

bool PublicEthAPI::LockKey(const ethlib::Address& addr) {
  std::lock_guard g(keys_mu_);
  return keys_.erase(addr) > 0;
}

// The key is copied out under the lock, so the caller can go on using it even if LockKey removes
// the entry right after.
std::optional<::zyx::chain::crypto::PrivKeySecp256k1> PublicEthAPI::UnlockedKey(const ethlib::Address& addr) const {
  std::lock_guard g(keys_mu_);
  auto it = keys_.find(addr);
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

// The mutex stays held while fn runs and is not recursive, so an fn that called even ClientCtx on
// this service would deadlock.
errors::Error PublicEthAPI::WithKeybase(const std::function<errors::Error(sdk::crypto::keys::Keybase&)>& fn) const {
  std::lock_guard g(keybase_mu_);
  if (!ctx_.Keybase) return ErrNoKeybase();
  return fn(*ctx_.Keybase);
}

int64_t PublicEthAPI::changeBlockNr(ethlib::BlockNumber n) const {
  if (n == ethlib::EarliestBlockNumber) return 1;
  if (n == ethlib::LatestBlockNumber || n == ethlib::PendingBlockNumber) {
    auto h = backend_->BlockNumber();
    // The backend's error is not passed on: the caller sees height 0 and goes on with it.
    return h.err ? 0 : h.value;
  }
  return n;
}

// A hash takes precedence over a number, and with neither the backend's current height is used,
// the same as for "latest".
errors::Result<int64_t> PublicEthAPI::changeBlockNrOrHash(const BlockNumberOrHash& b) const {
  if (b.BlockHash) {
    auto h = backend_->GetHeightByHash(*b.BlockHash);
    // Whatever the backend's reason, the caller gets this one fixed message, with -1 as the
    // height.
    if (h.err) return errors::Result<int64_t>(-1, errors::Error::New("block with hash not found"));
    return h.value;
  }
  if (b.BlockNumber) return changeBlockNr(*b.BlockNumber);
  auto h = backend_->BlockNumber();
  return h.err ? 0 : h.value;
}

// Returns the balance as the node stores it, without the marker check or the pending pool;
// GetBalance adds both.
errors::Result<BigInt> PublicEthAPI::getBalance(const ethlib::Address& addr, const BlockNumberOrHash& b) const {
  auto height = changeBlockNrOrHash(b);
  if (height.err) return height.err;
  auto res = QueryEVM<::zyx::chain::gateway::ethereum::evm::QueryResBalance>(
      ClientCtx().WithHeight(height.value), format::Sprintf("custom/%s/balance/%s", "evm", Checksum(addr)));
  if (res.err) return res.err;
  std::string_view text = res.value.Balance;
  unsigned base = 10;
  // The node's text may be decimal or prefixed hex: "0x3e8" becomes "3e8" in base 16, which is
  // 1000. A bare "0x" does not count as prefixed and stays in base 10.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  auto v = BigInt::Parse(text, base);
  if (!v) return format::Errorf("invalid balance %q", res.value.Balance);
  return *v;
}

errors::Result<std::string> PublicEthAPI::GetBalance(const ethlib::Address& addr, const BlockNumberOrHash& b) const {
  auto balance = getBalance(addr, b);
  if (balance.err) return balance.err;
  logger_.Debug("eth_getBalance", {"address", Checksum(addr), "invalidAccountBalance", InvalidBalance().str()});
  BigInt v = balance.value;
  // Balances equal to the marker are caught too, not just larger ones; from here on such an
  // account counts as holding 0.
  if (!(v < InvalidBalance())) {
    logger_.Debug("eth_getBalance set invalidaccount balace to 0", {"address", Checksum(addr)});
    v = BigInt(0);
  }
  // Anything but a pure "pending" request is done here. The hash test matters for arguments built
  // in code, as the parser already refuses a number and a hash together.
  if (!b.BlockNumber || *b.BlockNumber != ethlib::PendingBlockNumber || b.BlockHash) {
    return types::BigJSON(v);
  }
  // Pending: the latest balance moved by the pool's values (fees aside; it
  // may go below zero).
  auto pending = backend_->PendingTransactions();
  if (pending.err) return pending.err;
  for (const auto& tx : pending.value) {
    // The two tests are independent, so a transfer to oneself is subtracted and added and cancels
    // out. For example, 1000 with 300 going out and 50 coming in gives 750. A transaction without
    // a recipient affects the sender alone.
    if (tx.From == addr) v -= tx.Value;
    if (tx.To && *tx.To == addr) v += tx.Value;
  }
  return types::BigJSON(v);
}

errors::Result<std::string> PublicEthAPI::GetStorageAt(const ethlib::Address& addr, const std::string& key,
                                                       const BlockNumberOrHash& b) const {
  logger_.Debug("eth_getStorageAt", {"address", Checksum(addr), "key", key});
  // Has to come before the query, because the key goes into the path exactly as given, prefix
  // included.
  if (auto err = CheckStorageKey(key); err) return err;
  auto height = changeBlockNrOrHash(b);
  if (height.err) return height.err;
  auto res = QueryEVM<::zyx::chain::gateway::ethereum::evm::QueryResStorage>(
      ClientCtx().WithHeight(height.value), format::Sprintf("custom/%s/storage/%s/%s", "evm", Checksum(addr), key));
  if (res.err) return res.err;
  return hexutil::BytesJSON(res.value.Value);
}

errors::Result<std::string> PublicEthAPI::GetCode(const ethlib::Address& addr, const BlockNumberOrHash& b) const {
  logger_.Debug("eth_getCode", {"address", Checksum(addr)});
  auto height = changeBlockNrOrHash(b);
  if (height.err) return height.err;
  auto res = QueryEVM<::zyx::chain::gateway::ethereum::evm::QueryResCode>(
      ClientCtx().WithHeight(height.value), format::Sprintf("custom/%s/code/%s", "evm", Checksum(addr)));
  if (res.err) return res.err;
  return hexutil::BytesJSON(res.value.Code);
}

// Reads the account's sequence from the node through the given context, whose height the caller
// has already chosen.
errors::Result<uint64_t> PublicEthAPI::accountNonce(const CLIContext& ctx, const ethlib::Address& addr,
                                                    bool pending) const {
  sdk::client::context::ContextNodeQuerier querier(ctx);
  sdk::auth::types::AccountRetriever retriever(querier);
  const sdk::types::AccAddress acc = detail::AccOf(addr);
  // An address whose account check fails counts as nonce 0, and the pool is not consulted for it.
  if (retriever.EnsureExists(acc)) return uint64_t{0};
  auto seq = retriever.GetAccountNumberSequence(acc);
  if (seq.err) return errors::Result<uint64_t>(0, seq.err);
  uint64_t nonce = seq.value.second;
  if (!pending) return nonce;
  auto txs = backend_->PendingTransactions();
  if (txs.err) return errors::Result<uint64_t>(0, txs.err);
  // Each pooled transaction from the address takes one nonce: sequence 5 with two of them waiting
  // gives 7, the next one free.
  for (const auto& tx : txs.value) {
    if (tx.From == addr) ++nonce;
  }
  return nonce;
}

errors::Result<std::string> PublicEthAPI::GetTransactionCount(const ethlib::Address& addr,
                                                              ethlib::BlockNumber n) const {
  logger_.Debug("eth_getTransactionCount", {"address", Checksum(addr), "block number", n});
  CLIContext ctx = ClientCtx();
  // For "latest" and "pending" the context keeps the height it came with; "pending" differs just
  // in the pool count that accountNonce adds.
  if (n != ethlib::LatestBlockNumber && n != ethlib::PendingBlockNumber) ctx = ctx.WithHeight(n);
  auto nonce = accountNonce(ctx, addr, n == ethlib::PendingBlockNumber);
  if (nonce.err) return nonce.err;
  return hexutil::Uint64JSON(nonce.value);
}

// Works in two queries: the hash is turned into a height by the evm module, then the block at that
// height is fetched from the node. Every failure on the way is answered with a JSON null and not
// an error, so a caller cannot tell an unknown hash from an unreachable node.
std::string PublicEthAPI::GetBlockTransactionCountByHash(const ethlib::Hash& hash) const {
  logger_.Debug("eth_getBlockTransactionCountByHash", {"hash", ethlib::HashHex(hash)});
  const CLIContext ctx = ClientCtx();
  auto res = ctx.Query(format::Sprintf("custom/%s/%s/%s", "evm", "hashToHeight", ethlib::HashHex(hash)));
  if (res.err) return "null";
  ::zyx::chain::gateway::ethereum::evm::QueryResBlockNumber number;
  const std::string text(res.value.value.begin(), res.value.value.end());
  // A true result here is an error, so undecodable replies also end as null.
  if (amino::json::UnmarshalJSON(*ctx.Codec, text, &number)) return "null";
  auto node = ctx.GetNode();
  if (node.err) return "null";
  auto block = node.value->Block(number.Number);
  // The node can answer without an error and still have no block, so the pointer is tested before
  // it is followed.
  if (block.err || !block.value.Block) return "null";
  return hexutil::Uint64JSON(block.value.Block->Body.items.size());
}

std::string PublicEthAPI::GetBlockTransactionCountByNumber(ethlib::BlockNumber n) const {
  int64_t height = n;
  size_t extra = 0;
  if (n == ethlib::PendingBlockNumber || n == ethlib::LatestBlockNumber) {
    auto h = backend_->LatestBlockNumber();
    if (h.err) return "null";
    height = h.value;
    // Pending is counted as the latest block plus the pool: 3 transactions in the block and 2
    // waiting give 5. The same height serves both parts.
    if (n == ethlib::PendingBlockNumber) {
      auto pending = backend_->PendingTransactions();
      if (pending.err) return "null";
      extra = pending.value.size();
    }
  }
  auto node = ClientCtx().GetNode();
  if (node.err) return "null";
  auto block = node.value->Block(height);
  if (block.err || !block.value.Block) return "null";
  return hexutil::Uint64JSON(block.value.Block->Body.items.size() + extra);
}

// Answered from the id read in NewAPI, without asking the node; the big integer is narrowed to 64
// bits for the reply.
errors::Result<std::string> PublicEthAPI::ChainId() const {
  logger_.Debug("eth_chainId");
  return hexutil::Uint64JSON(chain_id_.ToUint64());
}

// Gives the JSON value false once the node has caught up, and otherwise an object holding its
// latest height. When the node cannot be asked, false still accompanies the error.
errors::Result<std::string> PublicEthAPI::Syncing() const {
  logger_.Debug("eth_syncing");
  auto node = ClientCtx().GetNode();
  if (node.err) return errors::Result<std::string>("false", node.err);
  auto status = node.value->Status();
  if (status.err) return errors::Result<std::string>("false", status.err);
  if (!status.value.SyncInfo.CatchingUp) return std::string("false");
  return R"({"currentBlock":)" + hexutil::Uint64JSON(static_cast<uint64_t>(status.value.SyncInfo.LatestBlockHeight)) +
         "}";
}

// Has no error to return, so when the node or its status is unavailable the answer is the zero
// address.
std::string PublicEthAPI::Coinbase() const {
  logger_.Debug("eth_coinbase");
  auto node = ClientCtx().GetNode();
  if (node.err) return hexutil::AddressJSON({});
  auto status = node.value->Status();
  if (status.err) return hexutil::AddressJSON({});
  return hexutil::AddressJSON(ethlib::BytesToAddress(status.value.ValidatorInfo.Address));
}

errors::Result<std::string> PublicEthAPI::Accounts() {
  logger_.Debug("eth_accounts");
  auto addrs = accountAddresses();
  if (addrs.err) return addrs.err;
  std::string out = "[";
  for (const auto& a : addrs.value) {
    // A length above 1 means an entry already follows the bracket, so commas fall between entries
    // only and no accounts give "[]".
    if (out.size() > 1) out += ',';
    out += hexutil::AddressJSON(a);
  }
  return out + "]";
}

// Unlike changeBlockNr, this passes a backend failure on and does not turn it into 0.
errors::Result<std::string> PublicEthAPI::BlockNumber() const {
  logger_.Debug("eth_blockNumber");
  auto h = backend_->BlockNumber();
  if (h.err) return h.err;
  return hexutil::Uint64JSON(static_cast<uint64_t>(h.value));
}

// Joins the logs in the backend's order; a transaction without logs gives "[]", while a failed
// lookup is an error.
errors::Result<std::string> PublicEthAPI::GetTransactionLogs(const ethlib::Hash& tx_hash) const {
  logger_.Debug("eth_getTransactionLogs", {"hash", ethlib::HashHex(tx_hash)});
  auto logs = backend_->GetTransactionLogs(tx_hash);
  if (logs.err) return logs.err;
  std::string out = "[";
  for (const auto& l : logs.value) {
    if (out.size() > 1) out += ',';
    out += l.MarshalJSON();
  }
  return out + "]";
}

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth
