// The IAVL code's error values. Callers wrap them with a message in front.
#pragma once

#include <string>

#include "libs/errors/errors.h"

namespace zyx::iavl {

ZYX_SENTINEL(ErrVersionDoesNotExist, "version does not exist")
ZYX_SENTINEL(ErrInvalidProof, "invalid proof")
ZYX_SENTINEL(ErrInvalidInputs, "invalid inputs")
ZYX_SENTINEL(ErrInvalidRoot, "invalid root")

namespace detail {
// "msg: cause", keeping the cause and recording the stack (the proof
// checkers' error shape).
inline errors::Error Wrap(const std::string& msg, const errors::Error& cause) {
  return errors::WrapWithStack(cause, msg + ": " + cause.Text());
}
}  // namespace detail

}  // namespace zyx::iavl
