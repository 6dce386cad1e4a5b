// Regular expressions for tests (std::regex's ECMAScript grammar), compiled
// once in the test-support library: std::regex's templates cost a unit that
// instantiates them several seconds of CPU (8 of the API documentation
// test's 25). A test program gets them with `TEST_LIBS libs_testsupport`.
#pragma once

#include <string>
#include <vector>

namespace zyx::testsupport {

// True when `pattern` matches somewhere in `text`.
bool RegexSearch(const std::string& text, const std::string& pattern);

// The groups of the first match of `pattern` in `text` (0: the whole match),
// or none when it does not match.
std::vector<std::string> RegexFind(const std::string& text, const std::string& pattern);

// The groups of every match of `pattern` in `text`, in order.
std::vector<std::vector<std::string>> RegexFindAll(const std::string& text, const std::string& pattern);

// `text` with every match of `pattern` replaced by `replacement` (which may
// name groups as $1, $2, ...).
std::string RegexReplace(const std::string& text, const std::string& pattern, const std::string& replacement);

}  // namespace zyx::testsupport
