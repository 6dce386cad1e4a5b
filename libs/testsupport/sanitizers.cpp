#include "libs/testsupport/sanitizers.h"

namespace zyx::testsupport {

bool UnderSanitizers() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

}  // namespace zyx::testsupport
