// ObjectMembers into a list the caller keeps: a hot path that splits one
// object per call (a request, its parameters) reuses the list's room.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "libs/errors/errors.h"
#include "libs/json/json.h"

namespace zyx::json {

// ObjectMembers' members in `out` (replacing what it held), or its error
// with `out` emptied.
errors::Error ObjectMembersInto(std::string_view text, std::string_view what, std::vector<Member>& out);

// A member whose key is written without escapes, as views into the text.
struct MemberView {
  std::string_view key;  // between its quotes
  std::string_view raw;  // the value text, blanks trimmed
};
// The members of a short valid object whose keys are all plain ASCII
// without escapes, split in one pass into `out` (replacing what it held),
// as ObjectMembersInto splits them; false, with `out` emptied, for any other
// text (ObjectMembersInto then reads it, and names any fault).
bool PlainMembersInto(std::string_view text, std::vector<MemberView>& out);

// Gives a kept list's room back after a call that split an object of many
// members or long keys, so that one large request is not held on its
// thread; the views into the split text are dropped.
class KeptMembers {
 public:
  explicit KeptMembers(std::vector<Member>& list) : list_(list) {}
  ~KeptMembers() {
    if (list_.capacity() > kKeep) {
      std::vector<Member>().swap(list_);
      return;
    }
    for (auto& m : list_) {
      m.raw = {};
      if (m.key.capacity() > kKeepKey) std::string().swap(m.key);
    }
  }
  KeptMembers(const KeptMembers&) = delete;
  KeptMembers& operator=(const KeptMembers&) = delete;

 private:
  static constexpr size_t kKeep = 16;
  static constexpr size_t kKeepKey = 64;
  std::vector<Member>& list_;
};

}  // namespace zyx::json
