/*
 * Listens on TCP or unix sockets itself and hands accepted descriptors to a gRPC server that has
 * no ports of its own. Serve builds that server and loops on Listener::Accept; each call then gets
 * a UnaryReactor, which looks no further than the handler registered for its method path, reads
 * one request and writes one answer or status. Handlers must be registered before Serve, since
 * gRPC's threads read the map without a lock. Stop, from another thread, closes the listener to
 * wake the loop and shuts the gRPC server down.
 */
#include "core/abci/grpc/server/server.h"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/server_posix.h>
#include <netdb.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "core/abci/grpc/server/bytes.h"
#include "libs/net/net.h"

namespace zyx::abci::grpc {

namespace {

// Lowers the first letter so the text reads on after a colon: "Address already in use" becomes
// "address already in use".
std::string Errno(int e) {
  std::string s = std::strerror(e);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

errors::Error ListenError(const std::string& proto, const std::string& addr, int e) {
  return format::Errorf("listen %s %s: %s", proto, addr, Errno(e));
}

}  // namespace

Listener::Listener(int fd, std::string addr, std::string unix_path)
    : fd_(fd), addr_(std::move(addr)), unix_path_(std::move(unix_path)) {}

// The descriptor is closed only here, not in Close, so an Accept woken by Close never works on a
// number that has been reused. Accept must have returned by now.
Listener::~Listener() {
  Close();
  ::close(fd_);
}

void Listener::Close() {
  // The exchange lets one caller through, so a repeated Close cannot unlink a socket file that
  // someone else has since bound at the path. The flag is set before the shutdown, so the woken
  // Accept finds it.
  if (closed_.exchange(true)) return;
  ::shutdown(fd_, SHUT_RDWR);  // wakes a blocked accept
  if (!unix_path_.empty()) ::unlink(unix_path_.c_str());
}

errors::Result<int> Listener::Accept() {
  // gRPC owns a connection's descriptor once it is handed over and says
  // nothing when it closes it: under a cap, look whether each one still
  // names its socket, and wait in short steps while all places are taken.
  while (cap_ > 0) {
    // The number alone is not enough, as the system reuses it: if descriptor 9 is closed and
    // reopened as something else, the inode differs and the place is freed.
    std::erase_if(open_, [](const std::pair<int, uint64_t>& c) {
      struct stat st{};
      return ::fstat(c.first, &st) != 0 || static_cast<uint64_t>(st.st_ino) != c.second;
    });
    if (open_.size() < static_cast<size_t>(cap_)) break;
    // Without this check a Close while all places are taken would leave the loop waiting for a
    // connection to end.
    if (closed_) return format::Errorf("accept %s: use of closed network connection", addr_);
    ::poll(nullptr, 0, 10);
  }
  for (;;) {
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c >= 0) {
      if (cap_ > 0) {
        struct stat st{};
        if (::fstat(c, &st) == 0) open_.emplace_back(c, static_cast<uint64_t>(st.st_ino));
      }
      return c;
    }
    // A signal, or a client that gave up before being accepted, is no fault of the listener: try
    // again.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    // EINVAL is what accept reports on Linux once the listening socket has been shut down.
    if (closed_ || errno == EINVAL || errno == EBADF) {
      return format::Errorf("accept %s: use of closed network connection", addr_);
    }
    return format::Errorf("accept %s: %s", addr_, Errno(errno));
  }
}

errors::Result<std::unique_ptr<Listener>> Listen(std::string_view address) {
  const net::ProtoAddr pa = net::ProtocolAndAddress(address);
  if (pa.protocol == "unix") {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The path must leave room for a terminating zero, which the zeroed sa supplies: with Linux's
    // 108-byte sun_path, 107 bytes is the longest accepted.
    if (pa.address.empty() || pa.address.size() >= sizeof(sa.sun_path)) {
      return format::Errorf("listen unix %s: invalid socket path", pa.address);
    }
    std::memcpy(sa.sun_path, pa.address.data(), pa.address.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return ListenError(pa.protocol, pa.address, errno);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 128) != 0) {
      // Saved first, because close may overwrite errno.
      const int e = errno;
      ::close(fd);
      return ListenError(pa.protocol, pa.address, e);
    }
    return std::unique_ptr<Listener>(new Listener(fd, "unix://" + pa.address, pa.address));
  }
  if (pa.protocol != "tcp" && pa.protocol != "tcp4" && pa.protocol != "tcp6") {
    return format::Errorf("listen %s %s: unknown network %s", pa.protocol, pa.address, pa.protocol);
  }
  // The last colon splits off the port, as an IPv6 host has colons of its own: "[::1]:80" gives
  // host "::1", brackets removed below, and port "80".
  const size_t colon = pa.address.rfind(':');
  if (colon == std::string::npos) return format::Errorf("listen tcp %s: missing port in address", pa.address);
  std::string host = pa.address.substr(0, colon);
  const std::string port = pa.address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = pa.protocol == "tcp4" ? AF_INET : pa.protocol == "tcp6" ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_PASSIVE with a null host, as for ":80", yields the wildcard address; AI_NUMERICSERV refuses
  // service names such as "http".
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (const int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res); rc != 0) {
    return format::Errorf("listen tcp %s: %s", pa.address, ::gai_strerror(rc));
  }
  int fd = -1;
  int last = 0;
  // A name may resolve to several addresses: the first that binds and listens is used, and if none
  // does, the last errno is reported.
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = errno;
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 128) == 0) break;
    last = errno;
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(res);
  if (fd < 0) return ListenError("tcp", pa.address, last);
  // The address is read back from the socket, so port 0 shows up as the port the system picked.
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  char hostbuf[NI_MAXHOST] = {0};
  char portbuf[NI_MAXSERV] = {0};
  ::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, hostbuf, sizeof hostbuf, portbuf, sizeof portbuf,
                NI_NUMERICHOST | NI_NUMERICSERV);
  std::string bound = ss.ss_family == AF_INET6 ? "[" + std::string(hostbuf) + "]" : std::string(hostbuf);
  return std::unique_ptr<Listener>(new Listener(fd, "tcp://" + bound + ":" + portbuf, ""));
}

