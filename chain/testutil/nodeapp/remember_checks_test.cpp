// Remembered signature checks against checks made in full: two applications,
// one remembering the checks that passed and one building the sign bytes and
// verifying every time, take the same seeded stream of transactions (good
// ones, replays, wrong sequences, broken signatures, another key's, another
// chain's, two signers, more than the sender holds) through CheckTx, blocks
// of DeliverTx and the recheck after each Commit. The remembering one is
// told each block's transactions at BeginBlock and checks them ahead on its
// workers; some blocks hold only transactions it never checked, some
// duplicates, and some run otherwise than announced (a transaction left out,
// two swapped, one added). Every answer and every app hash must be the
// same. The loop runs for about 2 seconds of rounds; a failing seed is
// printed and ZYX_REMEMBER_CHECKS_SEED replays it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "chain/app/app.h"
#include "chain/crypto/keys.h"
#include "chain/testutil/nodeapp/nodeapp.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "framework/chain-app/x/bank/types/types.h"

namespace zyx::chain::testutil::nodeapp {
namespace {
namespace remembered {  // its own names beside the package's other tests in one unit

namespace abcit = ::zyx::abci::types;
namespace auth = ::zyx::sdk::auth::types;
namespace bank = ::zyx::sdk::bank::types;
using sdk::types::AccAddress;
using Bytes = std::vector<uint8_t>;

constexpr char kChainID[] = "8";
constexpr int kAccounts = 6;

struct Signer {
  chain::crypto::PrivKeySecp256k1 key;
  zyx::crypto::PubKeyPtr pub;
  AccAddress addr;
};

Signer MakeSigner(int n) {
  Bytes b(32, 0);
  b[0] = 0x33;
  b[31] = static_cast<uint8_t>(n + 1);
  chain::crypto::PrivKeySecp256k1 key(b);
  auto pub = key.PubKey();
  return Signer{key, pub, AccAddress(pub->Address().Bytes())};
}

class Stream {
 public:
  Stream(uint64_t seed, const std::vector<Signer>& signers, const amino::Codec& cdc)
      : rng_(seed), signers_(signers), cdc_(cdc), next_(signers.size(), 0) {}

  // One transaction of a random kind.
  Bytes Next() { return Next(Pick(10)); }
  // One of the given kind: 0 a replay, 1 two signers, 2 more than the
  // sender holds, 3 and 4 a sequence ahead and behind, 5 another chain's,
  // 6 another key's, 7 a broken signature, 8 and 9 a good send.
  Bytes Next(int kind) {
    if (kind == 0 && !sent_.empty()) return sent_[static_cast<size_t>(Pick(static_cast<int>(sent_.size())))];
    const int from = Pick(kAccounts);
    const int to = Pick(kAccounts);
    std::vector<int> who{from};
    if (kind == 1) who.push_back((from + 1 + Pick(kAccounts - 1)) % kAccounts);  // two signers
    std::vector<auth::MsgPtr> msgs;
    for (int w : who) {
      auto m = std::make_shared<bank::MsgSend>();
      m->FromAddress = signers_[static_cast<size_t>(w)].addr;
      m->ToAddress = signers_[static_cast<size_t>(to)].addr;
      const int64_t amount = kind == 2 ? 5'000'000 : 1 + Pick(500);  // more than an account holds
      m->Amount = sdk::types::NewCoins({sdk::types::NewInt64Coin("zyx", amount)});
      msgs.push_back(m);
    }
    const auth::StdFee fee = auth::NewStdFee(200000, {});
    const std::string memo = "m" + std::to_string(Pick(3));
    std::vector<auth::StdSignature> sigs;
    for (int w : who) {
      auto seq = next_[static_cast<size_t>(w)];
      if (kind == 3) seq += 1;             // ahead of the account
      if (kind == 4 && seq > 0) seq -= 1;  // behind it
      const std::string chain = kind == 5 ? "9" : kChainID;
      const int signer = kind == 6 ? (w + 1) % kAccounts : w;  // another key
      auto sig = signers_[static_cast<size_t>(signer)].key.Sign(
          auth::StdSignBytes(chain, static_cast<uint64_t>(w), seq, fee, msgs, memo));
      EXPECT_FALSE(sig.err);
      if (kind == 7) sig.value[5] ^= 0x10;  // broken
      sigs.push_back(auth::StdSignature{signers_[static_cast<size_t>(signer)].pub, sig.value});
    }
    if (kind >= 8 || kind == 1 || kind == 2) {
      for (int w : who) ++next_[static_cast<size_t>(w)];
    }
    auto tx = auth::NewStdTx(std::move(msgs), fee, std::move(sigs), memo);
    Bytes raw = errors::Must(auth::DefaultTxEncoder(cdc_)(tx));
    sent_.push_back(raw);
    return raw;
  }

  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }
  std::mt19937_64& Rng() { return rng_; }

