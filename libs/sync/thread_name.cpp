#include "libs/sync/thread_name.h"

#include <pthread.h>

#include <cstddef>
#include <string>

namespace zyx::sync {

namespace {

// What the kernel keeps of a thread's name, the closing zero aside.
constexpr size_t kMaxNameBytes = 15;

}  // namespace

void NameThread(std::string_view name) {
  name = name.substr(0, name.find('\0'));
  if (name.size() > kMaxNameBytes) {
    size_t n = kMaxNameBytes;
    // Back to the start of the character the cut falls in, so a tool
    // showing the name sees no broken sequence.
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    name = name.substr(0, n);
  }
  const std::string cut(name);
  // A refusal (ERANGE, or no /proc under some sandboxes) changes nothing
  // the thread does: its name is only for people looking at it.
  static_cast<void>(::pthread_setname_np(::pthread_self(), cut.c_str()));
}

}  // namespace zyx::sync
