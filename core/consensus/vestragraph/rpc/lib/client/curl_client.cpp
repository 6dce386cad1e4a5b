/*
 * Carries out the JSON-RPC client's HTTP POSTs with libcurl, which is loaded at run time on first
 * use. A call checks its scheme and the fixed dial address, borrows an easy handle from a pool,
 * sets it up, performs the transfer and returns the handle for reuse. The function table is shared
 * by the whole process, while each client has its own pool and address. DefaultHTTPClient checks
 * that the table loaded before it builds a client, because the client calls through the pointers
 * unchecked.
 */
#include <curl/curl.h>

#include <mutex>
#include <string>

#include "core/consensus/vestragraph/rpc/lib/client/http_client.h"
#include "libs/dynlib/dynlib.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::rpc::lib::client {

namespace {

// libcurl is opened by the first client rather than linked: it brings
// about twenty libraries (GnuTLS with p11-kit, Kerberos, LDAP, SSH, ...)
// whose loading, relocation and initialisers were most of the start-up of
// a process that never calls a node (`zyxcli version`, the key commands).
struct CurlApi {
  CURLcode (*global_init)(long flags) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  std::string error;  // why it could not be opened; empty when it was
};

// Opened and initialised once, never closed.
const CurlApi& Curl() {
  // Initialisation of a local static runs once even when several threads arrive together, so the
  // global set-up is not repeated or raced.
  static const CurlApi api = [] {
    CurlApi a;
    dynlib::Library lib("libcurl.so.4");
    lib.Bind("curl_global_init", &a.global_init);
    lib.Bind("curl_easy_init", &a.easy_init);
    lib.Bind("curl_easy_setopt", &a.easy_setopt);
    lib.Bind("curl_easy_perform", &a.easy_perform);
    lib.Bind("curl_easy_getinfo", &a.easy_getinfo);
    lib.Bind("curl_easy_cleanup", &a.easy_cleanup);
    lib.Bind("curl_easy_strerror", &a.easy_strerror);
    lib.Bind("curl_slist_append", &a.slist_append);
    lib.Bind("curl_slist_free_all", &a.slist_free_all);
    a.error = lib.Error();
    // With a failed load the pointer may be unset, so global_init is called only when no error was
    // recorded.
    if (a.error.empty()) a.global_init(CURL_GLOBAL_ALL);
    return a;
  }();
  return api;
}

// libcurl may deliver the answer in several pieces, so each is appended. Returning a number other
// than size * n would make libcurl abort the transfer.
size_t Collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// A pool of easy handles: each keeps its own connections alive, so idle
// connections are reused by the next call on any thread.
class CurlClient : public HTTPClient {
 public:
  explicit CurlClient(Dialer d) : api_(Curl()), dialer_(std::move(d)) {}
  // Cleans up the idle handles only; a handle still lent to a running Post is not in the list, so
  // no call may be in progress here.
  ~CurlClient() override {
    for (CURL* h : idle_) api_.easy_cleanup(h);
  }

  errors::Result<HTTPAnswer> Post(const HTTPPost& post) override {
    // Without "://" the find gives npos and the whole URL is taken as the scheme, which the next
    // check rejects.
    std::string scheme = post.url.substr(0, post.url.find("://"));
    if (scheme != "http" && scheme != "https") {
      return format::Errorf("Post %q: unsupported protocol scheme %q", post.url, scheme);
    }
    std::string connect_to;
    if (dialer_.network == "tcp") {
      const size_t colon = dialer_.address.rfind(':');
      const std::string port = colon == std::string::npos ? "" : dialer_.address.substr(colon + 1);
      if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) {
        return format::Errorf("Post %q: dial tcp %s: invalid address", post.url, dialer_.address);
      }
      // Any host of the URL goes to the fixed address.
      connect_to = "::" + dialer_.address;
    } else if (dialer_.network != "unix") {
      return format::Errorf("Post %q: dial %s: unknown network %s", post.url, dialer_.network, dialer_.network);
    }

    CURL* h = Take();
    if (h == nullptr) return errors::Error::New("Post: cannot create a transfer handle");
    std::string body;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    // A header name with nothing after the colon tells libcurl to leave out the one it would add
    // itself.
    headers = api_.slist_append(headers, "Expect:");
    headers = api_.slist_append(headers, "Accept:");
    for (const auto& [k, v] : post.headers) headers = api_.slist_append(headers, (k + ": " + v).c_str());
    curl_slist* connect = nullptr;
    if (!connect_to.empty()) connect = api_.slist_append(connect, connect_to.c_str());

    api_.easy_setopt(h, CURLOPT_URL, post.url.c_str());
    api_.easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so post.body must stay unchanged until the
    // transfer ends. The explicit size lets the body contain zero bytes.
    api_.easy_setopt(h, CURLOPT_POSTFIELDS, post.body.data());
    api_.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.body.size()));
    api_.easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    api_.easy_setopt(h, CURLOPT_CONNECT_TO, connect);
    if (dialer_.network == "unix") api_.easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, dialer_.address.c_str());
    api_.easy_setopt(h, CURLOPT_PROXY, "");  // no proxy, whatever the environment says
    // Keeps libcurl from using signals for time-outs, which matters when several threads make
    // calls.
    api_.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    api_.easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
    api_.easy_setopt(h, CURLOPT_WRITEDATA, &body);
    api_.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    api_.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    const CallTimeouts limits = DefaultCallTimeouts();
    api_.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    api_.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.call.count()));

    CURLcode rc = api_.easy_perform(h);
    long status = 0;
    api_.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // The handle outlives this call, so the pointers to the lists and locals are cleared before it
    // goes back to the pool. The lists are freed only now because the transfer reads them.
    api_.easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    api_.easy_setopt(h, CURLOPT_CONNECT_TO, nullptr);
    api_.easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    api_.easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    api_.slist_free_all(headers);
    api_.slist_free_all(connect);
    // A handle is returned after a failed transfer too; the next Post sets its options again.
    Give(h);
    if (rc != CURLE_OK) {
      // The error buffer holds the more specific message when libcurl filled it; otherwise the
      // general text for the code is used.
      std::string why = errbuf[0] != 0 ? std::string(errbuf) : std::string(api_.easy_strerror(rc));
      return format::Errorf("Post %q: %s", post.url, why);
    }
    return HTTPAnswer{static_cast<int>(status), std::move(body)};
  }

 private:
  // Takes the most recently returned handle, whose connection is the likeliest to be still open. A
  // new handle is created outside the lock, so the pool grows to the largest number of
  // simultaneous calls.
  CURL* Take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    return api_.easy_init();
  }
  void Give(CURL* h) {
    std::lock_guard lock(mu_);
    idle_.push_back(h);
  }

  const CurlApi& api_;
  Dialer dialer_;
  std::mutex mu_;
  // Handles not in use, guarded by mu_. They all belong to one dialer_, so a kept connection is
  // never reused for another address.
  std::vector<CURL*> idle_;
};

}  // namespace

// The address is parsed first, so a bad one is reported before libcurl is loaded.
errors::Result<std::shared_ptr<HTTPClient>> DefaultHTTPClient(std::string_view remote) {
  auto d = MakeHTTPDialer(remote);
  if (d.err) return d.err;
  if (!Curl().error.empty()) return errors::Error::New(Curl().error);
  return std::shared_ptr<HTTPClient>(std::make_shared<CurlClient>(std::move(d.value)));
}

}  // namespace zyx::vestragraph::rpc::lib::client
