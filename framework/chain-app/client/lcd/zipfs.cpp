#include "framework/chain-app/client/lcd/zipfs.h"

#include <zip.h>

#include <mutex>

#include "libs/format/format.h"

namespace zyx::sdk::client::lcd {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, std::span<const uint8_t>> archives;
};

Registry& TheRegistry() {
  static Registry* r = new Registry();
  return *r;
}

std::string ZipErrorText(zip_error_t* e) { return zip_error_strerror(e); }

}  // namespace

errors::Result<std::shared_ptr<const ZipFS>> ZipFS::Open(std::span<const uint8_t> zip) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(zip.data(), zip.size(), 0, &err);
  if (src == nullptr) {
    auto text = ZipErrorText(&err);
    zip_error_fini(&err);
    return {nullptr, format::Errorf("zip: %s", text)};
  }
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (za == nullptr) {
    auto text = ZipErrorText(&err);
    zip_error_fini(&err);
    zip_source_free(src);
    return {nullptr, format::Errorf("zip: %s", text)};
  }
  zip_error_fini(&err);

  auto fs = std::make_shared<ZipFS>();
  errors::Error failure;
  zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n && !failure; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, i, 0, &st) != 0 || st.name == nullptr) {
      failure = format::Errorf("zip: member %d: %s", i, zip_strerror(za));
      break;
    }
    std::string name = st.name;
    if (name.empty() || name.back() == '/') continue;  // directory entries
    zip_file_t* f = zip_fopen_index(za, i, 0);
    if (f == nullptr) {
      failure = format::Errorf("zip: %s: %s", name, zip_strerror(za));
      break;
    }
    std::string content;
    char buf[64 * 1024];
    for (;;) {
      zip_int64_t got = zip_fread(f, buf, sizeof buf);
      if (got < 0) {
        failure = format::Errorf("zip: %s: %s", name, zip_file_strerror(f));
        break;
      }
      if (got == 0) break;
      content.append(buf, static_cast<size_t>(got));
    }
    zip_fclose(f);
    if (!failure && (st.valid & ZIP_STAT_SIZE) != 0 && content.size() != st.size) {
      failure = format::Errorf("zip: %s: size mismatch", name);
    }
    fs->files_.emplace(std::move(name), std::move(content));
  }
  zip_discard(za);  // read-only: closes without writing, frees the source
  if (failure) return {nullptr, failure};
  return {fs, {}};
}

const std::string* ZipFS::Find(std::string_view name) const {
  auto it = files_.find(name);
  return it == files_.end() ? nullptr : &it->second;
}

bool ZipFS::IsDir(std::string_view name) const {
  std::string prefix(name);
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  if (prefix.empty()) return !files_.empty();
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
    auto& r = TheRegistry();
    std::lock_guard lock(r.mu);
    auto it = r.archives.find(ns);
    if (it == r.archives.end()) {
      return {nullptr, format::Errorf("no zip data registered for namespace %q", ns)};
    }
    zip = it->second;
  }
  return ZipFS::Open(zip);
}

}  // namespace zyx::sdk::client::lcd
