/*
 * Turns a request path into a name in the zip tree and answers with the file, a directory's index
 * page, a redirect or 404. The handler cleans the path, drops its leading slash and then tries
 * index, file and directory in that order. It shares ownership of the tree, so the tree lives as
 * long as the handler does.
 */
#include "framework/chain-app/client/lcd/file_server.h"

#include <utility>

#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"

namespace zyx::sdk::client::lcd {
namespace {

// A HEAD request gets the same status and type as GET, but no body.
void ServeContent(router::ResponseWriter& w, const router::Request& req, std::string_view name,
                  const std::string& content) {
  w.SetHeader("Content-Type", ContentTypeFor(name));
  w.WriteHeader(200);
  if (req.Method() != "HEAD") (void)w.Write(content);
}

}  // namespace

std::string ContentTypeFor(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".yaml", "application/yaml"},
      {".yml", "application/yaml"},
  };
  // The match is case-sensitive and the first hit wins; "a.JSON" falls through to plain text.
  for (const auto& [ext, type] : kTypes) {
    if (name.ends_with(ext)) return std::string(type);
  }
  return "text/plain; charset=utf-8";
}

router::HandlerFunc FileServer(std::shared_ptr<const ZipFS> fs) {
  return [fs = std::move(fs)](router::ResponseWriter& w, router::Request& req) {
    // "/a/../b" and the like are resolved first, never above the tree's root.
    std::string clean = router::CleanPath("/" + req.Path());
    std::string name = clean.substr(1);
    // The root gives an empty name and so "index.html"; "docs/" gives "docs/index.html".
    if (name.empty() || name.back() == '/') {
      const std::string* index = fs->Find(name + "index.html");
      if (index == nullptr) return router::NotFound(w);
      return ServeContent(w, req, "index.html", *index);
    }
    if (const std::string* file = fs->Find(name)) return ServeContent(w, req, name, *file);
    if (fs->IsDir(name)) {
      // A relative target keeps whatever prefix the client came through.
      std::string location = name.substr(name.rfind('/') + 1) + "/";
      // For the name "a/b" with the query "x=1" the target becomes "b/?x=1".
      if (!req.RawQuery().empty()) location += "?" + req.RawQuery();
      w.SetHeader("Location", location);
      w.WriteHeader(301);
      return;
    }
    router::NotFound(w);
  };
}

}  // namespace zyx::sdk::client::lcd
