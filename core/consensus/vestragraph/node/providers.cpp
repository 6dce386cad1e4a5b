// What a node is built from by default: its databases, genesis document,
// metrics and keys, and the state loaded from the database or the genesis
// document.
#include "core/consensus/vestragraph/node/node.h"

#include "core/consensus/vestragraph/consensus/store/level_db.h"
#include "core/consensus/vestragraph/privval/file_pv.h"
#include "core/consensus/vestragraph/state/store.h"
#include "core/consensus/vestragraph/types/codec.h"
#include "core/consensus/vestragraph/version/version.h"
#include "libs/amino/json/json.h"
#include "libs/format/format.h"
#include "libs/os/os.h"
#include "libs/state-db/cv-db/registry.h"

namespace zyx::vestragraph::node {

namespace {

// Only a missing or empty record is returned as an error. LoadStateFromDBOrGenesisDocProvider
// answers any returned error by fetching the document anew and storing it, so a failed read or an
// undecodable record must throw instead; otherwise it would be taken for a first start and the
// stored document overwritten.
errors::Result<types::GenesisDoc> loadGenesisDoc(cv_db::DB& db) {
  auto got = db.Get(cv_db::ByteView(std::string_view(kGenesisDocKey)));
  if (got.err) throw errors::Panic(got.err);
  if (got.value.IsAbsent() || got.value.empty()) return errors::Error::New("genesis doc not found");
  const std::string text(got.value.str());
  auto doc = types::GenesisDocFromJSON(text);
  if (doc.err) {
    throw errors::Panic(format::Sprintf(
        "Failed to load genesis doc due to unmarshaling error: %v (bytes: %X)", doc.err, got.value.vec()));
  }
  return doc.value;
}

// The write's error is the caller's: a genesis document that never reached
// the disk must not look stored.
errors::Error saveGenesisDoc(cv_db::DB& db, const types::GenesisDoc& doc) {
  auto text = amino::json::MarshalJSON(types::Cdc(), doc);
  if (text.err)
    throw errors::Panic(format::Sprintf("Failed to save genesis doc due to marshaling error: %v", text.err));
  return db.SetSync(cv_db::ByteView(std::string_view(kGenesisDocKey)), cv_db::ByteView(std::string_view(text.value)));
}

}  // namespace

// Cuts s at each sep, trims the characters of cutset from both ends of each piece and drops pieces
// with nothing left. With "," and " ", the input " a, ,b," gives "a" and "b". Trimming covers only
// cutset, so a tab stays when cutset is a single space.
std::vector<std::string> splitAndTrimEmpty(const std::string& s, const std::string& sep, const std::string& cutset) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  size_t start = 0;
  while (true) {
    // An empty separator would be found at start again and again without advancing, and the loop
    // would never end; the whole string is treated as one piece instead.
    const size_t at = sep.empty() ? std::string::npos : s.find(sep, start);
    std::string piece = s.substr(start, at == std::string::npos ? std::string::npos : at - start);
    const size_t b = piece.find_first_not_of(cutset);
    if (b != std::string::npos) {
      const size_t e = piece.find_last_not_of(cutset);
      out.push_back(piece.substr(b, e - b + 1));
    }
    if (at == std::string::npos) break;
    // After a trailing separator start equals the length of s, which substr still accepts; the
    // empty piece it yields is dropped.
    start = at + sep.size();
  }
  return out;
}

std::string SoftwareVersion() { return version::CVCoreSemVer(); }

errors::Result<cv_db::DBPtr> DefaultDBProvider(const DBContext& ctx) {
  // The consensus writes the block store's database at every insertion.
  if (ctx.ID == "blockstore" && ctx.Config.DBBackend == cv_db::kLvlDBBackend) {
    // Needs both the ID and the backend to match; a block store on another backend opens through
    // NewDB like the other databases.
    return consensus::store::OpenConsensusLevelDB(ctx.ID, ctx.Config.DBDir());
  }
  return cv_db::NewDB(ctx.ID, ctx.Config.DBBackend, ctx.Config.DBDir());
}

