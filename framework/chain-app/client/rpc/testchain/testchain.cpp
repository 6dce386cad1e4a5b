/*
 * Builds a deterministic chain in memory and serves it through a fake node's route handlers. The
 * constructor makes the keys and fixes one validator set and its hash; blocks, commits and
 * validator pages are then computed afresh for each request from the height and those fields.
 * Handlers read the lie switches at request time, so a test can flip them after installing the
 * chain. Honest data is built first and altered afterwards, which is why a lie shows up as a
 * mismatch with an unchanged hash.
 */
#include "framework/chain-app/client/rpc/testchain/testchain.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/rpc/core/types/responses.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "core/consensus/vestragraph/version/version.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/format/format.h"
#include "libs/time/time.h"

namespace zyx::sdk::client::rpc::testchain {
namespace {

namespace cv = vestragraph::types;
namespace ctypes = vestragraph::rpc::core::types;

// Accepts a height or page written as a JSON integer or as a decimal string, so 5 and "5" both
// give 5. Absent, null and other kinds give nullopt, leaving the default to the caller.
std::optional<int64_t> IntParam(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_string()) {
    try {
      return std::stoll(it->get<std::string>());
    } catch (...) {
      // stoll throws on text without a leading number and on values out of range; both count as
      // absent.
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

PageParams ParsePageParams(const std::string& params) {
  PageParams out;
  // The false argument turns parse exceptions off: malformed text comes back as a discarded value,
  // which yields the default parameters.
  auto j = nlohmann::json::parse(params.empty() ? "{}" : params, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return out;
  out.height = IntParam(j, "height");
  // Zero marks an absent page or size; ValidatorsReply turns it into page 1 and 30 entries.
  out.page = static_cast<int>(IntParam(j, "page").value_or(0));
  out.per_page = static_cast<int>(IntParam(j, "per_page").value_or(0));
  return out;
}

FakeChain::FakeChain(int validators, int64_t height) : height_(height) {
  ::zyx::crypto::encoding::amino::RegisterCodec();
  cdc_ = std::make_shared<amino::Codec>();
  ctypes::RegisterAmino(*cdc_);
  std::vector<cv::ValidatorPtr> vals;
  for (int i = 0; i < validators; ++i) {
    auto key = crypto::ed25519::GenPrivKey();
    vals.push_back(std::make_shared<cv::Validator>(key.PubKey(), 10 + i));
  }
  auto set = cv::NewValidatorSet(vals);
  // Taken from the set and not from vals, because the set decides the order in which the node
  // lists them.
  validators_ = set->Validators;
  valset_hash_ = set->Hash();
}

std::vector<cv::ValidatorPtr> FakeChain::Validators() const {
  std::vector<cv::ValidatorPtr> out;
  // Deep copies, so that a caller, such as ValidatorsReply when it tampers, can change powers
  // without touching the chain's own set.
  for (const auto& v : validators_) out.push_back(v->Copy());
  return out;
}

cv::BlockPtr FakeChain::BlockAt(int64_t height) const {
  std::string tx = format::Sprintf("tx-at-%d", height);
  cv::Txs txs{cv::Tx(std::vector<uint8_t>(tx.begin(), tx.end()))};
  // Every input is fixed or follows from the height (height 3 gets time 1600000003), so BlockJSON
  // and CommitJSON, which each build their own block, agree on the header hash. One set hash fills
  // both validator fields since the set is the same at every height.
  auto block = cv::NewBlock(
      vestragraph::version::Consensus{}, kChainID, height, 0, cv::BlockID{}, time::FromUnix(1600000000 + height, 0),
      valset_hash_, valset_hash_, {}, {}, {}, {}, std::move(txs), {});
  // Swapped in after the header was made from the original transactions, so the header still
  // describes those.
  if (tamper_txs_) {
    std::string other = "not-" + tx;
    block->Body = cv::Txs{cv::Tx(std::vector<uint8_t>(other.begin(), other.end()))};
  }
  return block;
}

std::string FakeChain::StatusJSON() const {
  ctypes::ResultStatus st;
  st.NodeInfo.Network = kChainID;
  st.NodeInfo.Moniker = "fake-node";
  st.NodeInfo.Version = "0.1.0";
  st.NodeInfo.ListenAddr = "tcp://127.0.0.1:26656";
  st.SyncInfo.LatestBlockHeight = height_;
  st.SyncInfo.CatchingUp = catching_up_;
  return amino::json::MustMarshalJSON(*cdc_, st);
}

std::string FakeChain::BlockJSON(int64_t height) const {
  ctypes::ResultBlock res;
  res.Block = BlockAt(height);
  res.BlockHash = res.Block->Header->Hash();
  return amino::json::MustMarshalJSON(*cdc_, res);
}

std::string FakeChain::CommitJSON(int64_t height) const {
  auto block = BlockAt(height);
  ctypes::ResultCommit res;
  res.SignedHeader.Header = block->Header;
  // Only height and block hash are filled in, no votes; tests pair this with AcceptingVerifier,
  // which asks for none.
  res.SignedHeader.Commit = std::make_shared<cv::Commit>();
  res.SignedHeader.Commit->Height = height;
  res.SignedHeader.Commit->BlockHash = block->Header->Hash();
  res.CanonicalCommit = true;
  return amino::json::MustMarshalJSON(*cdc_, res);
}

testnode::Reply FakeChain::ValidatorsReply(int64_t height, int page, int per_page) const {
  std::vector<cv::ValidatorPtr> vals = Validators();
  if (tamper_vals_ && !vals.empty()) vals[0]->VotingPower += 1000;
  if (duplicate_vals_ && !vals.empty()) vals.push_back(vals[0]->Copy());
  if (per_page < 1) per_page = 30;
  per_page = std::min(per_page, 100);
  if (page == 0) page = 1;
  // Rounds up without overshooting: at 30 per page, 30 validators give 29 / 30 + 1 = 1 page and 31
  // give 30 / 30 + 1 = 2. An empty list still has one page.
  int64_t pages = vals.empty() ? 1 : (static_cast<int64_t>(vals.size()) - 1) / per_page + 1;
  if (page < 0 || page > pages) {
    return testnode::Reply::Error(
        -32603, "Internal error", format::Sprintf("page should be within [0, %d] range, given %d", pages, page));
  }
  // With 31 validators, page 2 of 30 skips 30 and ends at min(31, 60) = 31, so it holds one entry.
  // The range check above keeps skip within the list.
  size_t skip = static_cast<size_t>(page - 1) * per_page;
  size_t end = std::min(vals.size(), skip + per_page);
  ctypes::ResultValidators res;
  res.BlockHeight = height;
  res.Validators.assign(
      vals.begin() + static_cast<std::ptrdiff_t>(skip), vals.begin() + static_cast<std::ptrdiff_t>(end));
  return testnode::Reply::Result(amino::json::MustMarshalJSON(*cdc_, res));
}

// The handlers keep a plain pointer to this chain, so it must outlive their use by the node.
void FakeChain::Install(testnode::FakeNode& node) {
  node.AnswerWith("status", [this](const std::string&) { return testnode::Reply::Result(StatusJSON()); });
  auto height_of = [this](const std::string& params) -> std::optional<int64_t> {
    auto p = ParsePageParams(params);
    int64_t h = p.height.value_or(height_);
    // With latest height 10, an absent height and 0 both mean 10, while 11 and -1 are refused. The
    // range check comes before the answer-latest lie, so a bad height still fails when that switch
    // is on; a request for 3 then gets 10.
    if (h == 0) h = height_;
    if (h < 1 || h > height_) return std::nullopt;
    if (answer_latest_) return height_;
    return h;
  };
  node.AnswerWith("block", [this, height_of](const std::string& params) {
    auto h = height_of(params);
    if (!h)
      return testnode::Reply::Error(
          -32603, "Internal error", "height must be less than or equal to the current blockchain height");
    return testnode::Reply::Result(BlockJSON(*h));
  });
  node.AnswerWith("commit", [this, height_of](const std::string& params) {
    auto h = height_of(params);
    if (!h)
      return testnode::Reply::Error(
          -32603, "Internal error", "height must be less than or equal to the current blockchain height");
    return testnode::Reply::Result(CommitJSON(*h));
  });
  node.AnswerWith("validators", [this, height_of](const std::string& params) {
    auto h = height_of(params);
    if (!h)
      return testnode::Reply::Error(
          -32603, "Internal error", "height must be less than or equal to the current blockchain height");
    auto p = ParsePageParams(params);
    return ValidatorsReply(*h, p.page, p.per_page);
  });
}

errors::Error AcceptingVerifier::Verify(const vestragraph::types::SignedHeader& shdr) {
  // Counted before the header check, so Calls includes refused headers too.
  calls_.fetch_add(1);
  if (!shdr.Header) return errors::Error::New("no header to certify");
  return {};
}

}  // namespace zyx::sdk::client::rpc::testchain
