// The initial Blowfish tables (generated into tables.cpp by gen_tables.py).
#pragma once

#include <cstdint>

namespace zyx::crypto::blowfish::internal {

extern const uint32_t kInitP[18];
extern const uint32_t kInitS0[256];
extern const uint32_t kInitS1[256];
extern const uint32_t kInitS2[256];
extern const uint32_t kInitS3[256];

}  // namespace zyx::crypto::blowfish::internal
