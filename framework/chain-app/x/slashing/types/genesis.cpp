/*
 * Writes and reads the genesis state as JSON and checks its parameters. The outer object and both
 * maps are handled by hand, while the parameters and each map value go through the module codec.
 * Decoding does no range checks of its own, so a caller that reads genesis text must run
 * ValidateGenesis on the result.
 */
#include "framework/chain-app/x/slashing/types/genesis.h"

#include "framework/chain-app/x/slashing/types/keys.h"
#include "libs/amino/json/json.h"
#include "libs/format/format.h"
#include "libs/json/json.h"

namespace zyx::sdk::slashing::types {

namespace {

// An object whose members are each a T in codec JSON.
template <class T>
errors::Error ReadMap(std::string_view raw, std::map<std::string, T>* out) {
  // Null counts as success and leaves the map as the caller passed it.
  if (json::IsNull(raw)) return {};
  auto members = json::ObjectMembers(raw);
  if (members.err) return members.err;
  // Values are stored by assignment, so a key met twice keeps the later one. A failure returns
  // with earlier members already in the map, which is why UnmarshalJSON hands in maps of a
  // temporary state.
  for (const auto& m : members.value) {
    T v;
    if (auto err = amino::json::UnmarshalJSON(ModuleCdc(), m.raw, &v)) return err;
    (*out)[std::string(m.key)] = std::move(v);
  }
  return {};
}

template <class T>
errors::Error WriteMap(json::Writer& w, const std::map<std::string, T>& m) {
  w.BeginObject();
  // std::map iterates in key order, so equal states give identical text. On an error the object is
  // left open in the writer, and MarshalJSON returns without taking its text.
  for (const auto& [k, v] : m) {
    auto text = amino::json::MarshalJSON(ModuleCdc(), v);
    if (text.err) return text.err;
    w.Key(k);
    w.Raw(text.value);
  }
  w.EndObject();
  return {};
}

}  // namespace

GenesisState NewGenesisState(Params params, std::map<std::string, ValidatorSigningInfo> signing_infos,
                             std::map<std::string, std::vector<MissedBlock>> missed_blocks) {
  GenesisState g;
  g.params = std::move(params);
  g.SigningInfos = std::move(signing_infos);
  g.MissedBlocks = std::move(missed_blocks);
  return g;
}

GenesisState DefaultGenesisState() { return NewGenesisState(DefaultParams(), {}, {}); }

errors::Result<std::string> GenesisState::MarshalJSON() const {
  auto p = amino::json::MarshalJSON(ModuleCdc(), params);
  if (p.err) return p.err;
  json::Writer w;
  w.BeginObject();
  w.Key("params");
  w.Raw(p.value);
  w.Key("signing_infos");
  if (auto err = WriteMap(w, SigningInfos)) return err;
  w.Key("missed_blocks");
  if (auto err = WriteMap(w, MissedBlocks)) return err;
  w.EndObject();
  return w.Take();
}

errors::Error GenesisState::UnmarshalJSON(std::string_view text) {
  auto members = json::ObjectMembers(text);
  if (members.err) return members.err;
  // Filled on the side and moved into place only after the last member succeeds. A member missing
  // from the text therefore ends up as in a new GenesisState, not with its previous value.
  GenesisState g;
  for (const auto& m : members.value) {
    // Stays empty for a key that matches none of the names, so unknown members are skipped without
    // an error.
    errors::Error err;
    if (m.key == "params") {
      err = amino::json::UnmarshalJSON(ModuleCdc(), m.raw, &g.params);
    } else if (m.key == "signing_infos") {
      err = ReadMap(m.raw, &g.SigningInfos);
    } else if (m.key == "missed_blocks") {
      err = ReadMap(m.raw, &g.MissedBlocks);
    }
    if (err) return err;
  }
  *this = std::move(g);
  return {};
}

errors::Error ValidateGenesis(const GenesisState& data) {
  const Params& p = data.params;
  if (OutsideZeroToOne(p.SlashFractionDowntime)) {
    return format::Errorf("slashing fraction downtime should be less than or equal to one and greater than zero, is %s",
                          p.SlashFractionDowntime.String());
  }
  if (OutsideZeroToOne(p.SlashFractionDoubleSign)) {
    return format::Errorf(
        "slashing fraction double sign should be less than or equal to one and greater than zero, is %s",
        p.SlashFractionDoubleSign.String());
  }
  if (OutsideZeroToOne(p.MinSignedPerWindow)) {
    return format::Errorf("min signed per window should be less than or equal to one and greater than zero, is %s",
                          p.MinSignedPerWindow.String());
  }
  // The duration counts nanoseconds, so this is one minute. It is stricter than
  // ValidateDowntimeJailDuration, which takes a single nanosecond.
  if (p.DowntimeJailDuration < time::Duration(60'000'000'000)) {
    return format::Errorf("downtime unblond duration must be at least 1 minute, is %s", p.DowntimeJailDuration);
  }
  // Also stricter than the parameter's own validator: a window of 5 passes
  // ValidateSignedBlocksWindow but fails here.
  if (p.SignedBlocksWindow < 10) {
    return format::Errorf("signed blocks window must be at least 10, is %d", p.SignedBlocksWindow);
  }
  return {};
}

}  // namespace zyx::sdk::slashing::types
