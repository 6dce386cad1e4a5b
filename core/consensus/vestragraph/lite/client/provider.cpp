/*
 * Answers light client lookups by querying a node and checking what comes back. LatestFullCommit
 * chooses a height from the node's status, fetches the commit there, and FillFullCommit adds the
 * validator sets of that height and the next. The three public lookups refuse a foreign chain id
 * before sending a request. The provider keeps no results between calls, so each lookup asks its
 * client again.
 */
#include "core/consensus/vestragraph/lite/client/provider.h"

#include "core/consensus/vestragraph/lite/errors.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::lite::client {

Provider::Provider(std::string chain_id, SignStatusClientPtr client)
    : chain_id_(std::move(chain_id)), client_(std::move(client)) {}

std::shared_ptr<Provider> NewProvider(std::string chain_id, SignStatusClientPtr client) {
  return std::make_shared<Provider>(std::move(chain_id), std::move(client));
}

void Provider::SetLogger(log::Logger logger) { logger_ = logger.With({"module", "lite/client"}); }

errors::Result<FullCommit> Provider::LatestFullCommit(const std::string& chain_id, int64_t min_height,
                                                      int64_t max_height) {
  if (chain_id != chain_id_) return format::Errorf("expected chainID %s, got %s", chain_id_, chain_id);
  // A max_height of 0 means no upper bound, so min 3 with max 0 passes while min 3 with max 2 is
  // refused.
  if (max_height != 0 && max_height < min_height) {
    return format::Errorf(
        "need maxHeight == 0 or minHeight <= maxHeight, got min %v and max %v", min_height, max_height);
  }
  auto commit = FetchLatestCommit(min_height, max_height);
  if (commit.err) return commit.err;
  // FillFullCommit dereferences the header, so a null one has to be caught before the call.
  if (!commit.value.SignedHeader.Header) return errors::Error::New("the node's commit carries no header");
  return FillFullCommit(commit.value.SignedHeader);
}

errors::Result<rpc::client::ResultCommit> Provider::FetchLatestCommit(int64_t min_height, int64_t max_height) {
  auto status = client_->Status();
  if (status.err) return status.err;
  const int64_t latest = status.value.SyncInfo.LatestBlockHeight;
  if (latest < min_height) return format::Errorf("provider is at %v but require minHeight=%v", latest, min_height);
  // The newest height's commit may still change: ask for the one below it.
  int64_t target = max_height;
  // With the latest height at 5, a max of 0, 5 or 9 becomes 4, while a max of 2 stays 2.
  if (max_height == 0 || max_height > latest - 1) target = latest - 1;
  return client_->Commit(target);
}

errors::Result<types::ValidatorSetPtr> Provider::ValidatorSet(const std::string& chain_id, int64_t height) {
  if (chain_id != chain_id_) return format::Errorf("expected chainID %s, got %s", chain_id_, chain_id);
  if (height < 1) return format::Errorf("expected height >= 1, got height %v", height);
  // The two zeros are sent as the page and per_page parameters.
  auto res = client_->Validators(height, 0, 0);
  if (res.err) return ErrUnknownValidators(chain_id, height);
  // The node's list is checked while the set is built; a validator listed twice, for example,
  // gives an error instead of a set.
  auto set = types::NewValidatorSetChecked(res.value.Validators);
  if (set.err) {
    return errors::WrapPrefix(format::Sprintf("the node's validators at height %d do not form a set", height), set.err);
  }
  return set.value;
}

errors::Result<FullCommit> Provider::FillFullCommit(const types::SignedHeader& shdr) {
  const std::string& chain_id = shdr.Header->ChainID;
  const int64_t h = shdr.Header->Height;
  auto vals = ValidatorSet(chain_id, h);
  if (vals.err) return vals.err;
  // The set of h + 1 is needed too: for a commit at height 4 the node is asked for the sets of 4
  // and 5.
  auto next = ValidatorSet(chain_id, h + 1);
  if (next.err) return next.err;
  return NewFullCommit(shdr, std::move(vals.value), std::move(next.value));
}

errors::Result<types::BlockPtr> Provider::SignedBlock(const std::string& chain_id, int64_t height) {
  if (chain_id != chain_id_) return format::Errorf("expected chainID %s, got %s", chain_id_, chain_id);
  auto res = client_->Block(height);
  if (res.err) return res.err;
  // A reply can succeed and still carry a null block, so this is checked apart from the request
  // error.
  if (!res.value.Block) return format::Errorf("the node has no block at height %d", height);
  return res.value.Block;
}

}  // namespace zyx::vestragraph::lite::client
