/*
 * Drives the test chain application through a real ABCI socket client and checks codes, balances,
 * proofs and logs. The fixture holds an in-process server and its client: a test calls Init once,
 * then Block, which commits a height and leaves its application hash behind, and the query helpers
 * read the state back or verify proofs against that hash. Sequences matter throughout, because
 * transactions are signed for the account number and sequence the signer will have on delivery.
 * The genesis cases set up a server of their own per input, and the program tests run the built
 * binary as a child process and judge its output and exit codes.
 */
#include "chain/testutil/nodeapp/nodeapp.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "chain/app/app.h"
#include "chain/crypto/keys.h"
#include "chain/gateway/ethereum/evm/query.h"
#include "chain/x/evm/types/msg_ethereum_tx.h"
#include "chain/x/evm/types/msgs.h"
#include "core/abci/client/socket_client.h"
#include "core/abci/testserver/server.h"
#include "framework/chain-app/store/rootmulti/proof_runtime.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/result.h"
#include "framework/chain-app/x/auth/keeper/keeper.h"
#include "framework/chain-app/x/auth/types/account.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "framework/chain-app/x/bank/types/types.h"
#include "framework/chain-app/x/staking/types/delegation.h"
#include "framework/chain-app/x/staking/types/keys.h"
#include "framework/chain-app/x/staking/types/msgs.h"
#include "framework/chain-app/x/staking/types/query_params.h"
#include "framework/chain-app/x/staking/types/validator.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/merkle/key_path.h"
#include "libs/crypto/sha256/sha256.h"
#include "libs/ethereum/common.h"
#include "libs/testsupport/child_process.h"

namespace zyx::chain::testutil::nodeapp {
namespace {

namespace abcit = ::zyx::abci::types;
namespace auth = ::zyx::sdk::auth::types;
namespace bank = ::zyx::sdk::bank::types;
namespace staking = ::zyx::sdk::staking::types;
namespace evmq = ::zyx::chain::gateway::ethereum::evm;
namespace merkle = ::zyx::crypto::merkle;
using sdk::types::AccAddress;
using sdk::types::ValAddress;
using Bytes = std::vector<uint8_t>;

// Must be a decimal number, since the Ethereum transactions are signed under the same id as the
// integer 8. Standard transactions sign it as text.
const char kChainID[] = "8";

// Gives a fixed key per n, so addresses are the same in every run. The leading 0x11 keeps the
// scalar non-zero and below the secp256k1 group order for all n. Keys 1 and 2 are funded in
// Genesis and 9 is the validator operator; 3, 4, 5 and 6 start without an account.
chain::crypto::PrivKeySecp256k1 Key(uint8_t n) {
  Bytes b(32, 0);
  b[0] = 0x11;
  b[31] = n;
  return chain::crypto::PrivKeySecp256k1(b);
}

AccAddress AddrOf(const chain::crypto::PrivKeySecp256k1& k) { return AccAddress(k.PubKey()->Address().Bytes()); }
// Takes the same address bytes as AddrOf, so one key names one account whether it is reached by a
// bank send or by an Ethereum transaction.
ethereum::Address EthOf(const chain::crypto::PrivKeySecp256k1& k) {
  return ethereum::BytesToAddress(k.PubKey()->Address().Bytes());
}

std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Fixture with a fresh application at height 0 for each test. Nothing is initialised until the
// test calls Init, and Block relies on that having happened.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to run before the first App is made; calling it again for each test is harmless because
    // it is idempotent.
    Startup();
    // The test's own codec, used to encode transactions and to decode answers on the client's side
    // of the socket.
    cdc_ = chain::app::MakeCodec();
    cdc_->Seal();
    app_ = std::make_shared<App>();
    server_ = std::make_unique<abci::testserver::Server>(app_);
    ASSERT_FALSE(server_->Start());
    cli_ = abci::client::NewSocketClient(server_->Addr(), true);
    ASSERT_FALSE(cli_->Start());
  }
  void TearDown() override {
    static_cast<void>(cli_->Stop());  // the test is over either way
    server_->Stop();
  }

