/*
 * Builds a validator's liveness record, prints it as text or YAML, and turns it into the form the
 * codec writes and back. MarshalAmino wraps the address and UnmarshalAmino unwraps it; the other
 * five fields pass through as they are. Both list the fields by position, so a new field must take
 * the same place in both.
 */
#include "framework/chain-app/x/slashing/types/signing_info.h"

#include "framework/chain-app/types/yaml_record.h"
#include "libs/format/format.h"

namespace zyx::sdk::slashing::types {

ValidatorSigningInfo NewValidatorSigningInfo(sdk::types::ConsAddress address, int64_t start_height,
                                             int64_t index_offset, time::Time jailed_until, bool tombstoned,
                                             int64_t missed_blocks_counter) {
  // Filled by position: start_height, index_offset and missed_blocks_counter share a type, so a
  // swap would still compile.
  return ValidatorSigningInfo{
      std::move(address), start_height, index_offset, jailed_until, tombstoned, missed_blocks_counter};
}

std::string ValidatorSigningInfo::String() const {
  return format::Sprintf(
      "Validator Signing Info:\n  Address:               %s\n  Start Height:          %d\n"
      "  Index Offset:          %d\n  Jailed Until:          %v\n  Tombstoned:            %t\n"
      "  Missed Blocks Counter: %d",
      Address, StartHeight, IndexOffset, JailedUntil, Tombstoned, MissedBlocksCounter);
}

std::string ValidatorSigningInfo::MarshalYAML() const { return ::zyx::errors::Must(sdk::types::RecordYAML(*this)); }

errors::Result<ValidatorSigningInfo::Amino> ValidatorSigningInfo::MarshalAmino() const {
  return Amino{Address, StartHeight, IndexOffset, JailedUntil, Tombstoned, MissedBlocksCounter};
}

// Replaces the whole record, so no old field survives; there is no failing path.
errors::Error ValidatorSigningInfo::UnmarshalAmino(Amino a) {
  *this = ValidatorSigningInfo{
      std::move(a.Address.addr), a.StartHeight, a.IndexOffset, a.JailedUntil, a.Tombstoned, a.MissedBlocksCounter};
  return {};
}

}  // namespace zyx::sdk::slashing::types