 private:
  std::mt19937_64 rng_;
  const std::vector<Signer>& signers_;
  const amino::Codec& cdc_;
  std::vector<uint64_t> next_;  // the sequence each account's next good transaction signs
  std::vector<Bytes> sent_;
};

std::string CheckText(const abcit::ResponseCheckTx& r) { return r.String(); }
std::string DeliverText(const abcit::ResponseDeliverTx& r) { return r.String(); }

// The test's signers, each funded in the genesis written to `genesis`.
std::vector<Signer> FundedSigners(std::string& genesis) {
  std::vector<Signer> signers;
  genesis = R"({"accounts":[)";
  for (int i = 0; i < kAccounts; ++i) {
    signers.push_back(MakeSigner(i));
    genesis +=
        std::string(i ? "," : "") + R"({"address":")" + signers.back().addr.String() + R"(","coins":"1000000zyx"})";
  }
  genesis += "]}";
  return signers;
}

void InitChains(std::initializer_list<App*> apps, const std::string& genesis) {
  for (App* app : apps) {
    abcit::RequestInitChain init;
    init.ChainId = kChainID;
    init.AppStateBytes = Bytes(genesis.begin(), genesis.end());
    app->InitChain(init);
  }
}

TEST(RememberedChecks, AnswerAsChecksMadeInFull) {
  Startup();
  const auto cdc = chain::app::MakeCodec();
  cdc->Seal();
  std::string genesis;
  const std::vector<Signer> signers = FundedSigners(genesis);

  uint64_t seed = std::random_device{}();
  if (const char* given = std::getenv("ZYX_REMEMBER_CHECKS_SEED")) seed = std::strtoull(given, nullptr, 10);
  SCOPED_TRACE("seed " + std::to_string(seed) + " (ZYX_REMEMBER_CHECKS_SEED replays it)");
  Stream stream(seed, signers, *cdc);

  App remembering({}, true);
  App full({}, false);
  InitChains({&remembering, &full}, genesis);
  auto check = [&](const Bytes& tx) {
    abcit::RequestCheckTx req;
    req.Tx = tx;
    const auto a = remembering.CheckTx(req);
    const auto b = full.CheckTx(req);
    EXPECT_EQ(CheckText(a), CheckText(b));
    return a.Code == 0;
  };

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::vector<Bytes> pending;  // what a mempool would hold: checked and accepted
  int64_t height = 0;
  size_t delivered = 0, refused = 0;
  while (std::chrono::steady_clock::now() < deadline && !::testing::Test::HasFailure()) {
    for (int i = 0, n = 4 + stream.Pick(8); i < n; ++i) {
      Bytes tx = stream.Next();
      if (check(tx)) pending.push_back(std::move(tx));
    }
    // The block: most of what is pending, a few never checked here, in any
    // order, or (one block in four) only transactions never checked, in the
    // order they were made, with a duplicate now and then.
    std::vector<Bytes> block;
    std::vector<Bytes> left;
    if (stream.Pick(4) == 0) {
      left = std::move(pending);
      for (int i = 0, n = 1 + stream.Pick(12); i < n; ++i) block.push_back(stream.Next());
      if (stream.Pick(3) == 0) block.push_back(block[static_cast<size_t>(stream.Pick(static_cast<int>(block.size())))]);
    } else {
      for (auto& tx : pending) (stream.Pick(4) != 0 ? block : left).push_back(std::move(tx));
      for (int i = 0, n = stream.Pick(3); i < n; ++i) block.push_back(stream.Next());
      std::shuffle(block.begin(), block.end(), stream.Rng());
    }

    ++height;
    abcit::RequestBeginBlock bb;
    bb.Header.ChainID = kChainID;
    bb.Header.Height = height;
    bb.Hash = Bytes(32, static_cast<uint8_t>(height));
    full.BeginBlock(bb);
    // What the remembering one is told; one block in eight runs otherwise.
    bb.Transactions = block;
    if (!block.empty() && stream.Pick(8) == 0) {
      const auto at = static_cast<size_t>(stream.Pick(static_cast<int>(block.size())));
      switch (stream.Pick(3)) {
        case 0: bb.Transactions.erase(bb.Transactions.begin() + static_cast<std::ptrdiff_t>(at)); break;
        case 1: std::swap(bb.Transactions[at], bb.Transactions.back()); break;
        default: bb.Transactions.insert(bb.Transactions.begin() + static_cast<std::ptrdiff_t>(at), stream.Next());
      }
    }
    remembering.BeginBlock(bb);
    for (const auto& tx : block) {
      abcit::RequestDeliverTx req;
      req.Tx = tx;
      const auto a = remembering.DeliverTx(req);
      const auto b = full.DeliverTx(req);
      ASSERT_EQ(DeliverText(a), DeliverText(b)) << "height " << height;
      ++(a.Code == 0 ? delivered : refused);
    }
    remembering.EndBlock({});
    full.EndBlock({});
    ASSERT_EQ(remembering.Commit().Data, full.Commit().Data) << "app hash at height " << height;
    // The recheck: what is left runs again against the new state.
    pending.clear();
    for (auto& tx : left) {
      if (check(tx)) pending.push_back(std::move(tx));
    }
  }
  EXPECT_GT(delivered, 0u);
  EXPECT_GT(refused, 0u);
  EXPECT_GT(remembering.Counts().ahead, 0u);
}

// A block of good transactions never checked here, several from each
// account in sequence, some with two signers, announced at BeginBlock:
// every signature is verified ahead and none in line, and the block ends as
// it does when every check is made in full.
TEST(RememberedChecks, AnAnnouncedBlockIsVerifiedAheadOnly) {
  Startup();
  const auto cdc = chain::app::MakeCodec();
  cdc->Seal();
  std::string genesis;
  const std::vector<Signer> signers = FundedSigners(genesis);
  Stream stream(7, signers, *cdc);
  std::vector<Bytes> block;
  for (int i = 0; i < 60; ++i) block.push_back(stream.Next(i % 5 == 0 ? 1 : 8));
  const uint64_t signatures = 60 + 12;

  App ahead({}, true);
  App full({}, false);
  InitChains({&ahead, &full}, genesis);
  abcit::RequestBeginBlock bb;
  bb.Header.ChainID = kChainID;
  bb.Header.Height = 1;
  bb.Hash = Bytes(32, 1);
  full.BeginBlock(bb);
  bb.Transactions = block;
  ahead.BeginBlock(bb);
  for (const auto& tx : block) {
    abcit::RequestDeliverTx req;
    req.Tx = tx;
    const auto a = ahead.DeliverTx(req);
    ASSERT_EQ(a.Code, 0u) << a.Log;
    ASSERT_EQ(DeliverText(a), DeliverText(full.DeliverTx(req)));
  }
  ahead.EndBlock({});
  full.EndBlock({});
  EXPECT_EQ(ahead.Commit().Data, full.Commit().Data);
  EXPECT_EQ(ahead.Counts().ahead, signatures);
  EXPECT_EQ(ahead.Counts().in_line, 0u);
  EXPECT_EQ(full.Counts().in_line, signatures);
}

}  // namespace remembered
}  // namespace
}  // namespace zyx::chain::testutil::nodeapp
