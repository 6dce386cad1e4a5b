// Where test programs find their testdata: the source tree they were built
// from. The build generates the one source that defines it, so the path of
// the checkout is on no other test unit's command line.
#pragma once

namespace zyx::testsupport {

const char* SourceDir();

}  // namespace zyx::testsupport
