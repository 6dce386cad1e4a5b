/*
 * Draws random bytes from the system source and turns them into hexadecimal text on request.
 */
#include "libs/crypto/random.h"

#include "libs/encoding/hex.h"
#include "libs/errors/errors.h"
#include "libs/format/format.h"
#include "libs/rand/random.h"

namespace zyx::crypto {

std::vector<uint8_t> CRandBytes(int64_t n) {
  if (n < 0) throw errors::Panic(format::Sprintf("CRandBytes: negative count %d", n));
  std::vector<uint8_t> out(static_cast<size_t>(n));
  if (auto err = rand::ReadSystemRandom(out)) throw errors::Panic(err);
  return out;
}

std::string CRandHex(int64_t n) {
  // Checked before halving: -1 / 2 is 0, which CRandBytes would accept.
  if (n < 0) throw errors::Panic(format::Sprintf("CRandHex: negative count %d", n));
  return encoding::HexEncode(CRandBytes(n / 2));
}

}  // namespace zyx::crypto
