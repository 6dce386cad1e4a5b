#include <curl/curl.h>

#include <mutex>

#include "core/consensus/vestragraph/rpc/lib/client/http_client.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::rpc::lib::client {

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

size_t Collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// A pool of easy handles: each keeps its own connections alive, so idle
// connections are reused by the next call on any thread.
class CurlClient : public HTTPClient {
 public:
  explicit CurlClient(Dialer d) : dialer_(std::move(d)) {}
  ~CurlClient() override {
    for (CURL* h : idle_) curl_easy_cleanup(h);
  }

  errors::Result<HTTPAnswer> Post(const HTTPPost& post) override {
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
    headers = curl_slist_append(headers, "Expect:");
    headers = curl_slist_append(headers, "Accept:");
    for (const auto& [k, v] : post.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
    curl_slist* connect = nullptr;
    if (!connect_to.empty()) connect = curl_slist_append(connect, connect_to.c_str());

    curl_easy_setopt(h, CURLOPT_URL, post.url.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, post.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect);
    if (dialer_.network == "unix") curl_easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, dialer_.address.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, "");  // no proxy, whatever the environment says
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    const CallTimeouts limits = DefaultCallTimeouts();
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.call.count()));

    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);
    curl_slist_free_all(connect);
    Give(h);
    if (rc != CURLE_OK) {
      std::string why = errbuf[0] != 0 ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      return format::Errorf("Post %q: %s", post.url, why);
    }
    return HTTPAnswer{static_cast<int>(status), std::move(body)};
  }

 private:
  CURL* Take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }
  void Give(CURL* h) {
    std::lock_guard lock(mu_);
    idle_.push_back(h);
  }

  Dialer dialer_;
  std::mutex mu_;
  std::vector<CURL*> idle_;
};

}  // namespace

errors::Result<std::shared_ptr<HTTPClient>> DefaultHTTPClient(std::string_view remote) {
  auto d = MakeHTTPDialer(remote);
  if (d.err) return d.err;
  GlobalInit();
  return std::shared_ptr<HTTPClient>(std::make_shared<CurlClient>(std::move(d.value)));
}

}  // namespace zyx::vestragraph::rpc::lib::client
