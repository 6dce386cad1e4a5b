#include "core/consensus/vestragraph/lite/errors.h"

#include "libs/format/format.h"

namespace zyx::vestragraph::lite {
namespace {

// The kinds' markers: the innermost cause of every error of a kind.
ZYX_SENTINEL(KindCommitNotFound, "Commit not found by provider")
ZYX_SENTINEL(KindUnexpectedValidators, "Validator set is different")
ZYX_SENTINEL(KindUnknownValidators, "Validators are unknown or missing")

// The kind's text around its marker, wrapped once with an empty message and
// the call trace.
errors::Error Make(const errors::Error& kind, std::string text) {
  auto inner = text == kind.Text() ? kind : errors::Wrap(kind, text);
  return errors::WrapWithStack(inner, ": " + text);
}

}  // namespace

errors::Error ErrCommitNotFound() { return Make(KindCommitNotFound(), KindCommitNotFound().Text()); }

errors::Error ErrUnexpectedValidators(const types::HexBytes& got, const types::HexBytes& want) {
  return Make(KindUnexpectedValidators(), format::Sprintf("Validator set is different. Got %X want %X", got, want));
}

errors::Error ErrUnknownValidators(const std::string& chain_id, int64_t height) {
  return Make(KindUnknownValidators(),
              format::Sprintf("Validators are unknown or missing for chain %s and height %d", chain_id, height));
}

bool IsErrCommitNotFound(const errors::Error& err) { return err && err.Root().SameAs(KindCommitNotFound()); }
bool IsErrUnexpectedValidators(const errors::Error& err) {
  return err && err.Root().SameAs(KindUnexpectedValidators());
}
bool IsErrUnknownValidators(const errors::Error& err) { return err && err.Root().SameAs(KindUnknownValidators()); }

}  // namespace zyx::vestragraph::lite
