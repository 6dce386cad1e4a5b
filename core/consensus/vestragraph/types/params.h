// Consensus parameters: the chain-wide limits every node applies alike, their
// hash (a header's ConsensusHash), the update the application may return and
// the key-type table of validator key types.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/abci/types/params.h"
#include "core/consensus/vestragraph/types/hex_bytes.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/amino/out_of_line.h"

namespace zyx::vestragraph::types {

// The largest encoded event (256 KiB).
inline constexpr int64_t kMaxEventSizeBytes = 262144;

struct EventParams {
  int64_t MaxGas = 0;
  int64_t MaxBytes = 0;
  int64_t TimeIotaMs = 0;
  friend bool operator==(const EventParams&, const EventParams&) = default;
  ZYX_RECORD(EventParams, "types.EventParams", ZYX_F(MaxGas, "max_gas"), ZYX_F(MaxBytes, "max_bytes"),
             ZYX_F(TimeIotaMs, "time_iota_ms"))
};

struct ValidatorParams {
  std::vector<std::string> PubKeyTypes{};
  // The name equals one entry exactly.
  bool IsValidPubkeyType(const std::string& type) const;
  friend bool operator==(const ValidatorParams&, const ValidatorParams&) = default;
  ZYX_RECORD(ValidatorParams, "types.ValidatorParams", ZYX_F(PubKeyTypes, "pub_key_types"))
};

struct ConsensusParams {
  EventParams Event{};
  ValidatorParams Validator{};

  bool Equals(const ConsensusParams& other) const;
  errors::Error Validate() const;
  // SHA-256 of the canonical encoding of {MaxBytes, MaxGas}; both zero is a
  // Panic ("cannot fail to encode ConsensusParams").
  HexBytes Hash() const;
  // A copy with the update applied (Block: MaxBytes and MaxGas; Validator:
  // PubKeyTypes); the receiver is unchanged and the result not validated.
  ConsensusParams Update(const abci::types::ConsensusParams* update) const;

  ZYX_RECORD(ConsensusParams, "types.ConsensusParams", ZYX_F(Event, "event"), ZYX_F(Validator, "validator"))
  ZYX_AMINO_OUT_OF_LINE(ConsensusParams);
};

// MaxGas -1, MaxBytes 131072, TimeIotaMs 1000, PubKeyTypes ["ed25519"].
ConsensusParams DefaultConsensusParams();

// The part of the parameters the hash covers.
struct HashedParams {
  int64_t EventMaxBytes = 0;
  int64_t EventMaxGas = 0;
  ZYX_RECORD(HashedParams, "types.HashedParams", ZYX_F(EventMaxBytes), ZYX_F(EventMaxGas))
};

inline constexpr const char* ABCIPubKeyTypeEd25519 = "ed25519";
inline constexpr const char* ABCIPubKeyTypeSr25519 = "sr25519";
inline constexpr const char* ABCIPubKeyTypeSecp256k1 = "secp256k1";

// ABCI key type name to amino name, filled at start-up (RegisterTypes).
const std::map<std::string, std::string>& ABCIPubKeyTypesToAminoNames();

namespace detail {
void FillKeyTypeTable();
}

}  // namespace zyx::vestragraph::types
