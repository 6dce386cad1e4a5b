// Whether the running test program was built with AddressSanitizer or
// ThreadSanitizer. The sanitizer build instruments the libraries and
// programs but may compile the test sources themselves without
// instrumentation, so a test cannot tell from its own predefined macros:
// these ask the running process whether the sanitizer's run-time is there.
#pragma once

namespace zyx::testsupport {

// The code under test runs several times slower under either, which long
// races against a live chain must allow for.
bool UnderAddressSanitizer();
bool UnderThreadSanitizer();

}  // namespace zyx::testsupport
