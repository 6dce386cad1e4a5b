/*
 * Sends one HTTP request through a libcurl easy handle and gathers the answer into a Response. Do
 * sets the handle up afresh, and while curl_easy_perform blocks, libcurl feeds header lines to
 * OnHeader and body chunks to OnBody, both writing into the same local Response. The status is
 * read only after the transfer has succeeded. The handle lives as long as the Client, so requests
 * on one Client must not overlap.
 */
#include "framework/chain-app/client/lcd/testclient/testclient.h"

#include <curl/curl.h>
#include <strings.h>

#include <mutex>

#include "libs/format/format.h"

namespace zyx::sdk::client::lcd::testclient {
namespace {

// libcurl may deliver the body in several chunks, hence the append. Returning any count other than
// size * n makes it abort the transfer.
size_t OnBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// Runs once per header line: "Content-Type: text/html\r\n" is stored as "Content-Type" and
// "text/html". The blank line that ends the headers has no colon and is passed over.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* res = static_cast<Response*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    res->headers.clear();  // a new answer (after 100 Continue)
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
      value.remove_suffix(1);
    }
    res->headers.emplace_back(std::string(name), std::string(value));
  }
  return size * n;
}

}  // namespace

std::string Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // Comparing sizes first rules out prefix matches and bounds strncasecmp, since a string_view
    // need not end in a NUL.
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return "";
}

bool Response::HasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return true;
  }
  return false;
}

struct Client::Impl {
  CURL* curl = nullptr;
};

Client::Client() : impl_(std::make_unique<Impl>()) {
  static std::once_flag once;
  // Global set-up has to finish before any handle is made; call_once makes clients constructed
  // concurrently wait for it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  impl_->curl = curl_easy_init();
}

Client::~Client() {
  if (impl_->curl != nullptr) curl_easy_cleanup(impl_->curl);
}

errors::Result<Response> Client::Do(const std::string& method, const std::string& url,
                                    const std::vector<std::pair<std::string, std::string>>& headers,
                                    const std::string& body) {
  CURL* c = impl_->curl;
  if (c == nullptr) return {{}, errors::Error::New("curl: no handle")};
  Response res;
  // Drops the previous request's options, such as NOBODY or pointers to its response, but keeps
  // live connections for reuse.
  curl_easy_reset(c);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &res.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &res);
  if (method == "HEAD") {
    // Without this libcurl would wait for a body that a HEAD answer never carries.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method != "GET" || !body.empty()) {
    // Replaces only the method word; the body comes from POSTFIELDS. A GET without a body skips
    // this branch, as GET is the default after a reset.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!body.empty() || method == "POST" || method == "PUT") {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
      // The explicit size lets a body hold NUL bytes. libcurl doesn't copy the body, so it must
      // outlive the perform call.
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
  }
  curl_slist* list = nullptr;
  for (const auto& [k, v] : headers) list = curl_slist_append(list, (k + ": " + v).c_str());
  // A name with nothing after the colon removes that header, so libcurl doesn't pause for a 100
  // Continue before sending a large body.
  if (method == "POST" || method == "PUT") list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  CURLcode rc = curl_easy_perform(c);
  // The handle only borrows the list, so it can be freed no earlier than this.
  curl_slist_free_all(list);
  if (rc != CURLE_OK) return {{}, format::Errorf("%s %s: %s", method, url, curl_easy_strerror(rc))};
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  res.status = static_cast<int>(status);
  return {std::move(res), {}};
}

errors::Result<Response> Get(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers) {
  Client c;
  return c.Do("GET", url, headers);
}

}  // namespace zyx::sdk::client::lcd::testclient
