/*
 * Checks, hashes, serialises and registers the evidence records. Hash and GetSignBytes encode
 * through ModuleCdc, which builds one process-wide codec on first use and registers the errors
 * along with it. The message and the genesis state test their evidence pointers for null, then
 * delegate to the evidence's own ValidateBasic and stop at the first error. Equivocation and
 * MsgSubmitEvidence cross amino through a nested Amino form that wraps the address; decoding
 * validates nothing, so ValidateBasic has to be called separately.
 */
#include "framework/chain-app/x/evidence/types/evidence.h"

#include <mutex>

#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/types/errors/table.h"
#include "framework/chain-app/types/sort_json.h"
#include "framework/chain-app/types/yaml_record.h"
#include "libs/amino/json/json.h"
#include "libs/amino/json/register.h"
#include "libs/crypto/sha256/sha256.h"
#include "libs/format/format.h"

namespace zyx::sdk::evidence::types {

namespace sdkerrors = ::zyx::sdk::types::errors;

// ---------------------------------------------------------------- errors

namespace {

// Position matters: the accessors below index this array from 0, while the published codes run
// from 1. Inserting or reordering a text would change which error each accessor returns.
constexpr const char* kTexts[] = {
    "unregistered handler for evidence type",
    "invalid evidence",
    "evidence does not exist",
    "evidence already exists",

};
// constinit forces compile-time initialisation, so the table exists before any dynamic initialiser
// in another translation unit could touch it.
constinit sdk::types::errors::ErrorTable g_errors(kModuleName, kTexts);

}  // namespace

void RegisterErrors() { g_errors.Register(); }
errors::Error ErrNoEvidenceHandlerExists() { return g_errors[0]; }
errors::Error ErrInvalidEvidence() { return g_errors[1]; }
errors::Error ErrNoEvidenceExists() { return g_errors[2]; }
errors::Error ErrEvidenceExists() { return g_errors[3]; }

time::Time DoubleSignJailEndTime() { return time::FromUnix(253402300799); }

// ---------------------------------------------------------------- Equivocation

vestragraph::types::HexBytes Equivocation::Hash() const {
  // The registered name and the field order both feed these bytes, so altering either changes the
  // hash of evidence that already exists.
  const auto bz = ModuleCdc().MustMarshalBinaryBare(*this);
  const auto digest = crypto::sha256::Sum(bz);
  return vestragraph::types::HexBytes(std::vector<uint8_t>(digest.begin(), digest.end()));
}

std::string Equivocation::String() const { return ::zyx::errors::Must(sdk::types::RecordYAML(*this)); }

errors::Error Equivocation::ValidateBasic() const {
  // Only the year 1 value counts as zero here; Unix second 0 passes.
  if (Time.IsZero()) return format::Errorf("invalid equivocation time: %s", Time.String());
  if (Height < 1) return format::Errorf("invalid equivocation height: %d", Height);
  if (Power < 1) return format::Errorf("invalid equivocation validator power: %d", Power);
  if (ConsensusAddress.Empty()) {
    return format::Errorf("invalid equivocation validator consensus address: %s", ConsensusAddress.String());
  }
  return {};
}

errors::Result<Equivocation::Amino> Equivocation::MarshalAmino() const {
  return Amino{Height, Time, Power, ConsensusAddress};
}

errors::Error Equivocation::UnmarshalAmino(Amino a) {
  Height = a.Height;
  Time = a.Time;
  Power = a.Power;
  // The argument is taken by value, so the address can be moved out of its wrapper without a copy.
  ConsensusAddress = std::move(a.ConsensusAddress.addr);
  return {};
}

// ---------------------------------------------------------------- MsgSubmitEvidence

errors::Error MsgSubmitEvidence::ValidateBasic() const {
  // Has to precede the next check, which dereferences the pointer.
  if (!Evidence) return sdkerrors::Wrap(ErrInvalidEvidence(), "missing evidence");
  if (auto err = Evidence->ValidateBasic()) return err;
  if (Submitter.Empty()) return sdkerrors::Wrap(sdkerrors::ErrInvalidAddress(), Submitter.String());
  return {};
}

std::vector<uint8_t> MsgSubmitEvidence::GetSignBytes() const {
  // Sorting makes the signed bytes independent of field declaration order: an Equivocation
  // declared as height, time, power, consensus_address is signed as consensus_address, height,
  // power, time.
  const std::string sorted = sdk::types::MustSortJSON(amino::json::MustMarshalJSON(ModuleCdc(), *this));
  return {sorted.begin(), sorted.end()};
}

errors::Result<MsgSubmitEvidence::Amino> MsgSubmitEvidence::MarshalAmino() const { return Amino{Evidence, Submitter}; }

errors::Error MsgSubmitEvidence::UnmarshalAmino(Amino a) {
  Evidence = std::move(a.Evidence);
  Submitter = std::move(a.Submitter.addr);
  return {};
}

// ---------------------------------------------------------------- params and genesis

Params DefaultParams() {
  Params p;
  p.MaxEvidenceAge = time::Duration(120LL * 1000000000LL);
  return p;
}

errors::Error ValidateMaxEvidenceAge(const std::any& v) {
  // The pointer form of any_cast yields null on a mismatch instead of throwing, and it matches the
  // exact type only, so a plain int64_t is refused even when its value is positive.
  const auto* d = std::any_cast<time::Duration>(&v);
  if (d == nullptr) return format::Errorf("invalid parameter type: %s", sdk::params::subspace::TypeNameOf(v));
  if (d->Nanoseconds() <= 0) return format::Errorf("max evidence age must be positive: %s", d->String());
  return {};
}

std::string Params::String() const { return ::zyx::errors::Must(sdk::types::RecordYAML(*this)); }

sdk::params::subspace::ParamSetPairs Params::GetParamSetPairs() {
  // The pair receives the field's address, not its value, so keep this Params alive while the
  // pairs are in use.
  return {sdk::params::subspace::NewParamSetPair(kKeyMaxEvidenceAge, &MaxEvidenceAge, ValidateMaxEvidenceAge)};
}

errors::Error GenesisState::Validate() const {
  for (const auto& e : Evidence) {
    if (!e) return sdkerrors::Wrap(ErrInvalidEvidence(), "missing evidence");
    if (auto err = e->ValidateBasic()) return err;
  }
  const time::Duration minute(60LL * 1000000000LL);
  // Stricter than ValidateMaxEvidenceAge: 30 seconds is accepted there and refused here, while
  // exactly 60 seconds passes both.
  if (Params.MaxEvidenceAge < minute) {
    return format::Errorf("max evidence age must be at least 1 minute, is %s", Params.MaxEvidenceAge.String());
  }
  return {};
}

GenesisState DefaultGenesisState() { return GenesisState{DefaultParams(), {}}; }

// ---------------------------------------------------------------- codec

void RegisterCodec(amino::Codec& cdc) {
  cdc.RegisterInterface<Evidence>();
  cdc.RegisterConcrete<MsgSubmitEvidence>("halden-sdk/MsgSubmitEvidence");
  cdc.RegisterConcrete<Equivocation>("halden-sdk/Equivocation");
}

namespace {
std::once_flag g_module_once;
amino::Codec* g_cdc = nullptr;
}  // namespace

void RegisterModule() {
  // Nothing called inside this lambda may call ModuleCdc or RegisterModule, since re-entering
  // call_once on the same flag can deadlock. g_cdc is assigned last, so callers see a fully
  // registered codec.
  std::call_once(g_module_once, [] {
    auto cdc = codec::New();
    RegisterErrors();
    RegisterCodec(*cdc);
    g_cdc = cdc.release();  // lives for the process; never sealed
  });
}

amino::Codec& ModuleCdc() {
  RegisterModule();
  return *g_cdc;
}

}  // namespace zyx::sdk::evidence::types

ZYX_RECORD_DEFINE(zyx::sdk::evidence::types::Equivocation)
ZYX_RECORD_DEFINE(zyx::sdk::evidence::types::MsgSubmitEvidence)
