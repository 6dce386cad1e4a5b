#include "libs/testsupport/sanitizers.h"

// Each sanitizer's run-time defines its initialiser; a weak reference is
// null unless the program was linked with that run-time. The test-support
// packages themselves may compile without instrumentation (CONVENTIONS.md,
// "Build cost budget"), so the predefined macros of this unit would not say.
extern "C" {
void __asan_init() __attribute__((weak));
void __tsan_init() __attribute__((weak));
}

namespace zyx::testsupport {

bool UnderAddressSanitizer() { return __asan_init != nullptr; }

bool UnderThreadSanitizer() { return __tsan_init != nullptr; }

}  // namespace zyx::testsupport
