// What the fuzz entry points share: a property that does not hold is a
// finding, reported by aborting so that libFuzzer saves the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <vector>

#define ZYX_FUZZ_CHECK(cond)                                                                  \
  do {                                                                                        \
    if (!(cond)) {                                                                            \
      std::fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                           \
    }                                                                                         \
  } while (0)

// Turns off libFuzzer's leak check between inputs, for a program whose
// threads outlive the input that started them (detached threads still
// exiting, connection threads of a server): the check scans the process
// while they run and takes what their stacks and thread-locals hold for
// leaks. Used once, at namespace scope.
#define ZYX_FUZZ_NO_LEAK_CHECK_BETWEEN_INPUTS()                  \
  extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) { \
    static std::vector<char*> args;                              \
    static char no_leaks[] = "-detect_leaks=0";                  \
    args.assign(*argv, *argv + *argc);                           \
    args.push_back(no_leaks);                                    \
    args.push_back(nullptr);                                     \
    *argc = static_cast<int>(args.size()) - 1;                   \
    *argv = args.data();                                         \
    return 0;                                                    \
  }