  // The order of the accounts fixes their numbers: Key(1) gets 0 and Key(2) gets 1, and the
  // SignedTx calls depend on that. The operator, Key(9), is given a validator record with 100
  // tokens but no account.
  std::string Genesis() const {
    // The first account in hexadecimal, the key commands' form.
    const AccAddress a1 = AddrOf(Key(1));
    std::string hex1 = "0x";
    // Appends the high then the low half of each byte, so 0x3f becomes "3" and "f". The comma
    // operator joins both appends into the single statement that is the loop's body.
    for (uint8_t c : a1.Bytes()) hex1 += "0123456789abcdef"[c >> 4], hex1 += "0123456789abcdef"[c & 15];
    return R"({"accounts":[{"address":")" + hex1 + R"(","coins":"1000000zyx"},)" + R"({"address":")" +
           AddrOf(Key(2)).String() + R"(","coins":"5000zyx,7abc"}],)" + R"("validators":[{"operator":")" +
           Operator().String() + R"(","tokens":"100","moniker":"node0"}]})";
  }
  static ValAddress Operator() { return ValAddress(AddrOf(Key(9)).Bytes()); }

  // Sends one validator key to go with the single validator in Genesis, as the two lists are
  // matched by index. A failed ASSERT here leaves only this helper, not the calling test.
  void Init(const std::string& app_state) {
    abcit::RequestInitChain req;
    req.ChainId = kChainID;
    req.AppStateBytes = B(app_state);
    abcit::ValidatorUpdate v;
    v.PubKey.Type = "ed25519";
    v.PubKey.Data = Bytes(32, 7);
    v.Power = 10;
    req.Validators.push_back(v);
    ASSERT_FALSE(cli_->InitChainSync(req).err);
  }

  // One block of the transactions; their codes, and the app hash after it.
  std::vector<uint32_t> Block(const std::vector<Bytes>& txs, std::vector<abcit::ResponseDeliverTx>* out = nullptr) {
    // Raised before use, so the first block has height 1, one above the application's starting
    // height of 0.
    ++height_;
    abcit::RequestBeginBlock bb;
    bb.Header.ChainID = kChainID;
    bb.Header.Height = height_;
    // The block's own hash and its parent's come from the same formula, which keeps consecutive
    // blocks linked and lets a test recompute a hash for the hashToHeight query.
    bb.Hash = BlockHash(height_);
    bb.Header.LastBlockId.Hash = BlockHash(height_ - 1);
    EXPECT_FALSE(cli_->BeginBlockSync(bb).err);
    std::vector<uint32_t> codes;
    for (const auto& tx : txs) {
      abcit::RequestDeliverTx d;
      d.Tx = tx;
      auto r = cli_->DeliverTxSync(d);
      // An error here means the call itself failed. A refused transaction is a normal answer with
      // a non-zero Code, which is collected in delivery order for the caller to compare.
      EXPECT_FALSE(r.err);
      codes.push_back(r.value->Code);
      if (out) out->push_back(*r.value);
    }
    abcit::RequestEndBlock eb;
    eb.Height = height_;
    EXPECT_FALSE(cli_->EndBlockSync(eb).err);
    auto c = cli_->CommitSync();
    EXPECT_FALSE(c.err);
    // The root that proofs for this height verify against. The next Block overwrites it, so a test
    // that needs an older root has to copy it first.
    app_hash_ = c.value->Data.value_or(Bytes{});
    return codes;
  }
  // Fills 32 bytes with 0xB0 + h, cut to one byte: height 1 gives 0xB1 and height 80 wraps to
  // 0x00. Hashes repeat only after 256 heights, and the longest test here stops at 101.
  static Bytes BlockHash(int64_t h) { return Bytes(32, static_cast<uint8_t>(0xB0 + h)); }

  // Height 0 asks for the latest state. A refusal comes back as a non-zero Code for the caller to
  // judge; a failed call is recorded as a test failure and yields an empty response.
  abcit::ResponseQuery Query(const std::string& path, const Bytes& data = {}, int64_t height = 0, bool prove = false) {
    abcit::RequestQuery q;
    q.Path = path;
    q.Data = data;
    q.Height = height;
    q.Prove = prove;
    auto r = cli_->QuerySync(q);
    EXPECT_FALSE(r.err);
    return r.err ? abcit::ResponseQuery{} : *r.value;
  }
  // Has a side effect when the transaction passes: the application's check copy takes the
  // sequence, so a second Check of the same bytes is refused. The committed state does not move.
  abcit::ResponseCheckTx Check(const Bytes& tx) {
    abcit::RequestCheckTx c;
    c.Tx = tx;
    auto r = cli_->CheckTxSync(c);
    EXPECT_FALSE(r.err);
    return r.err ? abcit::ResponseCheckTx{} : *r.value;
  }

  // Signs for the given chain id, account number and sequence, but none of the three is put into
  // the transaction itself. A wrong one therefore shows up only as a signature that does not
  // verify. The fee holds gas and no coins, so balances change by the message amounts alone.
  Bytes SignedTx(const chain::crypto::PrivKeySecp256k1& key, uint64_t number, uint64_t sequence,
                 std::vector<auth::MsgPtr> msgs, const std::string& chain_id = kChainID, bool corrupt = false) {
    auth::StdFee fee = auth::NewStdFee(200000, {});
    auto sig = key.Sign(auth::StdSignBytes(chain_id, number, sequence, fee, msgs, "memo"));
    EXPECT_FALSE(sig.err);
    // Flips one bit and leaves the length as it was, so the signature is still well formed in size
    // and has to be refused by the verification.
    if (corrupt) sig.value[10] ^= 0x40;
    auth::StdSignature s{key.PubKey(), sig.value};
    // The messages can be moved only here, after the sign bytes were built from them.
    auto tx = std::make_shared<auth::StdTx>(auth::NewStdTx(std::move(msgs), fee, std::vector{s}, "memo"));
    return errors::Must(auth::DefaultTxEncoder(*cdc_)(*tx));
  }
  static auth::MsgPtr Send(const AccAddress& from, const AccAddress& to, const std::string& coins) {
    auto m = std::make_shared<bank::MsgSend>();
    m->FromAddress = from;
    m->ToAddress = to;
    m->Amount = errors::Must(sdk::types::ParseCoins(coins));
    return m;
  }

  // Reads the account through the custom query and decodes the JSON answer. The default height
  // reads the latest state; an explicit one reads the account as it was then.
  auth::AccountPtr Account(const AccAddress& a, int64_t height = 0) {
    const std::string data = R"({"Address":")" + a.String() + R"("})";
    auto r = Query("custom/acc/account", B(data), height);
    EXPECT_EQ(r.Code, 0u) << r.Log;
    auth::AccountPtr acc;
    EXPECT_FALSE(amino::json::UnmarshalJSON(auth::ModuleCdc(), S(r.Value.value_or(Bytes{})), &acc));
    return acc;
  }

  // The answer checked the client's way: the key path /<store>/<key in
  // hex> against the app hash of the height.
  errors::Error VerifyStore(const std::string& store, const Bytes& key, const abcit::ResponseQuery& r,
                            const Bytes& root) {
    merkle::KeyPath kp;
    // The store name goes first and the key last, because verification consumes the path from its
    // end: the IAVL operation matches the key, then the multistore operation matches the store
    // name.
    kp = kp.AppendKey(B(store), merkle::KeyEncoding::kURL);
    kp = kp.AppendKey(key, merkle::KeyEncoding::kHex);
    const auto prt = sdk::store::rootmulti::DefaultProofRuntime();
    const merkle::Proof* proof = r.Proof ? &*r.Proof : nullptr;
    const Bytes value = r.Value.value_or(Bytes{});
    // An empty value is verified as an absence, by passing no value at all, while any other value
    // must be the one the proof commits to. Passing one empty value instead would ask for a
    // different proof.
    return value.empty() ? prt.Verify(proof, root, kp.String(), {}) : prt.Verify(proof, root, kp.String(), {value});
  }

  std::shared_ptr<amino::Codec> cdc_;
  std::shared_ptr<App> app_;
  std::unique_ptr<abci::testserver::Server> server_;
  abci::client::ClientPtr cli_;
  // Height of the last block run by Block, 0 before the first.
  int64_t height_ = 0;
  Bytes app_hash_;
};

