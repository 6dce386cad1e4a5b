#include "core/consensus/vestragraph/blockchain/signatures.h"

#include <string>

#include "libs/errors/errors.h"

namespace zyx::vestragraph::blockchain {

bool ShortOfSignatures(const errors::Error& err) {
  return err && err.Text().find("Not enough valid signatures") != std::string::npos;
}

}  // namespace zyx::vestragraph::blockchain
