/*
 * Asks a node for its status, a block or a validator set and turns the answer into what the client
 * shows. Each query gets its node from the context and passes a failure back as an error result.
 * With TrustNode set, the node's answer is used as it came. Otherwise the answer's height is
 * compared with the one asked for, the context certifies a header at that height, and the block or
 * the whole validator set must match that header before anything is returned. Validator pages are
 * then cut locally from the checked list.
 */
#include <algorithm>
#include <string_view>
#include <utility>

#include "core/consensus/vestragraph/lite/proxy/verifier.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "framework/chain-app/client/rpc/rpc.h"
#include "framework/chain-app/codec/codec.h"
#include "libs/amino/json/json.h"
#include "libs/format/format.h"

namespace zyx::sdk::client::rpc {
namespace {

namespace cv = vestragraph::types;
using vestragraph::rpc::core::types::ResultValidators;

// The node's paging of a list of `total` elements (its per-page clamp, page 0
// read as 1, and its range error), applied to the checked set.
errors::Result<std::pair<size_t, size_t>> PageBounds(size_t total, int page, int limit) {
  // A limit below 1 becomes 30 and one above 100 becomes 100.
  int per_page = limit < 1 ? 30 : std::min(limit, kValidatorPageSize);
  if (page == 0) page = 1;
  // Rounds up: 250 elements at 100 a page give 249 / 100 + 1 = 3 pages. An empty list counts as
  // one page, so page 1 of it is an empty range and not an error.
  int64_t pages = total == 0 ? 1 : (static_cast<int64_t>(total) - 1) / per_page + 1;
  if (page < 0 || page > pages) {
    return {{}, format::Errorf("page should be within [0, %d] range, given %d", pages, page)};
  }
  size_t skip = static_cast<size_t>(page - 1) * static_cast<size_t>(per_page);
  // The last page may be short: page 3 of 250 at 100 a page skips 200 and ends at 250, not 300.
  size_t end = std::min(total, skip + static_cast<size_t>(per_page));
  return {{std::min(skip, total), end}, {}};
}

// The node's refusal of a page past the end of the list.
bool IsPageRangeError(const errors::Error& err) {
  // The match is on the message text, so it depends on the node's wording staying the same.
  return err && err.Text().find("page should be within") != std::string::npos;
}

// The rest of the set at `height` after its full first page, fetched in full
// pages until a short one (or the range error that follows a full last page).
errors::Result<std::vector<cv::ValidatorPtr>> FetchWholeSet(vestragraph::rpc::client::Client& node, int64_t height,
                                                            std::vector<cv::ValidatorPtr> all) {
  // Starts at 2 because the caller passes page 1 in through all.
  for (int page = 2;; ++page) {
    // Bounds the loop against a node that keeps sending full pages. A set whose page 1000 is still
    // full ends in this error too.
    if (page > kMaxValidatorPages) {
      return {{}, format::Errorf("validator set at height %d has more than %d pages", height, kMaxValidatorPages)};
    }
    auto res = node.Validators(height, page, kValidatorPageSize);
    if (res.err) {
      // A set of 200 fills pages 1 and 2, so only the refusal of page 3 shows that it is complete.
      // The caller still compares the hash of the gathered list with the header.
      if (IsPageRangeError(res.err)) break;
      return {{}, res.err};
    }
    // All pages must come from one height; a list mixed from two sets could not be checked against
    // a single header.
    if (res.value.BlockHeight != height) {
      return {{}, format::Errorf("validator set page %d is at height %d, not %d", page, res.value.BlockHeight, height)};
    }
    size_t got = res.value.Validators.size();
    for (auto& v : res.value.Validators) all.push_back(std::move(v));
    if (got < static_cast<size_t>(kValidatorPageSize)) break;
  }
  return {std::move(all), {}};
}

}  // namespace

ApplicationVersion ApplicationVersion::From(const version::Info& info) {
  // Filled by position, so the order must follow the field declarations of ApplicationVersion.
  // Those are all strings, and a swapped pair could compile unnoticed.
  return {info.name, info.server_name, info.client_name, info.version, info.git_commit, info.toolchain_version};
}

std::string ResultValidatorsOutput::String() const {
  std::string out = format::Sprintf("block height: %d\n", BlockHeight);
  for (const auto& v : Validators) {
    // Each block begins with a newline and ends with a newline and two tabs; with no validators
    // only the height line is returned.
    out += format::Sprintf(
        "\n  Address:          %s\n  Pubkey:           %s\n  ProposerPriority: %d\n  VotingPower:      %d\n\t\t",
        v.Address.String(), v.PubKey, v.ProposerPriority, v.VotingPower);
  }
  return out;
}

errors::Result<ValidatorOutput> bech32ValidatorOutput(const cv::Validator& validator) {
  // The key is a pointer and is dereferenced below, so a record without one must be turned away
  // first.
  if (!validator.PubKey) return {{}, errors::Error::New("validator without a public key")};
  auto key = types::Bech32ifyPubKey(types::kBech32PubKeyTypeConsPub, *validator.PubKey);
  if (key.err) return {{}, key.err};
  ValidatorOutput out;
  // The address is copied from the record's own bytes; it is not derived from the key here.
  out.Address = types::ConsAddress(std::span<const uint8_t>(validator.Address.data(), validator.Address.size()));
  out.PubKey = std::move(key.value);
  out.ProposerPriority = validator.ProposerPriority;
  out.VotingPower = validator.VotingPower;
  return {std::move(out), {}};
}

errors::Result<vestragraph::rpc::core::types::ResultStatus> getNodeStatus(const context::CLIContext& ctx) {
  auto node = ctx.GetNode();
  if (node.err) return {{}, node.err};
  return node.value->Status();
}

errors::Result<int64_t> GetChainHeight(const context::CLIContext& ctx) {
  auto status = getNodeStatus(ctx);
  // The -1 only accompanies an error, so callers must look at err before comparing heights.
  if (status.err) return {-1, status.err};
  return {status.value.SyncInfo.LatestBlockHeight, {}};
}

errors::Result<std::string> getBlock(const context::CLIContext& ctx, std::optional<int64_t> height) {
  auto node = ctx.GetNode();
  if (node.err) return {{}, node.err};
  auto res = node.value->Block(height);
  if (res.err) return {{}, res.err};

  if (!ctx.TrustNode) {
    const cv::Block* block = res.value.Block.get();
    // Block and header are both dereferenced below, and an answer from the node may lack either.
    if (block == nullptr || !block->Header) return {{}, errors::Error::New("expecting a non-nil Block")};
    // Certifying the block the node chose proves nothing about the height
    // that was asked for.
    if (auto err = context::CheckAnswerHeight(height.value_or(0), block->Header->Height)) return {{}, err};
    // Verify yields the certified header for this height. The block's header is compared with it
    // first, then the block's contents, so changed transactions under a genuine header are still
    // refused.
    auto certified = ctx.Verify(block->Header->Height);
    if (certified.err) return {{}, certified.err};
    if (auto err = vestragraph::lite::proxy::ValidateHeader(block->Header.get(), certified.value)) return {{}, err};
    if (auto err = vestragraph::lite::proxy::ValidateBlock(block, certified.value)) return {{}, err};
  }

  // The whole answer is marshalled, not just the block inside it.
  if (ctx.Indent) return amino::json::MarshalJSONIndent(codec::Cdc(), res.value, "", "  ");
  return amino::json::MarshalJSON(codec::Cdc(), res.value);
}

errors::Result<ResultValidatorsOutput> GetValidators(const context::CLIContext& ctx, std::optional<int64_t> height,
                                                     int page, int limit) {
  auto node = ctx.GetNode();
  if (node.err) return {{}, node.err};

  ResultValidators answer;
  if (ctx.TrustNode) {
    // Page and limit go to the node unchanged, so the node applies its own clamp and range check.
    auto res = node.value->Validators(height, page, limit);
    if (res.err) return {{}, res.err};
    answer = std::move(res.value);
  } else {
    // One page cannot be hashed against the header: the check needs the
    // whole set, so fetch it at the height the node names, check it, and cut
    // the requested page from what was checked.
    auto first = node.value->Validators(height, 1, kValidatorPageSize);
    if (first.err) return {{}, first.err};
    // For the latest set this fixes a concrete height. The later pages and the header are
    // requested at it, so they stay consistent if the chain advances meanwhile.
    int64_t at = first.value.BlockHeight;
    if (auto err = context::CheckAnswerHeight(height.value_or(0), at)) return {{}, err};
    std::vector<cv::ValidatorPtr> all = std::move(first.value.Validators);
    // A first page shorter than 100 is already the whole set, so a set of 30 costs one request.
    if (all.size() >= static_cast<size_t>(kValidatorPageSize)) {
      auto rest = FetchWholeSet(*node.value, at, std::move(all));
      if (rest.err) return {{}, rest.err};
      all = std::move(rest.value);
    }
    auto certified = ctx.Verify(at);
    if (certified.err) return {{}, certified.err};
    // Null entries are refused before the list is built into a set and before the hash is taken.
    for (const auto& v : all) {
      if (!v) return {{}, errors::Error::New("received invalid validatorset")};
    }
    // The checked constructor reports a list that cannot form a set, such as one with duplicates,
    // as an error result.
    auto set = cv::NewValidatorSetChecked(all);
    if (set.err) return {{}, errors::WrapPrefix("received invalid validatorset", set.err)};
    const auto& header = certified.value.Header;
    if (!header || set.value->Hash() != header->ValidatorsHash) {
      return {{}, errors::Error::New("received invalid validatorset")};
    }
    // The total is that of the checked list, so a page out of range is found only after the set
    // has passed the hash check.
    auto bounds = PageBounds(all.size(), page, limit);
    if (bounds.err) return {{}, bounds.err};
    answer.BlockHeight = at;
    answer.Validators.assign(all.begin() + static_cast<std::ptrdiff_t>(bounds.value.first),
                             all.begin() + static_cast<std::ptrdiff_t>(bounds.value.second));
  }

  ResultValidatorsOutput out;
  out.BlockHeight = answer.BlockHeight;
  out.Validators.reserve(answer.Validators.size());
  for (const auto& v : answer.Validators) {
    // On the trusted path this is the first look at the individual entries; a null one would
    // otherwise be dereferenced below.
    if (!v) return {{}, errors::Error::New("validator record missing from the node's answer")};
    auto conv = bech32ValidatorOutput(*v);
    if (conv.err) return {{}, conv.err};
    out.Validators.push_back(std::move(conv.value));
  }
  return {std::move(out), {}};
}

}  // namespace zyx::sdk::client::rpc
