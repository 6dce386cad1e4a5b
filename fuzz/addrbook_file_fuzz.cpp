// The address book file as the node finds it at start (a file an older
// version, a crash or a hand wrote). A file that is no book at all, or a
// bucket type other than new and old, stops the start with a message
// (errors::Panic, caught here); anything else loads, dropping the entries
// it cannot use. A loaded book saves a file that loads to the same book
// and saves to the same bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/consensus/vestragraph/p2p/pex/addrbook.h"
#include "fuzz/check.h"
#include "libs/log/logger.h"
#include "libs/os/os.h"

namespace {

namespace pex = zyx::vestragraph::p2p::pex;

std::string PathOf(const char* what) {
  return (std::filesystem::temp_directory_path() /
          ("zyx-fuzz-addrbook-" + std::string(what) + "-" + std::to_string(::getpid()) + ".json"))
      .string();
}

// The book over `path`, started; none when the file stops the start.
std::shared_ptr<pex::addrBook> Load(const std::string& path) {
  auto book = std::make_shared<pex::addrBook>(path, false);
  book->SetLogger(zyx::log::NewNopLogger());
  try {
    ZYX_FUZZ_CHECK(!book->Start());
  } catch (const zyx::errors::Panic&) {
    return nullptr;
  }
  return book;
}

void Stopped(pex::addrBook& book) {
  static_cast<void>(book.Stop());
  book.Wait();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string* const first = new std::string(PathOf("in"));
  static const std::string* const second = new std::string(PathOf("again"));
  ZYX_FUZZ_CHECK(!zyx::os::WriteFile(*first, std::string_view(reinterpret_cast<const char*>(data), size), 0600));
  auto book = Load(*first);
  if (!book) return 0;
  book->Save();
  const int size1 = book->Size();
  Stopped(*book);
  auto saved = zyx::os::ReadFile(*first);
  ZYX_FUZZ_CHECK(!saved.err);
  ZYX_FUZZ_CHECK(!zyx::os::WriteFile(*second, saved.value, 0600));
  auto again = Load(*second);
  ZYX_FUZZ_CHECK(again != nullptr);
  ZYX_FUZZ_CHECK(again->Size() == size1);
  again->Save();
  Stopped(*again);
  auto resaved = zyx::os::ReadFile(*second);
  ZYX_FUZZ_CHECK(!resaved.err && resaved.value == saved.value);
  return 0;
}
