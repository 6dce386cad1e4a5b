/*
 * Turns zip archives held in memory into maps from file name to content. RegisterZipData stores
 * only a view of the bytes per namespace; OpenZipFS looks the view up under the registry's mutex
 * and hands it to ZipFS::Open, which decompresses every file. libzip is reached through a table of
 * function pointers filled on first use, so Open checks that table's error before calling through
 * it. After Open returns, lookups touch only the map and need neither libzip nor the archive
 * bytes.
 */
#include "framework/chain-app/client/lcd/zipfs.h"

#include <zip.h>

#include <mutex>

#include "libs/dynlib/dynlib.h"
#include "libs/format/format.h"

namespace zyx::sdk::client::lcd {
namespace {

// libzip (with the compression libraries it brings) is opened by the first
// archive read rather than linked: only the REST server's API viewer reads
// one, and every other run of the client would load and relocate it.
// clang-format off
#define ZYX_LCD_ZIP_FUNCTIONS(X)                                                                    \
  X(zip_error_init) X(zip_error_fini) X(zip_error_strerror) X(zip_source_buffer_create)             \
  X(zip_source_free) X(zip_open_from_source) X(zip_get_num_entries) X(zip_stat_init)               \
  X(zip_stat_index) X(zip_strerror) X(zip_fopen_index) X(zip_fread) X(zip_file_strerror)           \
  X(zip_fclose) X(zip_discard)
// clang-format on

struct ZipApi {
// zip_fread, for example, becomes a pointer member of the same name, typed from zip.h. decltype
// doesn't evaluate its operand, so no link-time reference to libzip arises.
#define ZYX_LCD_ZIP_MEMBER(name) decltype(&::name) name = nullptr;
  ZYX_LCD_ZIP_FUNCTIONS(ZYX_LCD_ZIP_MEMBER)
#undef ZYX_LCD_ZIP_MEMBER
  std::string error;  // why it could not be opened; empty when it was
};

// Opened once, never closed.
const ZipApi& Zip() {
  // Initialising a local static is thread-safe and happens once, so a failed load is remembered
  // too: later calls see the same error without a retry.
  static const ZipApi api = [] {
    ZipApi a;
    dynlib::Library lib("libzip.so.4");
#define ZYX_LCD_ZIP_BIND(name) lib.Bind(#name, &a.name);
    ZYX_LCD_ZIP_FUNCTIONS(ZYX_LCD_ZIP_BIND)
#undef ZYX_LCD_ZIP_BIND
    a.error = lib.Error();
    return a;
  }();
  return api;
}

struct Registry {
  std::mutex mu;
  std::map<std::string, std::span<const uint8_t>> archives;
};

Registry& TheRegistry() {
  // Created on first use, so registration works from static initialisers in any order, and never
  // deleted, so it stays usable during exit.
  static Registry* r = new Registry();
  return *r;
}

std::string ZipErrorText(zip_error_t* e) { return Zip().zip_error_strerror(e); }

}  // namespace

errors::Result<std::shared_ptr<const ZipFS>> ZipFS::Open(std::span<const uint8_t> zip) {
  if (!Zip().error.empty()) return {nullptr, format::Errorf("zip: %s", Zip().error)};
  zip_error_t err;
  Zip().zip_error_init(&err);
  // The 0 tells libzip not to free the buffer. It reads the caller's bytes in place, so they must
  // stay valid until zip_discard.
  zip_source_t* src = Zip().zip_source_buffer_create(zip.data(), zip.size(), 0, &err);
  if (src == nullptr) {
    auto text = ZipErrorText(&err);
    Zip().zip_error_fini(&err);
    return {nullptr, format::Errorf("zip: %s", text)};
  }
  zip_t* za = Zip().zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (za == nullptr) {
    // The message belongs to err, so it is copied before err is finalised.
    auto text = ZipErrorText(&err);
    Zip().zip_error_fini(&err);
    // Only a successful open takes ownership of the source; after a failure it is still ours to
    // free.
    Zip().zip_source_free(src);
    return {nullptr, format::Errorf("zip: %s", text)};
  }
  Zip().zip_error_fini(&err);

  auto fs = std::make_shared<ZipFS>();
  errors::Error failure;
  zip_int64_t n = Zip().zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n && !failure; ++i) {
    zip_stat_t st;
    Zip().zip_stat_init(&st);
    if (Zip().zip_stat_index(za, i, 0, &st) != 0 || st.name == nullptr) {
      failure = format::Errorf("zip: member %d: %s", i, Zip().zip_strerror(za));
      break;
    }
    std::string name = st.name;
    // Directories aren't stored; IsDir infers them from the file names.
    if (name.empty() || name.back() == '/') continue;  // directory entries
    zip_file_t* f = Zip().zip_fopen_index(za, i, 0);
    if (f == nullptr) {
      failure = format::Errorf("zip: %s: %s", name, Zip().zip_strerror(za));
      break;
    }
    std::string content;
    char buf[64 * 1024];
    for (;;) {
      zip_int64_t got = Zip().zip_fread(f, buf, sizeof buf);
      if (got < 0) {
        // Taken before zip_fclose, which frees f and its message.
        failure = format::Errorf("zip: %s: %s", name, Zip().zip_file_strerror(f));
        break;
      }
      if (got == 0) break;
      content.append(buf, static_cast<size_t>(got));
    }
    Zip().zip_fclose(f);
    // Compares with the recorded size only when the archive supplies one.
    if (!failure && (st.valid & ZIP_STAT_SIZE) != 0 && content.size() != st.size) {
      failure = format::Errorf("zip: %s: size mismatch", name);
    }
    // emplace keeps the first content if a name repeats. After a failure the entry doesn't matter,
    // because the whole tree is dropped below.
    fs->files_.emplace(std::move(name), std::move(content));
  }
  Zip().zip_discard(za);  // read-only: closes without writing, frees the source
  if (failure) return {nullptr, failure};
  return {fs, {}};
}

const std::string* ZipFS::Find(std::string_view name) const {
  // The map's transparent comparison looks up a string_view without building a string. The pointer
  // is valid as long as this ZipFS lives.
  auto it = files_.find(name);
  return it == files_.end() ? nullptr : &it->second;
}

bool ZipFS::IsDir(std::string_view name) const {
  std::string prefix(name);
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  if (prefix.empty()) return !files_.empty();
  // The first name not below the prefix shows whether any file has it. With only "css/a.css"
  // stored, "css" becomes "css/" and finds it; "cs" becomes "cs/", lands on the same name and
  // fails the comparison.
  auto it = files_.lower_bound(prefix);
  return it != files_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> ZipFS::Names() const {
  std::vector<std::string> out;
  out.reserve(files_.size());
  for (const auto& [name, _] : files_) out.push_back(name);
  return out;
}

void RegisterZipData(const std::string& ns, std::span<const uint8_t> zip) {
  auto& r = TheRegistry();
  std::lock_guard lock(r.mu);
  r.archives[ns] = zip;
}

errors::Result<std::shared_ptr<const ZipFS>> OpenZipFS(const std::string& ns) {
  std::span<const uint8_t> zip;
  {
    // The lock covers the lookup alone, so decompression doesn't hold up other callers.
    auto& r = TheRegistry();
    std::lock_guard lock(r.mu);
    auto it = r.archives.find(ns);
    if (it == r.archives.end()) {
      return {nullptr, format::Errorf("no zip data registered for namespace %q", ns)};
    }
    // Copies the view, so registering the namespace again doesn't disturb this open.
    zip = it->second;
  }
  return ZipFS::Open(zip);
}

}  // namespace zyx::sdk::client::lcd