GenesisDocProvider DefaultGenesisDocProviderFunc(const config::Config& cfg) {
  // The path is copied out so that the provider keeps no reference to cfg. The file itself is read
  // when the provider is called, not here.
  const std::string path = cfg.GenesisFile();
  return [path]() { return types::GenesisDocFromFile(path); };
}

MetricsProvider DefaultMetricsProvider(const config::InstrumentationConfig& cfg) {
  return [cfg](const std::string& chainID) {
    // Starts with no-op metrics, so callers get usable p2p, mempool and state metrics even with
    // Prometheus off; the first member stays null either way.
    NodeMetrics m{nullptr, p2p::NopMetrics(), mempool::NopMetrics(), state::NopMetrics()};
    if (cfg.Prometheus) {
      const std::vector<std::string> labels{"chain_id", chainID};
      m.p2p = p2p::PrometheusMetrics(cfg.Namespace, labels);
      m.mempool = mempool::PrometheusMetrics(cfg.Namespace, labels);
      m.state = state::PrometheusMetrics(cfg.Namespace, labels);
    }
    return m;
  };
}

Option WithClock(std::function<time::Time()> now, std::function<void(std::chrono::nanoseconds)> sleep) {
  // Replaces the real clock and sleep set by the Node constructor, which OnStart uses to wait for
  // the genesis time. The functions are copied into the node, so one option can be applied more
  // than once.
  return [now = std::move(now), sleep = std::move(sleep)](Node& n) {
    n.now_ = now;
    n.sleep_ = sleep;
  };
}

errors::Result<StateAndGenesis> LoadStateFromDBOrGenesisDocProvider(const cv_db::DBPtr& stateDB,
                                                                    const GenesisDocProvider& provider) {
  // A stored document takes precedence: once one is in the database the provider is not asked, and
  // later changes to its source have no effect here.
  auto doc = loadGenesisDoc(*stateDB);
  if (doc.err) {
    doc = provider();
    if (doc.err) return doc.err;
    // Stored before the state is loaded, and a failed write ends the start, so no state is built
    // on a document that the next start would not find.
    if (auto err = saveGenesisDoc(*stateDB, doc.value)) return err;
  }
  auto st = state::LoadStateFromDBOrGenesisDoc(*stateDB, doc.value);
  if (st.err) return st.err;
  return StateAndGenesis{std::move(st.value), std::move(doc.value)};
}

errors::Result<NodePtr> DefaultNewNode(const config::Config& config, log::Logger logger) {
  auto nodeKey = p2p::LoadOrGenNodeKey(config.NodeKeyFile());
  if (nodeKey.err) return nodeKey.err;
  const std::string oldFile = config.OldPrivValidatorFile();
  const std::string keyFile = config.PrivValidatorKeyFile();
  const std::string stateFile = config.PrivValidatorStateFile();
  // The upgrade has to precede LoadOrGenFilePV, which generates a key when it finds none: run the
  // other way round, the node could start with a fresh key instead of its old one.
  if (os::FileExists(oldFile)) {
    auto old = privval::LoadOldFilePV(oldFile);
    if (old.err)
      return errors::Error::New(format::Sprintf("error reading OldPrivValidator from %v: %v", oldFile, old.err));
    logger.Info("Upgrading PrivValidator file", {"old", oldFile, "newKey", keyFile, "newState", stateFile});
    static_cast<void>(old.value.Upgrade(keyFile, stateFile));  // loaded again just below, locked
  }
  auto pv = privval::LoadOrGenFilePV(keyFile, stateFile);
  return NewNode(config, pv, nodeKey.value, logger, DefaultDBProvider, DefaultGenesisDocProviderFunc(config),
                 proxy::DefaultClientCreator(config.ProxyApp, config.ABCI, config.DBDir()),
                 DefaultMetricsProvider(*config.Instrumentation));
}

}  // namespace zyx::vestragraph::node
