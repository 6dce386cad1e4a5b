// Test helper: the message of the Panic a call throws, or "<no panic>".
#pragma once

#include <string>

#include "libs/errors/errors.h"

namespace zyx::sdk::types::test_util {

template <class F>
std::string PanicText(F&& f) {
  try {
    f();
  } catch (const zyx::errors::Panic& p) {
    return p.Message();
  }
  return "<no panic>";
}

}  // namespace zyx::sdk::types::test_util