// Block 1 is empty and block 2 holds the transactions, so the two heights have different roots and
// balances to query. Another 99 empty blocks then push height 1 out of the kept range.
TEST_F(AppTest, GenesisSendsAndDelegatesWithProvedQueries) {
  auto info = cli_->InfoSync({});
  ASSERT_FALSE(info.err);
  EXPECT_EQ(info.value->LastBlockHeight, 0);
  Init(Genesis());
  Block({});
  // Kept for the checks at height 1 after later blocks have replaced app_hash_.
  const Bytes hash1 = app_hash_;
  ASSERT_EQ(hash1.size(), 32u);
  info = cli_->InfoSync({});
  EXPECT_EQ(info.value->LastBlockHeight, 1);
  EXPECT_EQ(info.value->LastBlockAppHash, hash1);

  const auto a1 = AddrOf(Key(1)), a2 = AddrOf(Key(2)), a3 = AddrOf(Key(3));
  auto acc1 = Account(a1);
  ASSERT_TRUE(acc1);
  EXPECT_EQ(acc1->GetAccountNumber(), 0u);
  EXPECT_EQ(acc1->GetSequence(), 0u);
  EXPECT_EQ(acc1->GetCoins().String(), "1000000zyx");
  EXPECT_EQ(Account(a2)->GetAccountNumber(), 1u);
  auto missing = Query("custom/acc/account", B(R"({"Address":")" + a3.String() + R"("})"));
  EXPECT_NE(missing.Code, 0u);
  EXPECT_NE(missing.Log.find("does not exist"), std::string::npos) << missing.Log;

  // Refusals: a broken signature, another key's, a wrong sequence, a wrong chain
  // id, more than the sender holds; each leaves the sequence alone.
  const Bytes bad_sig = SignedTx(Key(1), 0, 0, {Send(a1, a3, "10zyx")}, kChainID, true);
  // The message spends from Key(1)'s account while the transaction carries Key(2)'s public key and
  // signature, so the key does not belong to the signer.
  const Bytes other_key = SignedTx(Key(2), 0, 0, {Send(a1, a3, "10zyx")});
  const Bytes wrong_seq = SignedTx(Key(1), 0, 5, {Send(a1, a3, "10zyx")});
  const Bytes wrong_chain = SignedTx(Key(1), 0, 0, {Send(a1, a3, "10zyx")}, "9");
  // Correctly signed, but the amount is twice the 1000000zyx the sender holds, so this one fails
  // in the transfer and not in the signature check.
  const Bytes too_much = SignedTx(Key(1), 0, 0, {Send(a1, a3, "2000000zyx")});
  EXPECT_NE(Check(bad_sig).Code, 0u);
  EXPECT_NE(Check(wrong_seq).Code, 0u);
  const Bytes good = SignedTx(Key(1), 0, 0, {Send(a1, a3, "250zyx")});
  // The Check in the failure message is evaluated only if the expectation fails, so in a passing
  // run this line checks the transaction once and the next line is the second time.
  EXPECT_EQ(Check(good).Code, 0u) << Check(good).Log;
  EXPECT_NE(Check(good).Code, 0u) << "the check copy took the sequence";

  auto del = std::make_shared<staking::MsgDelegate>();
  del->DelegatorAddress = a2;
  del->ValidatorAddress = Operator();
  del->Amount = sdk::types::NewInt64Coin("zyx", 40);
  // Account number 1 is Key(2)'s place in the genesis list; its sequence is still 0.
  const Bytes delegate = SignedTx(Key(2), 1, 0, {del});
  std::vector<abcit::ResponseDeliverTx> res;
  // The five refusals come before the good transaction, which is signed for sequence 0 and so
  // passes only if none of them moved the sequence. Its repeat then meets sequence 1 and is
  // refused.
  const auto codes = Block({bad_sig, other_key, wrong_seq, wrong_chain, too_much, good, good, delegate}, &res);
  // In block order: the broken signature gets 4, the foreign key 8, the wrong sequence and the
  // wrong chain id 4 as well, the overdraft 5. The repeated transaction gets 4 for the same reason
  // as the wrong sequence: its signature does not match the expected sign bytes.
  EXPECT_EQ(codes, (std::vector<uint32_t>{4, 8, 4, 4, 5, 0, 4, 0}));
  EXPECT_EQ(res[0].Codespace, "sdk");
  EXPECT_NE(res[5].Events.size(), 0u);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(res[5].Log.rfind(R"([{"msg_index":0,"log":"","events":[)", 0), 0u) << res[5].Log;
  const Bytes hash2 = app_hash_;
  EXPECT_NE(hash2, hash1);

  // 1000000 - 250: of all the sends in the block only the good one counted.
  EXPECT_EQ(Account(a1)->GetCoins().String(), "999750zyx");
  EXPECT_EQ(Account(a1)->GetSequence(), 1u);
  EXPECT_EQ(Account(a3)->GetCoins().String(), "250zyx");
  // The send created this account, which takes the next number after the genesis accounts 0 and 1.
  EXPECT_EQ(Account(a3)->GetAccountNumber(), 2u);
  // 5000 - 40 after the delegation. The coins come back ordered by denomination, although the
  // genesis text names zyx first.
  EXPECT_EQ(Account(a2)->GetCoins().String(), "7abc,4960zyx");
  // The height before still answers the old balances.
  EXPECT_EQ(Account(a1, 1)->GetCoins().String(), "1000000zyx");
  auto balances = Query("custom/bank/balances", B(R"({"Address":")" + a2.String() + R"("})"));
  ASSERT_EQ(balances.Code, 0u) << balances.Log;
  EXPECT_EQ(S(*balances.Value), R"([{"denom":"abc","amount":"7"},{"denom":"zyx","amount":"4960"}])");

  // The delegation and the validator, custom and proved.
  auto dq = Query("custom/staking/delegation",
                  B(errors::Must(amino::json::MarshalJSON(*cdc_, staking::NewQueryBondsParams(a2, Operator())))));
  ASSERT_EQ(dq.Code, 0u) << dq.Log;
  staking::DelegationResponse dr;
  ASSERT_FALSE(amino::json::UnmarshalJSON(*cdc_, S(*dq.Value), &dr));
  EXPECT_EQ(dr.Balance.amount.String(), "40");
  const Bytes vkey = staking::GetValidatorKey(Operator());
  auto vq = Query("/store/staking/key", vkey, 2, true);
  ASSERT_EQ(vq.Code, 0u) << vq.Log;
  EXPECT_EQ(vq.Height, 2);
  ASSERT_TRUE(vq.Proof);
  EXPECT_EQ(vq.Proof->Ops.front().Type, "iavl:v");
  EXPECT_FALSE(VerifyStore("staking", vkey, vq, hash2));
  EXPECT_TRUE(VerifyStore("staking", vkey, vq, hash1)) << "a proof for height 2 does not hold against height 1";
  auto val = staking::UnmarshalValidator(*cdc_, *vq.Value);
  ASSERT_FALSE(val.err);
  // The 100 tokens from genesis plus the 40 delegated.
  EXPECT_EQ(val.value.Tokens.String(), "140");
  EXPECT_EQ(val.value.Description.Moniker, "node0");

  // Accounts: present at both heights, absent proved absent.
  const Bytes k1 = sdk::auth::keeper::AddressStoreKey(a1);
  // One key is proved at two heights, each against its own root, since the account's balance and
  // sequence differ between them.
  for (int64_t h : {1, 2}) {
    auto r = Query("/store/acc/key", k1, h, true);
    ASSERT_EQ(r.Code, 0u) << r.Log;
    EXPECT_FALSE(VerifyStore("acc", k1, r, h == 1 ? hash1 : hash2)) << h;
    auto tampered = r;
    // Changes the value and keeps the proof, so the leaf no longer leads to the root.
    tampered.Value->back() ^= 1;
    EXPECT_TRUE(VerifyStore("acc", k1, tampered, h == 1 ? hash1 : hash2));
  }
  const Bytes k4 = sdk::auth::keeper::AddressStoreKey(AddrOf(Key(4)));
  // Height 0 resolves to the latest height, 2 at this point, so the proof is held against hash2.
  auto absent = Query("/store/acc/key", k4, 0, true);
  ASSERT_EQ(absent.Code, 0u);
  EXPECT_FALSE(absent.Value && !absent.Value->empty());
  EXPECT_EQ(absent.Proof->Ops.front().Type, "iavl:a");
  EXPECT_FALSE(VerifyStore("acc", k4, absent, hash2));

  // Refused queries.
  for (const auto& [path, height] : std::vector<std::pair<std::string, int64_t>>{
           {"custom/gov/proposals", 0},
           {"/store/nope/key", 0},
           {"custom/acc/account", 0},
           {"/store/acc/key", 3},
           {"", 0},
           {"/", 0},
           {"custom/evm/logsBloom/x", 0}}) {
    // Not all of these are bad paths: custom/acc/account fails on its empty parameters, and
    // /store/acc/key on height 3, one past the top.
    auto r = Query(path, {}, height);
    EXPECT_NE(r.Code, 0u) << path;
  }
  EXPECT_NE(Query("custom/gov/proposals").Log.find("unknown query path"), std::string::npos);

  // Gas estimates for the client: "/app/simulate" answers the gas used.
  const Bytes sim = SignedTx(Key(1), 0, 1, {Send(a1, a3, "1zyx")});
  auto est = Query("/app/simulate", sim);
  ASSERT_EQ(est.Code, 0u) << est.Log;
  uint64_t gas = 0;
  ASSERT_FALSE(cdc_->UnmarshalBinaryLengthPrefixed(*est.Value, &gas));
  EXPECT_GT(gas, 0u);
  EXPECT_EQ(Account(a3)->GetCoins().String(), "250zyx") << "a simulation changes nothing";

  // The last 100 heights answer with proofs; older ones are refused.
  for (int i = 0; i < 99; ++i) Block({});
  // The top is now 101, and 100 kept heights reach back to exactly 2. Height 2 is thus the oldest
  // that answers and height 1 the first that does not.
  auto kept = Query("/store/acc/key", k1, 2, true);
  ASSERT_EQ(kept.Code, 0u) << kept.Log;
  EXPECT_FALSE(VerifyStore("acc", k1, kept, hash2));
  auto gone = Query("/store/acc/key", k1, 1, true);
  EXPECT_NE(gone.Code, 0u);
  EXPECT_NE(gone.Log.find("was not kept"), std::string::npos) << gone.Log;
}

