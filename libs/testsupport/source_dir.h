// Where test programs find their testdata: the source tree they were built
// from. The build generates the one source that defines it, so the path of
// the checkout reaches a single object and every other test object is the
// same in any clone (the compiler cache serves them across checkouts).
#pragma once

namespace zyx::testsupport {

const char* SourceDir();

}  // namespace zyx::testsupport
