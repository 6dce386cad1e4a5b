/*
 * Builds the two key errors by wrapping a private sentinel kind, and recognises them by looking
 * for that kind, so a caller's further wrapping keeps the code while an equal text from elsewhere
 * gets none.
 */
#include "framework/chain-app/crypto/keys/keyerror/keyerror.h"

#include <string>

namespace zyx::sdk::crypto::keys::keyerror {
namespace {

// The kinds the errors wrap; identity, not text, tells them apart.
ZYX_SENTINEL(KindKeyNotFound, "key not found")
ZYX_SENTINEL(KindWrongPassword, "invalid account password")

}  // namespace

errors::Error NewErrKeyNotFound(std::string_view name) {
  return errors::Wrap(KindKeyNotFound(), "Key " + std::string(name) + " not found");
}

errors::Error NewErrWrongPassword() { return errors::Wrap(KindWrongPassword(), "invalid account password"); }

// Testing err first makes an empty error answer false.
bool IsErrKeyNotFound(const errors::Error& err) { return err && err.Is(KindKeyNotFound()); }

bool IsErrWrongPassword(const errors::Error& err) { return err && err.Is(KindWrongPassword()); }

int Code(const errors::Error& err) {
  if (IsErrKeyNotFound(err)) return codeKeyNotFound;
  if (IsErrWrongPassword(err)) return codeWrongPassword;
  return 0;
}

}  // namespace zyx::sdk::crypto::keys::keyerror