// Three Ethereum transactions in one block: a transfer, a contract creation that logs, and one
// with a used nonce. Balances, hashes, logs and blooms are then read back, and a simulated call
// must leave them alone.
TEST_F(AppTest, EthereumLegacyTransferAndLogs) {
  Init(Genesis());
  Block({});
  const auto from = EthOf(Key(1));
  const auto to = EthOf(Key(5));
  const sdk::types::BigInteger chain_id(int64_t{8});
  // Works on its own copy of the message. The hash is taken after signing because an Ethereum
  // transaction hash covers the signature too.
  auto sign = [&](evm::types::MsgEthereumTx msg) {
    EXPECT_FALSE(msg.Sign(chain_id, *Key(1).ToECDSA()));
    std::shared_ptr<sdk::types::Tx> tx = std::make_shared<evm::types::MsgEthereumTx>(msg);
    return std::make_pair(msg.Hash(), errors::Must(cdc_->MarshalBinaryLengthPrefixed(tx)));
  };
  const auto [transfer_hash, transfer] = sign(evm::types::newMsgEthereumTx(
      0, to, sdk::types::BigInteger(int64_t{1234}), 21000, sdk::types::BigInteger(int64_t{2}), {}));
  // A contract creation whose code logs once (PUSH1 0, PUSH1 0, LOG0) and
  // deploys nothing.
  const Bytes init{0x60, 0x00, 0x60, 0x00, 0xa0, 0x00};
  // No recipient makes this a contract creation. Nonce 1 is right only if the transfer is
  // delivered before it.
  const auto [create_hash, create] = sign(
      evm::types::newMsgEthereumTx(1, std::nullopt, std::nullopt, 100000, sdk::types::BigInteger(int64_t{1}), init));
  // Reuses nonce 0, but with another value and gas price than the transfer, so it has a hash of
  // its own that can be looked up later.
  const auto [stale_hash, stale] = sign(evm::types::newMsgEthereumTx(
      0, to, sdk::types::BigInteger(int64_t{1}), 21000, sdk::types::BigInteger(int64_t{1}), {}));
  EXPECT_EQ(Check(transfer).Code, 0u) << Check(transfer).Log;

  std::vector<abcit::ResponseDeliverTx> res;
  // The creation has brought the sender's sequence to 2 when the stale one arrives with nonce 0.
  // Here the nonce is part of the transaction, so the mismatch gets a code of its own, unlike the
  // 4 of a standard transaction.
  EXPECT_EQ(Block({transfer, create, stale}, &res), (std::vector<uint32_t>{0, 0, 3}));
  EXPECT_EQ(res[0].GasUsed, 21000);

  auto balance = [&](const ethereum::Address& a) {
    auto r = Query("custom/evm/balance/" + ethereum::AddressHex(a));
    EXPECT_EQ(r.Code, 0u) << r.Log;
    evmq::QueryResBalance b;
    EXPECT_FALSE(amino::json::UnmarshalJSON(*cdc_, S(r.Value.value_or(Bytes{})), &b));
    return b.Balance;
  };
  EXPECT_EQ(balance(to), "1234");
  // 1000000 - 1234 - 21000 × 2 - the creation's gas at price 1.
  const auto spent_on_create = static_cast<int64_t>(res[1].GasUsed);
  // The creation may use up to 100000 gas but pays only for what it used, hence the figure from
  // its response. Without it the balance would be 956766.
  EXPECT_EQ(balance(from), std::to_string(1000000 - 1234 - 42000 - spent_on_create));
  EXPECT_EQ(Account(AddrOf(Key(1)))->GetSequence(), 2u);

  // The hash pair both ways, and the logs by either hash.
  const Bytes node_hash = [&] {
    // The node knows a transaction by the SHA-256 of its encoded bytes, which differs from the
    // Ethereum hash of the same transaction.
    auto d = ::zyx::crypto::sha256::Sum(create);
    return Bytes(d.begin(), d.end());
  }();
  auto pair = Query("custom/evm/txHashPair/" + ethereum::HashHex(create_hash));
  ASSERT_EQ(pair.Code, 0u) << pair.Log;
  evmq::QueryResTxHashPair p;
  ASSERT_FALSE(amino::json::UnmarshalJSON(*cdc_, S(*pair.Value), &p));
  EXPECT_EQ(p.Hash, node_hash);
  for (const auto& h : {create_hash, ethereum::BytesToHash(node_hash)}) {
    auto r = Query("custom/evm/txLogs/" + ethereum::HashHex(h));
    ASSERT_EQ(r.Code, 0u) << r.Log;
    evmq::QueryETHLogs logs;
    ASSERT_FALSE(amino::json::UnmarshalJSON(*cdc_, S(*r.Value), &logs));
    ASSERT_EQ(logs.Logs.size(), 1u);
    // Whichever hash was asked for, the log itself carries the Ethereum one.
    EXPECT_EQ(logs.Logs[0].TxHash, create_hash);
  }
  // A delivered transaction without logs is still found and answers code 0, while the refused one
  // in the next check is not found.
  auto transfer_logs = Query("custom/evm/txLogs/" + ethereum::HashHex(transfer_hash));
  EXPECT_EQ(transfer_logs.Code, 0u) << transfer_logs.Log;
  EXPECT_NE(Query("custom/evm/txLogs/" + ethereum::HashHex(stale_hash)).Code, 0u);
  // The creation's receipt data: the EVM result bytes with the bloom.
  EXPECT_GE(res[1].Data.value_or(Bytes{}).size(), 276u);
  bool tx_log = false;
  for (const auto& e : res[1].Events) tx_log |= e.Type == "tx_log";
  EXPECT_TRUE(tx_log);

  // The gateway's simulated call: a native EVM message in an unsigned
  // standard transaction, answered with the EVM's result bytes; nothing
  // changes.
  auto call = std::make_shared<evm::types::MsgVelmor>();
  call->Price = sdk::types::NewInt(1);
  call->GasLimit = 100000;
  call->Recipient = AccAddress(Bytes(to.begin(), to.end()));
  call->Amount = sdk::types::NewInt(5);
  call->From = AddrOf(Key(1));
  for (const auto& caller : {AddrOf(Key(1)), AddrOf(Key(6))}) {
    call->From = caller;
    // The message is shared, not copied, so the transaction has to be encoded after From is set
    // for this caller. The one signature is an empty placeholder, as a simulation needs none.
    const auto sim_tx = auth::NewStdTx({call}, auth::StdFee{}, std::vector<auth::StdSignature>(1), "");
    // Without the leading slash the answer is a whole SimulationResponse in bare encoding;
    // "/app/simulate" returns just the gas used, length-prefixed.
    auto sim = Query("app/simulate", errors::Must(auth::DefaultTxEncoder(*cdc_)(sim_tx)));
    if (caller == AddrOf(Key(6))) {
      EXPECT_NE(sim.Code, 0u) << "an unfunded caller cannot send value";
      continue;
    }
    ASSERT_EQ(sim.Code, 0u) << sim.Log;
    sdk::types::SimulationResponse answer;
    ASSERT_FALSE(cdc_->UnmarshalBinaryBare(*sim.Value, &answer));
    EXPECT_GE(answer.GasInfo.GasUsed, 21000u);
    ASSERT_TRUE(answer.Result);
    EXPECT_GE(answer.Result->Data.size(), 276u);
  }
  EXPECT_EQ(balance(to), "1234");

  // The bloom of the block with the log, and the zero one of a block
  // without logs; none past the top.
  for (int h : {1, 2}) {
    auto bloom = Query("custom/evm/logsBloom/" + std::to_string(h));
    ASSERT_EQ(bloom.Code, 0u) << bloom.Log;
    evmq::QueryBloomFilter f;
    ASSERT_FALSE(amino::json::UnmarshalJSON(*cdc_, S(*bloom.Value), &f));
    // Compares two booleans: the bloom has to be zero at height 1 and must not be zero at height
    // 2, where the creation logged.
    EXPECT_EQ(f.Bloom == ethereum::Bloom{}, h == 1) << h;
  }
  EXPECT_NE(Query("custom/evm/logsBloom/3").Code, 0u);
  auto height = Query("custom/evm/hashToHeight/" + ethereum::HashHex(ethereum::BytesToHash(BlockHash(1))));
  ASSERT_EQ(height.Code, 0u) << height.Log;
  evmq::QueryResBlockNumber n;
  ASSERT_FALSE(amino::json::UnmarshalJSON(*cdc_, S(*height.Value), &n));
  EXPECT_EQ(n.Number, 1);
}

