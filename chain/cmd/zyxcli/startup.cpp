#include "chain/cmd/zyxcli/startup.h"

#include <cstdio>
#include <string_view>

#include "framework/chain-app/version/version.h"
#include "libs/bip39/bip39.h"
#include "libs/errors/errors.h"
#include "libs/rand/random.h"

namespace zyx::zyxcli {

void Startup() {
  // The order is fixed: the process random source first, then each key
  // package's codec, the key-registration codec and the sealed framework
  // codec, the word-list check, and the patterns of the query language and
  // the bit array. Steps join here as the packages that own them land.
  rand::RegisterRand();
  bip39::RegisterWordList();
}

int Run(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) != "version") {
    throw errors::Error::New("unknown command \"" + std::string(argv[1]) + "\" for \"zyxcli\"");
  }
  std::printf("%s\n", sdk::version::kVersion);
  return 0;
}

}  // namespace zyx::zyxcli
