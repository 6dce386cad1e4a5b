// What the fuzz entry points share: a property that does not hold is a
// finding, reported by aborting so that libFuzzer saves the input.
#pragma once

#include <cstdio>
#include <cstdlib>

#define ZYX_FUZZ_CHECK(cond)                                                                  \
  do {                                                                                        \
    if (!(cond)) {                                                                            \
      std::fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                           \
    }                                                                                         \
  } while (0)