// ---- Server ----

namespace {

// One unary call: read the request, run the handler, write the answer.
class UnaryReactor : public ::grpc::ServerGenericBidiReactor {
 public:
  // A null handler means an unregistered method: the call is finished at once, without reading its
  // request.
  explicit UnaryReactor(const UnaryHandler* handler) : handler_(handler) {
    if (handler_ == nullptr) {
      Finish(::grpc::Status(::grpc::StatusCode::UNIMPLEMENTED, "unknown method"));
      return;
    }
    StartRead(&request_);
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      Finish(::grpc::Status(::grpc::StatusCode::INTERNAL, "no request message"));
      return;
    }
    auto in = FromByteBuffer(request_);
    if (in.err) {
      Finish(::grpc::Status(::grpc::StatusCode::INTERNAL, in.err.Text()));
      return;
    }
    errors::Result<std::vector<uint8_t>> out;
    // Keeps a handler's std::exception from unwinding into gRPC's thread; the client gets Internal
    // with its text.
    try {
      out = (*handler_)(in.value);
    } catch (const std::exception& e) {
      out = StatusError(StatusCode::Internal, e.what());
    }
    if (out.err) {
      const StatusCode code = StatusCodeOf(out.err);
      // A status error from a handler travels as its code and description.
      std::string text = out.err.Text();
      const std::string prefix = "rpc error: code = ";
      // The client adds the "rpc error" wording itself, so it is cut off here: "rpc error: code =
      // NotFound desc = no key" travels as code 5 and "no key". The prefix test catches a genuine
      // Unknown status, since ordinary errors map to Unknown too and must keep their whole text.
      if (code != StatusCode::Unknown || text.rfind(prefix, 0) == 0) {
        const auto desc = text.find(" desc = ");
        if (desc != std::string::npos) text = text.substr(desc + 8);
      }
      Finish(::grpc::Status(static_cast<::grpc::StatusCode>(code), text));
      return;
    }
    response_ = ToByteBuffer(out.value);
    // The write outlives this function, which is why the buffer is a member.
    StartWriteAndFinish(&response_, ::grpc::WriteOptions(), ::grpc::Status::OK);
  }

