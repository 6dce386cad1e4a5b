// What the kernel counts of this process's input and output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace zyx::bench {

// The bytes the process handed to write calls so far (the stores' logs and
// tables included; 0 where the kernel does not tell).
inline uint64_t BytesWrittenByProcess() {
  std::FILE* f = std::fopen("/proc/self/io", "r");
  if (f == nullptr) return 0;
  char name[32];
  unsigned long long v = 0;
  uint64_t out = 0;
  while (std::fscanf(f, "%31s %llu", name, &v) == 2) {
    if (std::string_view(name) == "wchar:") out = v;
  }
  std::fclose(f);
  return out;
}

}  // namespace zyx::bench
