#include "core/consensus/vestragraph/rpc/lib/server/answer_room.h"

namespace zyx::vestragraph::rpc::lib::server::detail {

namespace {

// Room past this is given back to the heap rather than kept on the thread.
constexpr size_t kMaxKeptBytes = 64 * 1024;
constexpr size_t kMaxKeptHeaders = 32;

std::string& KeptText() {
  thread_local std::string kept;
  return kept;
}

std::string& KeptRequestText() {
  thread_local std::string kept;
  return kept;
}

// Takes the kept text, leaving none behind.
std::string TakeText(std::string& kept, size_t n) {
  std::string text = std::move(kept);
  kept = std::string();
  text.clear();
  text.reserve(n);
  return text;
}

// Keeps the text's room where it is more than the kept one's.
void KeepText(std::string& kept, std::string&& text) {
  if (text.capacity() > kMaxKeptBytes || text.capacity() <= kept.capacity()) return;
  kept = std::move(text);
}

HeaderList& KeptHeaders() {
  thread_local HeaderList kept;
  return kept;
}

}  // namespace

std::string TakeAnswerRoom(size_t n) { return TakeText(KeptText(), n); }

void KeepAnswerRoom(std::string&& body) { KeepText(KeptText(), std::move(body)); }

std::string TakeRequestRoom() { return TakeText(KeptRequestText(), 0); }

void KeepRequestRoom(std::string&& body) { KeepText(KeptRequestText(), std::move(body)); }

HeaderList TakeHeaderList(size_t n) {
  HeaderList list = std::move(KeptHeaders());
  KeptHeaders() = HeaderList();
  list.clear();
  list.reserve(n);
  return list;
}

void KeepHeaderList(HeaderList&& list) {
  if (list.capacity() > kMaxKeptHeaders || list.capacity() <= KeptHeaders().capacity()) return;
  KeptHeaders() = std::move(list);
}

}  // namespace zyx::vestragraph::rpc::lib::server::detail
