/*
 * Gives handlers the path variables, query and form of a request. The query is parsed on demand
 * and cached; ParseForm merges body and query once and keeps its error for later calls. FormValue
 * starts that parse when needed.
 */
#include <algorithm>
#include <cctype>
#include <string>

#include "framework/chain-app/client/router/multipart.h"
#include "framework/chain-app/client/router/router.h"
#include "libs/strings/ascii.h"

namespace zyx::sdk::client::router {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Keeps a pointer, so the server's request must outlive this object.
Request::Request(HTTPRequest& http) : http_(&http), path_(http.Path) {}

std::string Request::Var(std::string_view name) const {
  auto it = vars_.find(name);
  return it == vars_.end() ? std::string() : it->second;
}

const Values& Request::Query() const {
  if (!query_) query_ = ParseQuery(http_->RawQuery).value;
  return *query_;
}

errors::Error Request::ParseForm() {
  if (form_parsed_) return form_err_;
  // Set before the work, so a failed parse is not repeated and the body is not read twice.
  form_parsed_ = true;
  auto note = [this](errors::Error e) {
    if (e && !form_err_) form_err_ = std::move(e);
  };
  const std::string& m = http_->Method;
  if (m == "POST" || m == "PUT" || m == "PATCH") {
    const std::string content_type = http_->Header("Content-Type");
    // Lower case is for this comparison alone; the multipart parser gets the header as sent, since
    // boundaries are case-sensitive.
    const std::string media =
        strings::ToLowerAscii(Trim(std::string_view(content_type).substr(0, content_type.find(';'))));
    if (media == "application/x-www-form-urlencoded") {
      auto body = http_->ReadBody();
      if (body.err) {
        note(body.err);
      } else {
        auto parsed = ParseQuery(body.value);
        post_form_ = std::move(parsed.value);
        note(parsed.err);
      }
    } else if (media == "multipart/form-data") {
      auto body = http_->ReadBody();
      if (body.err) {
        note(body.err);
      } else {
        auto parsed = ParseMultipartForm(content_type, body.value);
        post_form_ = std::move(parsed.value);
        note(parsed.err);
      }
    }
  }
  form_ = post_form_;
  auto query = ParseQuery(http_->RawQuery);
  note(query.err);
  // Body values stand first: page=7 in the body and page=2 in the URL give {7, 2}.
  for (auto& [k, vs] : query.value) {
    auto& into = form_[k];
    into.insert(into.end(), vs.begin(), vs.end());
  }
  // An earlier Query() result stays in place, so references to it remain valid.
  if (!query_) query_ = std::move(query.value);
  return form_err_;
}

std::string Request::FormValue(std::string_view key) {
  if (!form_parsed_) static_cast<void>(ParseForm());  // as a form reader does: a bad form leaves what was read
  return FirstValue(form_, key);
}

}  // namespace zyx::sdk::client::router
