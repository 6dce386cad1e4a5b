// zyxcli: the command-line client. Start-up registration, then the command
// tree (startup.cpp).
#include <cstdio>
#include <exception>
#include <string_view>

#include "chain/cmd/zyxcli/startup.h"
#include "libs/errors/errors.h"

int main(int argc, char** argv) {
  try {
    zyx::zyxcli::Startup();
    return zyx::zyxcli::Run(argc, argv);
  } catch (const zyx::errors::Panic& p) {
    std::fprintf(stderr, "ERROR: %s\n", p.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ERROR: %s\n", e.what());
    return 1;
  }
}