// A genesis the application cannot take is refused with the reason (the
// node's handshake fails on it); the application goes on serving.
TEST(AppGenesis, RefusesBadAppStateWithoutGoingDown) {
  Startup();
  const std::string acc = AddrOf(Key(1)).String();
  // Each input breaks one thing: the JSON itself, the outer type, the type of a field, a repeated
  // field, the address, a negative amount, a repeated account, an account address where an
  // operator address belongs, and negative tokens.
  for (const std::string& state : std::vector<std::string>{
           "not json", "[]", R"({"accounts":"x"})", R"({"accounts":[],"accounts":"x"})",
           R"({"accounts":[{"address":"zyx1bad","coins":"1zyx"}]})",
           R"({"accounts":[{"address":")" + acc + R"(","coins":"-1zyx"}]})",
           R"({"accounts":[{"address":")" + acc + R"(","coins":"1zyx"},{"address":")" + acc + R"(","coins":"1zyx"}]})",
           R"({"validators":[{"operator":")" + acc + R"("}]})",
           R"({"validators":[{"operator":")" + ValAddress(AddrOf(Key(9)).Bytes()).String() + R"(","tokens":"-5"}]})"}) {
    // A new application for each input, so nothing from one refused genesis can affect the next.
    auto app = std::make_shared<App>();
    abci::testserver::Server srv(app);
    ASSERT_FALSE(srv.Start());
    auto cli = abci::client::NewSocketClient(srv.Addr(), true);
    ASSERT_FALSE(cli->Start());
    abcit::RequestInitChain req;
    req.ChainId = kChainID;
    req.AppStateBytes = B(state);
    auto res = cli->InitChainSync(req);
    EXPECT_TRUE(res.err) << state;
    if (res.err) {
      EXPECT_NE(res.err.Text().find("genesis"), std::string::npos) << res.err.Text();
    }
    static_cast<void>(cli->Stop());  // stopped on the refusal
    // A second connection to the same server shows that the refusal ended neither the server nor
    // the application.
    auto again = abci::client::NewSocketClient(srv.Addr(), true);
    ASSERT_FALSE(again->Start());
    EXPECT_FALSE(again->InfoSync({}).err);
    static_cast<void>(again->Stop());
  }
}

