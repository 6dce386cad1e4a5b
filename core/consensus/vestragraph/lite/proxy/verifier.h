// The client's light-client set-up and its certification entry points.
//
//   auto v = lite::proxy::NewVerifier(chain_id, home + "/" + chain_id + "/.lite_verifier", node, logger, 10);
//   if (v.err) ...                                 // "Error initializing DB: ..." when another process holds it
//   auto sh = lite::proxy::GetCertifiedCommit(h, *node, *v.value);
//   if (lite::IsErrCommitNotFound(sh.err)) ...      // nothing trusted to start from
//
// The trusted store is a memory store (the newest cacheSize heights) in
// front of a LevelDB store in <rootDir>/trust-base.db that keeps everything.
// An empty store is seeded from the node's full commit at height 1. That
// first contact can only be trust on first use: the seed is checked for its
// own consistency and the signatures of its own validator set, but nothing
// ties it to the real chain, so the user must reach an honest node the first
// time (or remove the store to start over against another).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/consensus/vestragraph/lite/client/provider.h"
#include "core/consensus/vestragraph/lite/verifier.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/types/block.h"
#include "libs/errors/errors.h"
#include "libs/log/logger.h"

namespace zyx::vestragraph::lite::proxy {

// A dynamic verifier over the stores under root_dir (made when missing) and
// the node `client`; the open store is held until the verifier is destroyed.
// `wait` bounds how long late block signatures are waited for.
errors::Result<std::shared_ptr<DynamicVerifier>> NewVerifier(const std::string& chain_id, const std::string& root_dir,
                                                             client::SignStatusClientPtr client, log::Logger logger,
                                                             int cache_size, SignatureWait wait = {});

// Waits for the node to reach h, fetches its commit at h and verifies the
// signed header. A missing trusted commit arrives with ErrCommitNotFound as
// the innermost cause (IsErrCommitNotFound).
errors::Result<types::SignedHeader> GetCertifiedCommit(int64_t h, rpc::client::RouteClient& client, Verifier& verifier);

// The header against a certified signed header: "expecting a non-nil
// Header", "unexpected empty SignedHeader", "header heights mismatched",
// "headers don't match".
errors::Error ValidateHeader(const types::Header* header, const types::SignedHeader& shdr);
// The block's header as above, then its transactions against the header's
// TxsHash: "expecting a non-nil Block", "data hash doesn't match header".
errors::Error ValidateBlock(const types::Block* block, const types::SignedHeader& shdr);

}  // namespace zyx::vestragraph::lite::proxy
