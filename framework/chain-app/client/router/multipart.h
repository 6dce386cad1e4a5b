// Reading the text fields of a multipart/form-data body (RFC 7578).
#pragma once

#include <string_view>

#include "framework/chain-app/client/router/router.h"

namespace zyx::sdk::client::router {

// The named text fields of the body (file parts are left out), in order.
// The value holds the fields read before a failure; err names the failure.
errors::Result<Values> ParseMultipartForm(std::string_view content_type, std::string_view body);

// The value of parameter `name` of a header such as Content-Type or
// Content-Disposition (`type; a=b; c="d"`), unquoted; none when absent.
std::optional<std::string> HeaderParam(std::string_view header, std::string_view name);

}  // namespace zyx::sdk::client::router
