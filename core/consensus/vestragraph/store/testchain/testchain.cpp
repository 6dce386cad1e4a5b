/*
 * Runs a kvstore application behind a real block executor to grow a chain height by height, and
 * derives two altered frames from the result. At each height the keys sign one event apiece, the
 * events become a frame, the state makes a block from it, and the signed block is applied to give
 * the state for the next height. The steps therefore cannot be reordered or run in parallel. Store
 * copies a finished chain into a block store, and KeyPV wraps a key without signing anything.
 */
#include "core/consensus/vestragraph/store/testchain/testchain.h"

#include <array>
#include <mutex>
#include <string>

#include "core/abci/client/local_client.h"
#include "core/abci/example/kvstore/kvstore.h"
#include "core/consensus/vestragraph/mock/mempool.h"
#include "core/consensus/vestragraph/proxy/app_conn.h"
#include "core/consensus/vestragraph/state/execution.h"
#include "core/consensus/vestragraph/state/store.h"
#include "core/consensus/vestragraph/types/event.h"
#include "core/consensus/vestragraph/types/root.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/state-db/cv-db/mem_db.h"

namespace zyx::vestragraph::store::testchain {

// The seed fills all 32 bytes, so the same number gives the same key in any test; seed 3 means
// thirty-two bytes of 0x03.
crypto::PrivKeyPtr Key(uint8_t seed) {
  std::array<uint8_t, 32> s{};
  s.fill(seed);
  return std::make_shared<crypto::ed25519::PrivKeyEd25519>(crypto::ed25519::NewKeyFromSeed(s));
}

namespace {

// Builds the event by hand where consensus would otherwise decide its place: the round doubles as
// the Lamport timestamp and the event counts as a witness. The timestamp is set before signing.
types::FrameEventPtr signedEvent(const crypto::PrivKey& key, int64_t round, time::Time at, std::string tx,
                                 int64_t index, std::string selfParent) {
  const auto pub = key.PubKey()->Bytes();
  auto ev = types::NewEvent(types::Txs{types::Tx(std::vector<uint8_t>(tx.begin(), tx.end()))}, {},
                            std::move(selfParent), "", std::vector<uint8_t>(pub.begin(), pub.end()), index);
  ev->TimeStamp = at;
  errors::Must(ev->Sign(key));
  auto fe = std::make_shared<types::FrameEvent>();
  fe->Core = ev;
  fe->Round = round;
  fe->LamportTimestamp = round;
  fe->Witness = true;
  return fe;
}

}  // namespace

Chain Make(const std::vector<uint8_t>& seeds, int n, int signers) {
  Chain c;
  c.genesis.ChainID = "test-chain";
  c.genesis.GenesisTime = time::FromCivil(2020, 1, 1);
  for (uint8_t s : seeds) {
    c.keys.push_back(Key(s));
    types::GenesisValidator v;
    v.PubKey = c.keys.back()->PubKey();
    v.Power = 10;
    v.Name = "v" + std::to_string(s);
    c.genesis.Validators.push_back(v);
  }
  // Keys are indexed directly when signing, so signers must not exceed the number of seeds. With
  // four seeds, -1 becomes 4 and 0 leaves the blocks unsigned.
  if (signers < 0) signers = static_cast<int>(seeds.size());

  auto app = abci::example::kvstore::NewApplication();
  auto client = abci::client::NewLocalClient(std::make_shared<std::mutex>(), app);
  errors::Must(client->Start());
  auto stateDB = state_db::cv_db::NewMemDB();
  state::BlockExecutor exec(
      stateDB, log::Logger(), proxy::NewAppConnConsensus(client), std::make_shared<mock::Mempool>());

  state::State st = errors::Must(state::MakeGenesisState(c.genesis));
  // As the handshake leaves it: the application's protocol version.
  st.Version.Consensus.App.value = app->Info(abci::types::RequestInfo{}).AppVersion;
  state::SaveState(*stateDB, st);
  c.states.push_back(st.Copy());
  // The hash of the latest event by key position, which links each validator's events into a line.
  // It is empty at height 1, where an event has no self-parent.
  std::vector<std::string> lastEvent(seeds.size());
  for (int h = 1; h <= n; ++h) {
    auto frame = std::make_shared<types::Frame>();
    frame->Round = h;
    frame->Validators = st.Validators->Validators;
    frame->ValidatorSets[0] = st.Validators->Validators;
    const time::Time at = c.genesis.GenesisTime.Add(time::kSecond * h);
    for (size_t i = 0; i < c.keys.size(); ++i) {
      // For h = 2 and i = 0 the transaction is "h2v0=x" and the event index is 1. The number after
      // v is the position of the key, not its seed.
      auto fe =
          signedEvent(*c.keys[i], h, at, "h" + std::to_string(h) + "v" + std::to_string(i) + "=x", h - 1, lastEvent[i]);
      lastEvent[i] = fe->Core->Hex();
      frame->Events.push_back(fe);
      frame->Roots[errors::Must(fe->Core->CreatorAddr())] = types::NewRoot();
    }
    // MakeBlock works on a copy, so the frame kept in the chain stays as it was built here.
    types::Frame made = frame->Copy();
    auto block = errors::Must(st.MakeBlock(h, made));
    for (int i = 0; i < signers; ++i) block->SetSignature(errors::Must(block->Sign(*c.keys[static_cast<size_t>(i)])));
    st = errors::Must(exec.ApplyBlock(st, types::BlockID{block->Hash()}, block));
    c.blocks.push_back(block);
    c.frames.push_back(frame);
    // A copy, because st is replaced at the next height; after n heights there are n + 1 states.
    c.states.push_back(st.Copy());
  }
  static_cast<void>(client->Stop());  // a local client's stop cannot fail in a way that matters here
  return c;
}

// Heights past the end of the chain throw from the vector's at(); upTo of 0 stores nothing.
void Store(const Chain& chain, BlockStore& store, int64_t upTo) {
  for (int64_t h = 1; h <= upTo; ++h) {
    store.SetFrame(chain.Frame(h));
    store.SetBlock(chain.Block(h));
  }
}

std::shared_ptr<types::Frame> ExtraEventFrame(const Chain& chain, int64_t h) {
  auto f = std::make_shared<types::Frame>(chain.Frame(h)->Copy());
  // The index 1000 + h lies far from the h - 1 that Make gives: at height 5 it is 1005 beside 4.
  f->Events.push_back(
      signedEvent(*chain.keys[0], h, chain.genesis.GenesisTime.Add(time::kSecond * h), "extra=1", 1000 + h, ""));
  return f;
}

std::shared_ptr<types::Frame> ForgedRootFrame(const Chain& chain, int64_t h) {
  auto f = std::make_shared<types::Frame>(chain.Frame(h)->Copy());
  auto& [participant, root] = *f->Roots.begin();
  static_cast<void>(participant);
  // An event that claims the participant's key but carries another's signature.
  auto fe = signedEvent(*chain.keys[0], h - 1, chain.genesis.GenesisTime, "forged=1", h - 2, "");
  auto forged = std::make_shared<types::Event>(*fe->Core);
  // The signature is genuine but made with the key of seed 250, so the chain's first seed must be
  // a different one for the event to count as forged.
  const auto other = Key(250)->Sign(forged->SignHash());
  forged->Signature = types::HexBytes(errors::Must(other));
  fe->Core = forged;
  // root refers into the copied frame's map, so this replaces the whole root there, and the forged
  // event is the only one inserted.
  root = types::NewRoot();
  root->Insert(fe);
  return f;
}

crypto::PrivKeyPtr KeyPV::GetPrivateKey() const { return key_; }
crypto::PubKeyPtr KeyPV::GetPubKey() const { return key_->PubKey(); }
errors::Error KeyPV::SignEvent(types::Event&) { return errors::Error::New("not here"); }
errors::Result<types::BlockSignature> KeyPV::SignBlock(const types::Block&) {
  return errors::Result<types::BlockSignature>(types::BlockSignature{}, errors::Error::New("not here"));
}
int64_t KeyPV::LastEventIndex() const { return -1; }
types::EventPtr KeyPV::LastSignedEvent() const { return nullptr; }

}  // namespace zyx::vestragraph::store::testchain
