/*
 * Base versions of the views and walks, built on Valid, Key, Value and Next, which a backend may
 * override with faster ones.
 */
#include "libs/state-db/cv-db/db.h"

namespace zyx::state_db::cv_db {

// The copy stays in held_key_, so the view holds only until the next call.
ByteView Iterator::KeyView() {
  held_key_ = Key();
  return held_key_;
}

ByteView Iterator::ValueView() {
  held_value_ = Value();
  return held_value_;
}

bool Iterator::Entry(ByteView& key, ByteView& value) {
  if (!Valid()) return false;
  key = KeyView();
  value = ValueView();
  return true;
}

bool Iterator::NextEntry(ByteView& key, ByteView& value) {
  Next();
  return Entry(key, value);
}

void Iterator::Walk(Visitor visit) {
  ByteView k, v;
  for (bool at = Entry(k, v); at && visit(k, v); at = NextEntry(k, v)) {
  }
}

}  // namespace zyx::state_db::cv_db
