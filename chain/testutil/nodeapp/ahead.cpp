// A block's signature checks made ahead: BeginBlock names the block's
// transactions; the workers decode them, the accounts' state at the block's
// start gives each signer's expected account number, sequence and key, and
// the workers verify while the block runs. DeliverTx takes a transaction's
// checks once they are done (or makes them itself when no worker has taken
// them yet); a passed check enters the remembered ones, so
// the delivery finds it there exactly when its own check would pass under
// the same inputs. Nothing here writes to the block's state.
#include <exception>
#include <string>
#include <unordered_map>

#include "chain/testutil/nodeapp/state.h"
#include "chain/x/evm/types/tx_decoder.h"
#include "framework/chain-app/x/auth/types/stdtx.h"

namespace zyx::chain::testutil::nodeapp {

namespace auth = ::zyx::sdk::auth::types;
namespace evmtypes = ::zyx::chain::evm::types;

namespace {

// What a signer is expected to have when its next transaction of the block
// runs.
struct Expected {
  bool exists = false;
  uint64_t number = 0;
  uint64_t sequence = 0;
  ::zyx::crypto::PubKeyPtr pub;
};

// The checks of one standard transaction under the expected accounts,
// which it then moves on (its signers' sequences up by one, a key taken
// from the signature set) as though it passed. A signer whose key cannot
// be known is left to the delivery.
void Expect(const App::State& s, const Context& ctx, const auth::StdTx& tx,
            std::unordered_map<std::string, Expected>& accounts, std::vector<AheadTx::Check>& checks) {
  if (!tx.Signatures) return;
  const auto signers = tx.GetSigners();
  const auto& sigs = *tx.Signatures;
  if (sigs.size() != signers.size()) return;
  for (size_t i = 0; i < signers.size(); ++i) {
    const auto& addr = signers[i].Bytes();
    auto [it, fresh] = accounts.try_emplace(std::string(addr.begin(), addr.end()));
    Expected& e = it->second;
    if (fresh) {
      if (auto acc = s.ak.GetAccount(ctx, signers[i])) {
        e.exists = true;
        e.number = acc->GetAccountNumber();
        e.sequence = acc->GetSequence();
        e.pub = acc->GetPubKey();
      }
    }
    if (!e.exists) continue;
    if (!e.pub) {
      const auto& pub = sigs[i].PubKey;
      if (!pub || pub->Address().Bytes() != addr) continue;
      e.pub = pub;
    }
    checks.push_back(AheadTx::Check{i, e.pub, e.number, e.sequence, false, {}});
    ++e.sequence;
  }
}

}  // namespace

void App::State::CheckAhead(std::vector<Bytes> txs) {
  DropAhead();
  if (!remember_checks || txs.empty()) return;
  ahead.resize(txs.size());
  for (size_t i = 0; i < txs.size(); ++i) ahead[i].raw = std::move(txs[i]);
  ahead_chain_id = chain_id;

  // Decoding, on the workers.
  const auto decoder = evmtypes::TxDecoder(*cdc);
  workers.Run(ahead.size(), [this, &decoder](size_t i) {
    AheadTx& a = ahead[i];
    try {
      auto decoded = decoder(a.raw);
      if (decoded.err) return;
      if (dynamic_cast<const auth::StdTx*>(decoded.value.get()) != nullptr) {
        a.digest = ::zyx::crypto::sha256::Sum(a.raw);
      }
      a.decoded = std::move(decoded.value);
    } catch (...) {
      a.decoded = nullptr;  // the delivery decodes it again and meets the same failure
    }
  });
  workers.WaitAll();

  // The expected accounts, in block order, read through a layer of their
  // own so that the block's store is left as it was.
  const st::MultiStorePtr block = DeliverStore();
  const auto view = block->CacheMultiStore();
  const Context ctx = Ctx(view, Mode::kDeliver);
  std::unordered_map<std::string, Expected> accounts;
  for (auto& a : ahead) {
    const auto* tx = dynamic_cast<const auth::StdTx*>(a.decoded.get());
    if (tx == nullptr) continue;
    try {
      Expect(*this, ctx, *tx, accounts, a.checks);
    } catch (...) {
      a.checks.clear();  // a key that has no address, say: the delivery finds out
    }
  }

  // The verifications, on the workers while the block runs.
  workers.Run(ahead.size(), [this](size_t i) {
    AheadTx& a = ahead[i];
    if (a.checks.empty()) return;
    const auto& tx = static_cast<const auth::StdTx&>(*a.decoded);
    for (auto& c : a.checks) {
      try {
        const auto sign_bytes = auth::StdSignBytes(ahead_chain_id, c.number, c.sequence, tx.Fee, tx.Msgs, tx.Memo);
        c.passed = c.pub->VerifyBytes(sign_bytes, (*tx.Signatures)[c.signer].Signature);
        if (c.passed) c.key = VerifiedKey(a.digest, c.signer, c.pub->Bytes(), ahead_chain_id, c.number, c.sequence);
      } catch (...) {
        c.passed = false;
      }
    }
  });
}

std::shared_ptr<sdk::types::Tx> App::State::TakeAhead(std::span<const uint8_t> tx) {
  if (ahead_next >= ahead.size()) return nullptr;
  AheadTx& a = ahead[ahead_next];
  if (!std::equal(a.raw.begin(), a.raw.end(), tx.begin(), tx.end())) {
    DropAhead();  // the block runs otherwise than announced
    return nullptr;
  }
  workers.RunOrWait(ahead_next);
  ++ahead_next;
  counts.ahead += a.checks.size();
  for (auto& c : a.checks) {
    if (c.passed) RememberVerified(std::move(c.key));
  }
  return std::move(a.decoded);
}

void App::State::DropAhead() {
  workers.Cancel();
  ahead.clear();
  ahead_next = 0;
}

}  // namespace zyx::chain::testutil::nodeapp
