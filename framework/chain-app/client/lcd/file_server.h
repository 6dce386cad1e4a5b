// A static file server over a zip-backed file tree, for mounting under a
// path prefix with router::StripPrefix: what is left of the path names the
// file ("" or a directory with its final slash serves that directory's
// index.html). A directory without its final slash is redirected to it;
// anything else answers 404 "404 page not found".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "framework/chain-app/client/lcd/zipfs.h"
#include "framework/chain-app/client/router/router.h"

namespace zyx::sdk::client::lcd {

router::HandlerFunc FileServer(std::shared_ptr<const ZipFS> fs);

// The media type served for a file name, by its extension.
std::string ContentTypeFor(std::string_view name);

}  // namespace zyx::sdk::client::lcd
