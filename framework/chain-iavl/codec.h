// The codec the IAVL proof operators encode their data with: nothing
// registered, so no type prefix is written.
#pragma once

#include "libs/amino/amino.h"

namespace zyx::iavl {

const amino::Codec& Cdc();

}  // namespace zyx::iavl
