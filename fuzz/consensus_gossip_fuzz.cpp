// Consensus gossip messages as peers send them, into a live consensus core
// over an in-memory store: four validators (the test keys 1 to 4), the core
// an observer (no private validator, so it makes no events of its own).
//
// The input is up to eight frames, each a two-byte big-endian length and a
// message's bytes. Each frame goes the reactor's way: decodeMsg, then
// ValidateBasic; a sync answer is handed to the core, a knowns message asks
// for the difference and a sync request for the events, as the reactor does
// with what a peer says it has or needs. After every frame the store must
// hold only what honest validators could have made:
//   - every stored event verifies and its creator key is the participant's,
//     a validator of the genesis set;
//   - each creator's events run 0..last without gaps, each index the one it
//     is stored under, each self parent the event just below;
//   - a sync request is answered only with stored events.
// Each input starts a fresh core, so a run costs what its events cost
// (signature checks, the ordering, the blocks the core decides and commits
// through a fake executor) and stays in milliseconds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/consensus/core.h"
#include "core/consensus/vestragraph/consensus/testnode/core_test_util.h"
#include "core/consensus/vestragraph/consensus/messages.h"
#include "core/consensus/vestragraph/consensus/store/inmem_store.h"
#include "core/consensus/vestragraph/state/state.h"
#include "core/consensus/vestragraph/types/genesis.h"
#include "core/consensus/vestragraph/types/test_util.h"
#include "fuzz/check.h"
#include "libs/log/logger.h"

namespace {

namespace consensus = zyx::vestragraph::consensus;
namespace types = zyx::vestragraph::types;
namespace store = zyx::vestragraph::consensus::store;

const std::vector<uint8_t> kSeeds{1, 2, 3, 4};
constexpr int kMaxFrames = 8;

const std::set<std::string>& ValidatorAddrs() {
  static const auto* const addrs = [] {
    auto* s = new std::set<std::string>();
    for (uint8_t seed : kSeeds)
      s->insert(types::HexBytes(types::testing::KeyFromSeed(seed)->PubKey()->Address()).String());
    return s;
  }();
  return *addrs;
}

// The store holds only honest events, each creator's without gaps.
void CheckStore(store::Store& st) {
  for (const auto& [participant, last] : st.KnownEvents()) {
    if (last < 0) continue;
    ZYX_FUZZ_CHECK(ValidatorAddrs().count(participant) == 1);
    std::string below;
    for (int64_t i = 0; i <= last; ++i) {
      auto hash = st.ParticipantEvent(participant, i);
      ZYX_FUZZ_CHECK(!hash.err);
      auto ev = st.GetEvent(hash.value);
      ZYX_FUZZ_CHECK(!ev.err && ev.value && ev.value->Event);
      const auto& e = *ev.value->Event;
      ZYX_FUZZ_CHECK(e.Index == i);
      ZYX_FUZZ_CHECK(e.Hex() == hash.value);
      auto ok = e.Verify();
      ZYX_FUZZ_CHECK(!ok.err && ok.value);
      auto creator = e.CreatorAddr();
      ZYX_FUZZ_CHECK(!creator.err && creator.value == participant);
      ZYX_FUZZ_CHECK(e.SelfParent() == below);
      below = hash.value;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    consensus::RegisterCodec();
    // Every block the core makes or applies prints its application hash on
    // stdout (the node's own trace); libFuzzer reports on stderr.
    return std::freopen("/dev/null", "w", stdout) != nullptr;
  }();
  static_cast<void>(registered);
  static const auto* const genesis = new zyx::vestragraph::state::State(
      zyx::errors::Must(zyx::vestragraph::state::MakeGenesisState(consensus::testing::genesis(kSeeds))));

  auto made = store::NewInmemStore(zyx::log::NewNopLogger(), 1000);
  ZYX_FUZZ_CHECK(!made.err);
  auto st = made.value;
  auto core = std::make_shared<consensus::Core>(
      zyx::vestragraph::config::ConsensusConfig{}, *genesis, std::make_shared<consensus::testing::FakeExec>(), st,
      std::make_shared<consensus::testing::NoTxs>());
  core->SetKill([] { return zyx::errors::Error(); });  // a halt stops the core, never the fuzzer

  std::span<const uint8_t> rest(data, size);
  for (int frame = 0; frame < kMaxFrames && rest.size() >= 2; ++frame) {
    const size_t len = (size_t(rest[0]) << 8) | rest[1];
    rest = rest.subspan(2);
    if (len > rest.size()) break;
    const auto bz = rest.first(len);
    rest = rest.subspan(len);
    auto msg = consensus::decodeMsg(bz);
    if (msg.err || !msg.value || msg.value->ValidateBasic()) continue;
    if (const auto* k = dynamic_cast<const consensus::KnownsMessage*>(msg.value.get())) {
      static_cast<void>(core->eventDiffKnown(consensus::toKnownMap(k->Knowns)));
    } else if (const auto* r = dynamic_cast<const consensus::SyncRequestMessage*>(msg.value.get())) {
      auto evs = core->getWireEvents(consensus::toKnownMap(r->NeedEvents));
      if (!evs.err) {
        for (const auto& w : evs.value) {
          ZYX_FUZZ_CHECK(w.Event != nullptr);
          ZYX_FUZZ_CHECK(!st->GetEvent(w.Event->Hex()).err);
        }
      }
    } else {
      static_cast<void>(core->handleMsg({msg.value, "peer"}));  // a refused sync is the peer's fault, not a finding
    }
    CheckStore(*st);
  }
  return 0;
}
