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

HeaderList& KeptHeaders() {
  thread_local HeaderList kept;
  return kept;
}

}  // namespace

std::string TakeAnswerRoom(size_t n) {
  std::string text = std::move(KeptText());
  KeptText() = std::string();
  text.clear();
  text.reserve(n);
  return text;
}

void KeepAnswerRoom(std::string&& body) {
  if (body.capacity() > kMaxKeptBytes || body.capacity() <= KeptText().capacity()) return;
  KeptText() = std::move(body);
}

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
