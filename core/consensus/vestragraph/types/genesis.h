// The genesis document: the chain's starting point, read from its JSON file
// at start, completed with defaults, and written when a node's files are
// initialised.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/consensus/vestragraph/types/hex_bytes.h"
#include "core/consensus/vestragraph/types/params.h"
#include "libs/crypto/crypto.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/time/time.h"
#include "libs/amino/out_of_line.h"

namespace zyx::vestragraph::types {

inline constexpr size_t kMaxGenesisChainIDLen = 50;

// JSON text kept byte for byte (written as it was read).
struct RawJSON {
  std::string text;
  std::string MarshalJSON() const { return text.empty() ? "null" : text; }
  errors::Error UnmarshalJSON(std::string_view raw) {
    text = raw == "null" ? std::string() : std::string(raw);
    return {};
  }
  friend bool operator==(const RawJSON&, const RawJSON&) = default;
};

struct GenesisValidator {
  HexBytes Address{};
  crypto::PubKeyPtr PubKey{};
  int64_t Power = 0;
  std::string Name{};

  // "{%v %v %v %v}": address, key, power, name.
  std::string String() const;

  ZYX_RECORD(GenesisValidator, "types.GenesisValidator", ZYX_F(Address, "address"), ZYX_F(PubKey, "pub_key"),
             ZYX_F(Power, "power"), ZYX_F(Name, "name"))
};

struct GenesisDoc {
  time::Time GenesisTime{};
  std::string ChainID{};
  std::shared_ptr<types::ConsensusParams> ConsensusParams{};
  std::vector<GenesisValidator> Validators{};
  HexBytes AppHash{};
  RawJSON AppState{};

  // The amino JSON form, indented by two blanks, to path (mode 0644 for a new
  // file, an existing one is overwritten).
  errors::Error SaveAs(const std::string& path) const;
  // The hash of the validator set of the genesis validators; a list that
  // cannot form a set (a missing key, a negative power, a key twice) is an
  // error.
  errors::Result<HexBytes> ValidatorHash() const;
  // Checks the document and fills in defaults in place (parameters, the
  // validators' addresses, the current time for a missing genesis time).
  errors::Error ValidateAndComplete();

  ZYX_RECORD(GenesisDoc, "types.GenesisDoc", ZYX_F(GenesisTime, "genesis_time"), ZYX_F(ChainID, "chain_id"),
             ZYX_F(ConsensusParams, "consensus_params", kOmitEmpty), ZYX_F(Validators, "validators", kOmitEmpty),
             ZYX_F(AppHash, "app_hash"), ZYX_F(AppState, "app_state", kOmitEmpty))
  ZYX_AMINO_OUT_OF_LINE(GenesisDoc);
};

// Decodes the amino JSON form and completes it.
errors::Result<GenesisDoc> GenesisDocFromJSON(std::string_view json);
// Reads the file and decodes it: "Couldn't read GenesisDoc file: ..." or
// "Error reading GenesisDoc at <path>: ...".
errors::Result<GenesisDoc> GenesisDocFromFile(const std::string& path);

}  // namespace zyx::vestragraph::types
