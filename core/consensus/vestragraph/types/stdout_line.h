// The engine's diagnostic lines on standard output: the application-hash
// lines of block making, committing and saving, validator-set changes and
// events dropped from a frame. Operators and tests read them as they stand.
#pragma once

#include <initializer_list>
#include <string_view>

namespace zyx::vestragraph::types {

// The items separated by one blank, then a line break, written in one piece
// and flushed.
void PrintStdoutLine(std::initializer_list<std::string_view> items);

}  // namespace zyx::vestragraph::types
