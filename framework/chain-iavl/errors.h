// The IAVL code's error values. Callers wrap them with a message in front.
#pragma once

#include "libs/errors/errors.h"

namespace zyx::iavl {

ZYX_SENTINEL(ErrVersionDoesNotExist, "version does not exist")
ZYX_SENTINEL(ErrInvalidProof, "invalid proof")
ZYX_SENTINEL(ErrInvalidInputs, "invalid inputs")
ZYX_SENTINEL(ErrInvalidRoot, "invalid root")

}  // namespace zyx::iavl
