// The terminal side of the input operations: the standard descriptors,
// hidden entry and whole writes. Used by input.cpp; callers use input.h.
#pragma once

#include <string>
#include <string_view>

#include "libs/errors/errors.h"

namespace zyx::sdk::client::input {

// Writes all of `text` to the descriptor (retrying short and interrupted
// writes) after flushing the C++ streams, so output stays in order with
// what was written through std::cout and std::cerr. Failures are ignored:
// prompts are best effort.
void WriteAll(int fd, std::string_view text);

// Turns echo off on the terminal `fd`, writes `prompt` to `prompt_fd` (so
// nothing typed after the prompt shows), reads one line and restores the
// terminal's settings. The line is returned without its line
// feed and without one trailing carriage return. End of input before any
// byte gives errors::ErrEOF(); end of input after some bytes ends the line.
errors::Result<std::string> ReadHiddenLine(int fd, int prompt_fd, std::string_view prompt);

}  // namespace zyx::sdk::client::input
