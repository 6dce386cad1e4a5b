// The zip-backed file tree: zip archives compiled into the program,
// registered at start-up under a namespace and opened as a read-only tree
// of files when something serves them.
//
//   RegisterZipData("default", SwaggerUIArchive());   // at start-up
//   auto fs = OpenZipFS("default");                   // when mounting
//   const std::string* page = fs.value->Find("index.html");
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::sdk::client::lcd {

// An opened archive: every member decompressed once, then read-only, so any
// number of threads may read it.
class ZipFS {
 public:
  // Reads a zip archive; a damaged archive or member is an error.
  static errors::Result<std::shared_ptr<const ZipFS>> Open(std::span<const uint8_t> zip);

  // The content of the file with that name ("dir/file.txt", no leading
  // slash), or null when there is none.
  const std::string* Find(std::string_view name) const;
  // Whether the name ("" for the root, "dir" or "dir/") holds files.
  bool IsDir(std::string_view name) const;
  // Every file name, sorted.
  std::vector<std::string> Names() const;

 private:
  std::map<std::string, std::string, std::less<>> files_;
};

// Registers the archive bytes (which must stay valid for the process's life)
// under a namespace; registering a namespace again replaces its archive.
void RegisterZipData(const std::string& ns, std::span<const uint8_t> zip);

// Opens the archive registered under the namespace: "no zip data
// registered for namespace %q" when there is none, else Open's error.
errors::Result<std::shared_ptr<const ZipFS>> OpenZipFS(const std::string& ns);

}  // namespace zyx::sdk::client::lcd