  // gRPC's last call on the reactor, which CreateReactor made with new.
  void OnDone() override { delete this; }

 private:
  const UnaryHandler* handler_;
  ::grpc::ByteBuffer request_;
  ::grpc::ByteBuffer response_;
};

class GenericService : public ::grpc::CallbackGenericService {
 public:
  explicit GenericService(const std::map<std::string, UnaryHandler>& handlers) : handlers_(handlers) {}
  ::grpc::ServerGenericBidiReactor* CreateReactor(::grpc::GenericCallbackServerContext* ctx) override {
    auto it = handlers_.find(ctx->method());
    // Map elements keep their address, so the pointer stays good while the map is unchanged.
    return new UnaryReactor(it == handlers_.end() ? nullptr : &it->second);
  }

 private:
  const std::map<std::string, UnaryHandler>& handlers_;
};

}  // namespace

// Members are destroyed in reverse order: the gRPC server goes before the service it calls, and
// that before the handlers it refers to.
struct Server::Impl {
  std::map<std::string, UnaryHandler> handlers;
  std::mutex mu;
  bool stopped = false;
  Listener* listener = nullptr;
  std::unique_ptr<GenericService> service;
  std::unique_ptr<::grpc::Server> server;
};

Server::Server() : impl_(std::make_unique<Impl>()) {}

Server::~Server() {
  Stop();
  // Waits for the shutdown to complete before the service and handlers go away.
  if (impl_->server) impl_->server->Wait();
}

// Takes no lock; a second handler for the same method replaces the first.
void Server::HandleRaw(std::string method, UnaryHandler handler) {
  impl_->handlers[std::move(method)] = std::move(handler);
}

errors::Error Server::Serve(Listener& listener) {
  {
    std::lock_guard lock(impl_->mu);
    // A Stop that came before Serve counts as a normal end.
    if (impl_->stopped) return {};
    if (impl_->server) return errors::Error::New("grpc: Server.Serve called more than once");
    impl_->service = std::make_unique<GenericService>(impl_->handlers);
    ::grpc::ServerBuilder builder;
    builder.RegisterCallbackGenericService(impl_->service.get());
    impl_->server = builder.BuildAndStart();
    if (!impl_->server) return errors::Error::New("grpc: the server could not start");
    impl_->listener = &listener;
  }
  for (;;) {
    // Accept blocks without the lock, so Stop can get in; stopped is therefore looked at again
    // before the result is used.
    auto fd = listener.Accept();
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) {
      // gRPC has not taken this descriptor yet, so it is still ours to close.
      if (!fd.err) ::close(fd.value);
      // Cleared before returning, as the caller may destroy the listener afterwards and a later
      // Stop would reach for it.
      impl_->listener = nullptr;
      return {};
    }
    if (fd.err) {
      impl_->listener = nullptr;
      return fd.err;
    }
    ::grpc::AddInsecureChannelFromFd(impl_->server.get(), fd.value);
  }
}

void Server::Stop() {
  std::lock_guard lock(impl_->mu);
  if (impl_->stopped) return;
  // Set before the listener is closed, so Serve takes the resulting accept error for a stop and
  // returns no error.
  impl_->stopped = true;
  if (impl_->listener != nullptr) impl_->listener->Close();
  // A deadline of now gives calls in flight no grace period before gRPC cancels them.
  if (impl_->server) impl_->server->Shutdown(std::chrono::system_clock::now());
}

}  // namespace zyx::abci::grpc
