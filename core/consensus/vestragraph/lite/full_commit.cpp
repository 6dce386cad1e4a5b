/*
 * Makes full commits and decides whether one is complete enough to rely on. The two accessors
 * throw on a missing header, while ValidateFull reports the same state as an error, so data not
 * yet checked goes through ValidateFull first.
 */
#include "core/consensus/vestragraph/lite/full_commit.h"

#include "libs/format/format.h"

namespace zyx::vestragraph::lite {

FullCommit NewFullCommit(types::SignedHeader shdr, types::ValidatorSetPtr vals, types::ValidatorSetPtr next) {
  return FullCommit{std::make_shared<types::SignedHeader>(std::move(shdr)), std::move(vals), std::move(next)};
}

int64_t FullCommit::Height() const {
  if (!SignedHeader || !SignedHeader->Header) throw errors::Panic("should not happen");
  return SignedHeader->Header->Height;
}

std::string FullCommit::ChainID() const {
  if (!SignedHeader || !SignedHeader->Header) throw errors::Panic("should not happen");
  return SignedHeader->Header->ChainID;
}

// The null checks come before the hashing and comparing that dereference the pointers. The next
// set is tested for presence alone, and the signed header's own checks run last.
errors::Error FullCommit::ValidateFull(const std::string& chain_id) const {
  if (types::IsNilOrEmpty(Validators.get())) return errors::Error::New("need FullCommit.Validators");
  if (!SignedHeader || !SignedHeader->Header) return errors::Error::New("signedHeader missing header");
  const auto vhash = Validators->Hash();
  if (SignedHeader->Header->ValidatorsHash != vhash) {
    return format::Errorf("header has vhash %X but valset hash is %X", SignedHeader->Header->ValidatorsHash, vhash);
  }
  if (types::IsNilOrEmpty(NextValidators.get())) return errors::Error::New("need FullCommit.NextValidators");
  return SignedHeader->ValidateBasic(chain_id);
}

}  // namespace zyx::vestragraph::lite
