// toml++'s compiled part, built into the programs that ship in place of
// libtomlplusplus.so (cmake/link.cmake): one library fewer to load and
// relocate at every start. Tests and benchmarks keep the shared library.
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
