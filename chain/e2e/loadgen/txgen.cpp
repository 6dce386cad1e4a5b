/*
 * Derives accounts from a seed and signs a ring of transfers between them on a pool of threads.
 * Each signature covers the account's current number and sequence, so these must match the chain's
 * before signing starts. The batch signer calls the single-transfer signer and advances the
 * sequence itself after each success; the single signer leaves the account unchanged.
 */
#include "chain/e2e/loadgen/txgen.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/chain-app/x/auth/types/stdtx.h"
#include "framework/chain-app/x/bank/types/types.h"
#include "libs/crypto/sha256/sha256.h"

namespace zyx::chain::e2e::loadgen {

namespace auth = ::zyx::sdk::auth::types;
namespace bank = ::zyx::sdk::bank::types;

std::vector<Account> MakeAccounts(int n, std::string_view seed) {
  std::vector<Account> out;
  out.reserve(static_cast<size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    const std::string text = std::string(seed) + "/" + std::to_string(i);
    const auto digest = ::zyx::crypto::sha256::Sum(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    Account a;
    std::copy(digest.begin(), digest.end(), a.key.bytes.begin());
    a.pub = a.key.PubKey();
    const auto addr = a.pub->Address();
    a.address = sdk::types::AccAddress(std::span<const uint8_t>(addr.data(), addr.size()));
    out.push_back(std::move(a));
  }
  return out;
}

errors::Result<std::vector<uint8_t>> SignedSend(const amino::Codec& cdc, const TransferSpec& spec, const Account& from,
                                                const sdk::types::AccAddress& to) {
  std::vector<auth::MsgPtr> msgs = {std::make_shared<bank::MsgSend>(bank::NewMsgSend(from.address, to, spec.amount))};
  const auth::StdFee fee = auth::NewStdFee(spec.gas, spec.fee);
  // The fee, messages and memo signed here must be the same ones put into the transaction below,
  // or the signature would not match it.
  const auto sign_bytes = auth::StdSignBytes(spec.chain_id, from.number, from.sequence, fee, msgs, spec.memo);
  auto sig = from.key.Sign(sign_bytes);
  if (sig.err) return sig.err;
  auth::StdSignature s;
  s.PubKey = from.pub;
  s.Signature = std::move(sig.value);
  const auth::StdTx tx = auth::NewStdTx(std::move(msgs), fee, std::vector<auth::StdSignature>{std::move(s)}, spec.memo);
  return auth::DefaultTxEncoder(cdc)(tx);
}

errors::Result<std::vector<std::vector<std::vector<uint8_t>>>> SignedTransfers(
    const amino::Codec& cdc, const TransferSpec& spec, std::vector<Account>& accounts, int per_account, int threads) {
  const size_t n = accounts.size();
  std::vector<std::vector<std::vector<uint8_t>>> out(n);
  std::atomic<size_t> next{0};
  std::mutex mu;
  errors::Error first;
  auto work = [&] {
    // The atomic counter hands each account to one thread, so its sequence and its output slot
    // need no lock.
    for (size_t a = next++; a < n; a = next++) {
      Account& acc = accounts[a];
      // With three accounts, account 2 pays (2 + 1) % 3 = 0; a single account pays itself. Other
      // threads change only sequences, so reading a neighbour's address is no race.
      const sdk::types::AccAddress& to = accounts[(a + 1) % n].address;
      out[a].reserve(static_cast<size_t>(std::max(per_account, 0)));
      for (int k = 0; k < per_account; ++k) {
        auto bz = SignedSend(cdc, spec, acc, to);
        if (bz.err) {
          std::lock_guard lock(mu);
          // The first error recorded is kept. Only this thread stops; the others carry on with the
          // remaining accounts, and sequences already advanced stay advanced.
          if (!first) first = bz.err;
          return;
        }
        out[a].push_back(std::move(bz.value));
        ++acc.sequence;
      }
    }
  };
  std::vector<std::thread> pool;
  const int count = std::clamp(threads, 1, 64);
  for (int t = 0; t < count; ++t) pool.emplace_back(work);
  // Joining comes before the unlocked read of the error and the return of the output.
  for (auto& t : pool) t.join();
  if (first) return first;
  return out;
}

}  // namespace zyx::chain::e2e::loadgen
