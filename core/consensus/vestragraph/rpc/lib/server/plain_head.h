// The ordinary request read without Beast's parser (internal to the HTTP
// server's sources): an HTTP/1.1 head of plain fields whose body, of a
// stated length or none, is already all in the buffer. Anything else (a
// head or body not all there, HTTP/1.0, obsolete folding, characters
// outside the plain ones, the fields that steer the framing or the
// connection beyond "keep-alive" and "close", a head over the limit) is
// left to Beast, which reads such requests as it always has; where this
// reads a request it gives exactly what Beast's parse gives.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "core/consensus/vestragraph/rpc/lib/types/types.h"

namespace zyx::vestragraph::rpc::lib::server::detail {

struct PlainHead {
  // Fields beyond this many leave the request to Beast.
  static constexpr size_t kMaxFields = 32;

  std::string_view method;
  std::string_view target;
  std::array<std::pair<std::string_view, std::string_view>, kMaxFields> fields;
  size_t field_count = 0;
  std::string_view host;  // the Host field's value, "" without one
  bool head_method = false;
  bool keep_alive = true;
  std::string_view body;
  size_t size = 0;  // the head's bytes and the body's
};

// Reads the request at the start of `bytes` into `out` (views of `bytes`);
// false, `out` unspecified, when it is not a plain request all there or its
// head is over `header_limit` bytes.
bool ReadPlainHead(std::string_view bytes, size_t header_limit, PlainHead& out);

// Appends the path with its %XX escapes decoded (a broken escape is kept
// as it is).
void AppendPathUnescaped(std::string& out, std::string_view in);

// Sets every field of `req` but its headers (the one place that knows them
// all, for either reading of a request): method, target, path, query, Host,
// the remote address, a fresh context, and no body read or source yet.
void FillRequestExceptHeaders(types::HTTPRequest& req, std::string_view method, std::string_view target,
                              std::string_view host, const std::string& remote);

// Makes `req` the request of a plain head, as FillRequest makes it of
// Beast's parse, without its body source.
void FillRequestPlain(types::HTTPRequest& req, const PlainHead& head, const std::string& remote);

}  // namespace zyx::vestragraph::rpc::lib::server::detail
