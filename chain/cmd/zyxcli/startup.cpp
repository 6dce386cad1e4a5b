#include "chain/cmd/zyxcli/startup.h"

#include <cstdio>
#include <string_view>

#include "libs/errors/errors.h"

#ifndef ZYX_VERSION
#define ZYX_VERSION "0.0.0"
#endif

namespace zyx::zyxcli {

void Startup() {
  // Registration steps are added here, in start-up order, as the packages
  // that own them land.
}

int Run(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) != "version") {
    throw errors::Error::New("unknown command \"" + std::string(argv[1]) + "\" for \"zyxcli\"");
  }
  std::printf("%s\n", ZYX_VERSION);
  return 0;
}

}  // namespace zyx::zyxcli
