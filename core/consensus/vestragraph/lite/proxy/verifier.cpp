/*
 * Sets up a dynamic verifier over a memory store, a disk store and a node, and checks headers and
 * blocks against signed headers. NewVerifier opens the stores, then seeds them from height 1 if
 * the lookup of a trusted commit fails. GetCertifiedCommit takes such a verifier, fetches a commit
 * from the node and returns it once Verify accepts it. ValidateHeader and ValidateBlock contact no
 * node: they compare what the caller holds with a signed header.
 */
#include "core/consensus/vestragraph/lite/proxy/verifier.h"

#include <filesystem>
#include <system_error>

#include "core/consensus/vestragraph/lite/db_provider.h"
#include "core/consensus/vestragraph/lite/errors.h"
#include "libs/format/format.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/state-db/cv-db/mem_db.h"

namespace zyx::vestragraph::lite::proxy {

namespace cv_db = state_db::cv_db;

namespace {

// The on-disk trusted store, <root_dir>/trust-base.db. Opening fails while
// another process (a running rest-server) holds it; that is an error for the
// caller, not the end of the process.
errors::Result<cv_db::DBPtr> OpenTrustBase(const std::string& root_dir) {
  // The error_code overload reports a failure here instead of throwing, so it can go back as a
  // Result. A directory that already exists sets no error.
  std::error_code ec;
  std::filesystem::create_directories(root_dir, ec);
  if (ec) {
    auto err = errors::Error::New(ec.message());
    return errors::Wrap(err, format::Sprintf("Error initializing DB: %v", err));
  }
  auto db = cv_db::NewLvlDB("trust-base", root_dir);
  if (db.err) return errors::Wrap(db.err, format::Sprintf("Error initializing DB: %v", db.err));
  return cv_db::DBPtr(std::move(db.value));
}

std::string ClientText(const client::SignStatusClientPtr& c) {
  if (auto http = std::dynamic_pointer_cast<rpc::client::HTTP>(c)) return http->Remote();
  return c ? "node client" : "nil";
}

}  // namespace

errors::Result<std::shared_ptr<DynamicVerifier>> NewVerifier(const std::string& chain_id, const std::string& root_dir,
                                                             client::SignStatusClientPtr client, log::Logger logger,
                                                             int cache_size, SignatureWait wait) {
  logger = logger.With({"module", "lite/proxy"});
  // ClientText has to read the client here, because the pointer is moved into the source provider
  // further down.
  logger.Info("lite/proxy/NewVerifier()...", {"chainID", chain_id, "rootDir", root_dir, "client", ClientText(client)});

  auto mem = NewDBProvider("trusted.mem", cv_db::NewMemDB())->SetLimit(cache_size);
  auto disk_db = OpenTrustBase(root_dir);
  // A store that can't be opened ends the set-up before the node is asked for a seed.
  if (disk_db.err) return disk_db.err;
  auto disk = NewDBProvider("trusted.lvl", disk_db.value);
  auto trusted = NewMultiProvider({mem, disk});
  auto source = client::NewProvider(chain_id, std::move(client));
  auto verifier = std::make_shared<DynamicVerifier>(chain_id, trusted, source);
  verifier->SetSignatureWait(wait);
  verifier->SetLogger(logger);

  // The range from 1 to kMaxHeight takes in all positive heights, so one stored commit is enough
  // to skip the seeding.
  auto latest = trusted->LatestFullCommit(chain_id, 1, kMaxHeight);
  if (latest.err) {
    logger.Info("lite/proxy/NewVerifier found no trusted full commit, initializing from source from height 1...");
    auto fc = source->LatestFullCommit(chain_id, 1, 1);
    if (fc.err) return errors::WrapPrefix("fetching source full commit @ height 1", fc.err);
    // Trust on first use: nothing but the node vouches for the seed, so at
    // least it must hang together and carry its own validators' signatures.
    if (auto err = verifier->CheckSeed(fc.value)) {
      return errors::WrapPrefix("checking source full commit @ height 1", err);
    }
    logger.Info("Trusting the node's first full commit on first use", {"height", fc.value.Height()});
    // Saving comes after CheckSeed, so a refused seed leaves the store empty and the next set-up
    // asks the node again.
    if (auto err = trusted->SaveFullCommit(fc.value)) return errors::WrapPrefix("saving full commit to trusted", err);
  }
  return verifier;
}

errors::Result<types::SignedHeader> GetCertifiedCommit(int64_t h, rpc::client::RouteClient& client,
                                                       Verifier& verifier) {
  // Waiting is best effort: the commit call below tells whether h is there.
  (void)rpc::client::WaitForHeight(client, h);
  auto commit = client.Commit(h);
  if (commit.err) return commit.err;
  const auto& shdr = commit.value.SignedHeader;
  if (!shdr.Header) return format::Errorf("the node's commit at height %d carries no header", h);
  // The node picks what it answers, so a commit for another height is refused before it reaches
  // the verifier: asked for 3 and given 2, the call fails even if 2 is well signed.
  if (shdr.Header->Height != h) return format::Errorf("height mismatch: want %v got %v", h, shdr.Header->Height);
  if (auto err = verifier.Verify(shdr)) return err;
  return shdr;
}

errors::Error ValidateHeader(const types::Header* header, const types::SignedHeader& shdr) {
  if (header == nullptr) return errors::Error::New("expecting a non-nil Header");
  if (!shdr.Header) return errors::Error::New("unexpected empty SignedHeader");
  if (header->Height != shdr.Header->Height) return errors::Error::New("header heights mismatched");
  if (header->Hash() != shdr.Header->Hash()) return errors::Error::New("headers don't match");
  return {};
}

errors::Error ValidateBlock(const types::Block* block, const types::SignedHeader& shdr) {
  if (block == nullptr) return errors::Error::New("expecting a non-nil Block");
  // This also covers a block without a header, since ValidateHeader takes the null pointer and
  // returns its error. Past this point shdr.Header is known to be set.
  if (auto err = ValidateHeader(block->Header.get(), shdr)) return err;
  if (types::HexBytes(block->Body.Hash()) != shdr.Header->TxsHash) {
    return errors::Error::New("data hash doesn't match header");
  }
  return {};
}

}  // namespace zyx::vestragraph::lite::proxy
