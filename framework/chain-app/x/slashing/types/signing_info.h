// A validator's liveness record as the node keeps it, and one entry of
// its missed-block array.
#pragma once

#include <cstdint>
#include <string>

#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/amino_address.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/time/time.h"

namespace zyx::sdk::slashing::types {

struct ValidatorSigningInfo {
  sdk::types::ConsAddress Address;
  int64_t StartHeight = 0;
  int64_t IndexOffset = 0;
  time::Time JailedUntil;
  bool Tombstoned = false;
  int64_t MissedBlocksCounter = 0;

  // "Validator Signing Info:\n  Address:               %s\n  Start Height: ..."
  std::string String() const;
  // The JSON keys; numbers bare, the time in RFC 3339.
  std::string MarshalYAML() const;

  // The binary and codec-JSON form: the address as bytes / bech32.
  struct Amino {
    sdk::types::AminoAddress<sdk::types::ConsAddress> Address;
    int64_t StartHeight = 0;
    int64_t IndexOffset = 0;
    time::Time JailedUntil;
    bool Tombstoned = false;
    int64_t MissedBlocksCounter = 0;
    ZYX_RECORD(Amino, "types.ValidatorSigningInfo", ZYX_F(Address, "address"), ZYX_F(StartHeight, "start_height"),
               ZYX_F(IndexOffset, "index_offset"), ZYX_F(JailedUntil, "jailed_until"), ZYX_F(Tombstoned, "tombstoned"),
               ZYX_F(MissedBlocksCounter, "missed_blocks_counter"))
  };
  errors::Result<Amino> MarshalAmino() const;
  errors::Error UnmarshalAmino(Amino a);

  ZYX_RECORD(ValidatorSigningInfo, "types.ValidatorSigningInfo", ZYX_F(Address, "address"),
             ZYX_F(StartHeight, "start_height"), ZYX_F(IndexOffset, "index_offset"), ZYX_F(JailedUntil, "jailed_until"),
             ZYX_F(Tombstoned, "tombstoned"), ZYX_F(MissedBlocksCounter, "missed_blocks_counter"))
};

ValidatorSigningInfo NewValidatorSigningInfo(sdk::types::ConsAddress address, int64_t start_height,
                                             int64_t index_offset, time::Time jailed_until, bool tombstoned,
                                             int64_t missed_blocks_counter);

struct MissedBlock {
  int64_t Index = 0;
  bool Missed = false;
  ZYX_RECORD(MissedBlock, "types.MissedBlock", ZYX_F(Index, "index"), ZYX_F(Missed, "missed"))
};

}  // namespace zyx::sdk::slashing::types
