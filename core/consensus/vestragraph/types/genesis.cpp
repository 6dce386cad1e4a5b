/*
 * Turns genesis JSON into a checked document and back into a file. Loading from a file reads the
 * whole text, decodes it, then validates and completes the result, so a caller gets either a
 * completed document or an error. The validator hash is computed separately, by building a
 * validator set from the listed keys and powers, and that step applies rules the completion does
 * not.
 */
#include "core/consensus/vestragraph/types/genesis.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/consensus/vestragraph/types/codec.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "libs/amino/json/json.h"
#include "libs/format/format.h"
#include "libs/os/os.h"
#include "libs/amino/json/register.h"

namespace zyx::vestragraph::types {

std::string GenesisValidator::String() const {
  return format::Sprintf("{%v %v %v %v}", Address, PubKeyString(PubKey), Power, Name);
}

errors::Error GenesisDoc::SaveAs(const std::string& path) const {
  auto text = amino::json::MarshalJSONIndent(Cdc(), *this, "", "  ");
  if (text.err) return text.err;
  return os::WriteFile(path, text.value, 0644);
}

errors::Result<HexBytes> GenesisDoc::ValidatorHash() const {
  std::vector<ValidatorPtr> vals;
  vals.reserve(Validators.size());
  for (const auto& gv : Validators) {
    if (!gv.PubKey) return format::Errorf("genesis validator %v has no public key", gv.String());
    // Key and power alone are passed on, so a validator's Name or Address in the document has no
    // effect on the hash.
    vals.push_back(std::make_shared<Validator>(gv.PubKey, gv.Power));
  }
  auto set = NewValidatorSetChecked(vals);
  if (set.err) return errors::WrapPrefix("cannot create validator set", set.err);
  return set.value->Hash();
}

errors::Error GenesisDoc::ValidateAndComplete() {
  if (ChainID.empty()) return errors::Error::New("genesis doc must include non-empty chain_id");
  if (ChainID.size() > kMaxGenesisChainIDLen) {
    return format::Errorf("chain_id in genesis doc is too long (max: %d)", kMaxGenesisChainIDLen);
  }
  // Defaults stand in for absent parameters; parameters that are given must pass their own
  // validation.
  if (!ConsensusParams) {
    ConsensusParams = std::make_shared<types::ConsensusParams>(DefaultConsensusParams());
  } else if (auto err = ConsensusParams->Validate()) {
    return err;
  }
  for (auto& v : Validators) {
    // Zero is refused here, but a negative power such as -5 passes and is refused later, when
    // ValidatorHash builds the set.
    if (v.Power == 0) {
      return format::Errorf("the genesis file cannot contain validators with no voting power: %v", v.String());
    }
    if (!v.PubKey)
      return format::Errorf("the genesis file cannot contain validators without a public key: %v", v.String());
    const bytes::HexBytes address = v.PubKey->Address();
    // An address may be left out, but one that is given must match the key.
    if (!v.Address.empty() && static_cast<const bytes::HexBytes&>(v.Address) != address) {
      return format::Errorf(
          "incorrect address for validator %v in the genesis file, should be %v", v.String(), address);
    }
    if (v.Address.empty()) v.Address = HexBytes(address);
  }
  // The clock is read at each completion, so two loads of the same file without a genesis time can
  // yield different documents.
  if (GenesisTime == time::ZeroTime()) GenesisTime = time::Now();
  return {};
}

errors::Result<GenesisDoc> GenesisDocFromJSON(std::string_view json) {
  GenesisDoc doc;
  if (auto err = amino::json::UnmarshalJSON(Cdc(), json, &doc)) return err;
  if (auto err = doc.ValidateAndComplete()) return err;
  return doc;
}

errors::Result<GenesisDoc> GenesisDocFromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno is saved before the formatting calls, which could overwrite it.
    const int e = errno;
    return errors::WrapPrefix("Couldn't read GenesisDoc file", format::Errorf("open %s: %s", path, std::strerror(e)));
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  // An empty file does not set this bit: it goes on as empty text, which the decoder refuses.
  if (in.bad()) {
    return errors::WrapPrefix("Couldn't read GenesisDoc file", format::Errorf("read %s: read failed", path));
  }
  auto doc = GenesisDocFromJSON(ss.str());
  if (doc.err) return errors::WrapPrefix(format::Sprintf("Error reading GenesisDoc at %v", path), doc.err);
  return doc;
}

}  // namespace zyx::vestragraph::types

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE_JSON(zyx::vestragraph::types::GenesisDoc)