// Outside input never takes the application down: random bytes, mangled
// transactions and query paths all get non-zero codes.
TEST_F(AppTest, RandomTransactionsAndQueriesGetCodes) {
  Init(Genesis());
  Block({});
  const Bytes valid = SignedTx(Key(1), 0, 0, {Send(AddrOf(Key(1)), AddrOf(Key(3)), "1zyx")});
  // The fixed seed makes a failure at a given i repeatable with the same build.
  std::mt19937 rng(7);
  // Real path words mixed with odd ones (an empty segment, "..", a byte that is not UTF-8), so
  // that some paths get past the first routing steps before they go wrong.
  const std::vector<std::string> words{
      "custom", "store",   "app",       "acc",     "evm", "staking", "bank", "key",     "simulate",
      "txLogs", "balance", "logsBloom", "account", "",    "..",      "\xff", "subspace"};
  std::vector<Bytes> block;
  bool accepted_same = false;
  for (int i = 0; i < 10000; ++i) {
    Bytes tx;
    if (i % 2 == 0) {
      tx.resize(rng() % 64);
      for (auto& b : tx) b = static_cast<uint8_t>(rng());
    } else {
      tx = valid;
      // The bound is drawn anew on each pass, giving one to four changes. The XOR mask is 1 to 255
      // and never 0, so a change does alter its byte, though a later one may hit the same byte and
      // restore it.
      for (int j = 0; j < 1 + static_cast<int>(rng() % 4); ++j)
        tx[rng() % tx.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
      if (rng() % 4 == 0) tx.resize(rng() % tx.size());
    }
    // Every tenth input, 1000 in all, is held back for one block after the loop; the others go
    // through CheckTx now.
    if (i % 10 == 0) {
      block.push_back(tx);
    } else if (auto code = Check(tx).Code; code == 0) {
      // A mangled encoding that still passes is the same signed content
      // (the decoder passed over the change, or it hit the signature's
      // recovery byte, which the check does not use); nothing else passes.
      auto sign_bytes = [&](const Bytes& bz) {
        // Rebuilds the sign bytes with number 0 and sequence 0, the ones the valid transaction was
        // signed for, so equal results mean equal signed content. A transaction of another type
        // yields empty bytes and fails the comparison.
        std::shared_ptr<sdk::types::Tx> back;
        EXPECT_FALSE(cdc_->UnmarshalBinaryLengthPrefixed(bz, &back)) << i;
        auto std_tx = std::dynamic_pointer_cast<auth::StdTx>(back);
        return std_tx ? auth::StdSignBytes(kChainID, 0, 0, std_tx->Fee, std_tx->Msgs, std_tx->Memo) : Bytes{};
      };
      EXPECT_EQ(sign_bytes(tx), sign_bytes(valid)) << i;
      accepted_same = true;
    }
    std::string path = rng() % 2 ? "/" : "";
    for (int j = 0; j < 1 + static_cast<int>(rng() % 4); ++j) path += words[rng() % words.size()] + "/";
    if (rng() % 2) path.pop_back();
    // The height is -1, 0 or 1, so negative heights are tried too.
    auto q = Query(path, tx, static_cast<int64_t>(rng() % 3) - 1, rng() % 2);
    // These paths skip only the check of the code; Query has already required that an answer came
    // back.
    if (path == "/store/acc/key" || path == "/store/evm/key" || path == "/store/staking/key" ||
        path.find("subspace") != std::string::npos) {
      continue;  // a store read of any key is a fine question
    }
    EXPECT_NE(q.Code, 0u) << path;
  }
  const auto codes = Block(block);
  const size_t passed = static_cast<size_t>(std::count(codes.begin(), codes.end(), 0u));
  EXPECT_LE(passed, 1u) << "only the one valid transaction can pass, once";
  // Checks move only the check copy, so if nothing in the block passed, sequence 0 is still free
  // in the delivered state and the untouched transaction must go through. That also shows the
  // application still works after all the bad input.
  if (passed == 0) {
    EXPECT_EQ(Block({valid}), (std::vector<uint32_t>{0}));
  }
  static_cast<void>(accepted_same);  // seen or not, both are sound
}

// The program: serves at the address given, stops with exit 0 on SIGTERM,
// and a restart is at height 0 again.
TEST(ZyxappProgram, ServesUntilSigtermAndRestartsAtHeightZero) {
  Startup();
  // Declared outside the block so that the second process can be started on the very port the
  // first one was given.
  std::string addr;
  {
    testsupport::ChildProcess p({ZYXAPP_BINARY, "--addr", "tcp://127.0.0.1:0"}, {});
    ASSERT_TRUE(p.Started());
    // The line is printed once the program listens, so waiting for it makes connecting right away
    // possible. It also carries the port that was picked for 0.
    const std::string line = p.WaitForLine("serving ABCI on ");
    ASSERT_FALSE(line.empty());
    addr = line.substr(line.find("tcp://"));
    auto cli = abci::client::NewSocketClient(addr, true);
    ASSERT_FALSE(cli->Start());
    // Sent without any app_state, which stands for a chain with no accounts.
    abcit::RequestInitChain init;
    init.ChainId = kChainID;
    ASSERT_FALSE(cli->InitChainSync(init).err);
    abcit::RequestBeginBlock bb;
    bb.Header.Height = 1;
    bb.Hash = Bytes(32, 1);
    ASSERT_FALSE(cli->BeginBlockSync(bb).err);
    ASSERT_FALSE(cli->EndBlockSync({}).err);
    ASSERT_FALSE(cli->CommitSync().err);
    EXPECT_EQ(cli->InfoSync({}).value->LastBlockHeight, 1);
    static_cast<void>(cli->Stop());  // the server is about to go
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0);
  }
  testsupport::ChildProcess again({ZYXAPP_BINARY, "--addr", addr}, {});
  ASSERT_FALSE(again.WaitForLine("serving ABCI on ").empty());
  auto cli = abci::client::NewSocketClient(addr, true);
  ASSERT_FALSE(cli->Start());
  auto info = cli->InfoSync({});
  ASSERT_FALSE(info.err);
  EXPECT_EQ(info.value->LastBlockHeight, 0);
  // At height 0 nothing has been committed, so the hash is absent and not merely empty.
  EXPECT_FALSE(info.value->LastBlockAppHash);
  static_cast<void>(cli->Stop());
  again.Signal(SIGTERM);
  EXPECT_EQ(again.Wait(), 0);

  // Not a loopback address, so the program refuses to listen and exits 1; the unknown flag below
  // exits 2.
  testsupport::ChildProcess bad({ZYXAPP_BINARY, "--addr", "tcp://0.0.0.0:0"}, {});
  EXPECT_EQ(bad.Wait(), 1);
  testsupport::ChildProcess usage({ZYXAPP_BINARY, "--bogus"}, {});
  EXPECT_EQ(usage.Wait(), 2);
}

