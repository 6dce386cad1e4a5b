// The two errors of key lookup and key decryption, each with a small integer
// code that callers test instead of comparing texts. Neither records a call
// stack.
//
//   if (keyerror::IsErrWrongPassword(err)) ...    // code 2
#pragma once

#include <string_view>

#include "libs/errors/errors.h"

namespace zyx::sdk::crypto::keys::keyerror {

inline constexpr int codeKeyNotFound = 1;
inline constexpr int codeWrongPassword = 2;

// "Key <name> not found", code 1.
errors::Error NewErrKeyNotFound(std::string_view name);
// "invalid account password", code 2.
errors::Error NewErrWrongPassword();

bool IsErrKeyNotFound(const errors::Error& err);
bool IsErrWrongPassword(const errors::Error& err);

// The code of a key error (1 or 2), or 0 for any other error or none.
int Code(const errors::Error& err);

}  // namespace zyx::sdk::crypto::keys::keyerror
