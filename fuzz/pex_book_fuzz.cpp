// A peer-exchange message as an outbound peer or a seed answers: the
// addresses it carries go into an address book, which is saved and loaded
// again, as at the node's next start. The first input byte picks a strict
// or a loose book. Whatever the peer sent, the book never crashes, the file
// it writes loads (a peer's address must never stop the next start) and
// the loaded book holds what was saved.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/consensus/vestragraph/p2p/pex/addrbook.h"
#include "core/consensus/vestragraph/p2p/pex/messages.h"
#include "fuzz/check.h"
#include "libs/log/logger.h"

namespace {

namespace p2p = zyx::vestragraph::p2p;
namespace pex = zyx::vestragraph::p2p::pex;

const std::string& BookPath() {
  static const auto* const path = new std::string(
      (std::filesystem::temp_directory_path() / ("zyx-fuzz-pex-book-" + std::to_string(::getpid()) + ".json"))
          .string());
  return *path;
}

std::shared_ptr<pex::addrBook> Started(bool strict) {
  auto book = std::make_shared<pex::addrBook>(BookPath(), strict);
  book->SetLogger(zyx::log::NewNopLogger());
  ZYX_FUZZ_CHECK(!book->Start());
  return book;
}

void Stopped(pex::addrBook& book) {
  static_cast<void>(book.Stop());
  book.Wait();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto msg = pex::decodeMsg(std::span<const uint8_t>(data + 1, size - 1));
  if (msg.err) return 0;
  const auto* addrs = dynamic_cast<const pex::pexAddrsMessage*>(msg.value.get());
  if (addrs == nullptr) return 0;
  std::filesystem::remove(BookPath());
  const p2p::NetAddress src(std::string(40, 'a'), p2p::IPAddr::V4(8, 8, 8, 8), 26656);
  auto book = Started(data[0] % 2 == 1);
  for (const auto& na : addrs->Addrs) {
    if (book->AddAddress(na, src)) continue;  // refused: any reason
    ZYX_FUZZ_CHECK(!na.Valid());              // only valid addresses are kept
  }
  const int kept = book->Size();
  book->Save();
  Stopped(*book);
  auto again = Started(false);  // throws (and so fails) on a file it cannot load
  ZYX_FUZZ_CHECK(again->Size() == kept);
  Stopped(*again);
  return 0;
}