// Asked for help, the program prints its usage line on standard output and
// exits 0, whatever else the line holds; a bad argument still exits 2.
TEST(ZyxappProgram, HelpPrintsTheUsageAndExitsZero) {
  // The order of the arguments decides: --help before --bogus exits 0 with the usage, while
  // --bogus before --help exits 2. An empty command line counts as an error because --addr is
  // missing.
  struct Case {
    std::vector<std::string> args;
    int code;
    bool usage_on_stdout;
  } cases[] = {
      {{"--help"}, 0, true},
      {{"-h"}, 0, true},
      {{"--addr", "tcp://127.0.0.1:0", "--help"}, 0, true},
      {{"--help", "--bogus"}, 0, true},
      {{"--bogus", "--help"}, 2, false},
      {{}, 2, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{ZYXAPP_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    testsupport::ChildProcess p(argv, {});
    ASSERT_TRUE(p.Started());
    EXPECT_EQ(p.Wait(), c.code) << testing::PrintToString(c.args);
    // Read after Wait, when the process has ended and will print no more.
    const std::string out = p.Stdout();
    const std::string err = p.Stderr();
    if (c.usage_on_stdout) {
      EXPECT_NE(out.find("usage: zyxapp --addr tcp://127.0.0.1:<port> [--log <file>]\n"), std::string::npos) << out;
    } else {
      // On an error the usage goes to standard error, and standard output has to stay empty.
      EXPECT_EQ(out, "") << testing::PrintToString(c.args);
      EXPECT_NE(err.find("usage: zyxapp"), std::string::npos) << err;
    }
  }
}

}  // namespace
}  // namespace zyx::chain::testutil::nodeapp
