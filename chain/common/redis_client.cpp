/*
 * Keeps a bounded set of Redis connections and lends them out one lease at a time. Get hands out a
 * kept connection or dials a new one, and the lease's destructor passes it back through Put, which
 * keeps or closes it. The count of open connections covers kept, lent and still dialling ones, and
 * it changes only under the pool's mutex, while network traffic runs with the mutex released. Each
 * step that frees a slot for other callers wakes one waiter.
 */
#include "chain/common/redis_client.h"

#include <hiredis/hiredis.h>

#include <charconv>

#include "libs/dynlib/dynlib.h"
#include "libs/format/format.h"

namespace zyx::chain::common {

namespace {

// hiredis is opened by the first connection rather than linked: only the
// transaction error records write to Redis, and every other run of the
// client would load and relocate it for nothing.
struct HiredisApi {
  decltype(&::redisConnectWithTimeout) connect_with_timeout = nullptr;
  decltype(&::redisCommandArgv) command_argv = nullptr;
  decltype(&::freeReplyObject) free_reply = nullptr;
  decltype(&::redisFree) free_context = nullptr;
  std::string error;  // why it could not be opened; empty when it was
};

// Opened once, never closed.
const HiredisApi& Hiredis() {
  // Initialisation of a function-local static is thread-safe, so concurrent first callers wait for
  // one load. A failed load is remembered too, which means later dials report the same error
  // without trying again.
  static const HiredisApi api = [] {
    HiredisApi a;
    dynlib::Library lib("libhiredis.so.0.14");
    lib.Bind("redisConnectWithTimeout", &a.connect_with_timeout);
    lib.Bind("redisCommandArgv", &a.command_argv);
    lib.Bind("freeReplyObject", &a.free_reply);
    lib.Bind("redisFree", &a.free_context);
    a.error = lib.Error();
    return a;
  }();
  return api;
}

}  // namespace

// Owns one non-null hiredis context and frees it on destruction. Copying is disabled because two
// owners would free the same context twice.
class RedisConn {
 public:
  explicit RedisConn(redisContext* ctx) : ctx_(ctx) {}
  ~RedisConn() { Hiredis().free_context(ctx_); }
  RedisConn(const RedisConn&) = delete;
  RedisConn& operator=(const RedisConn&) = delete;

  // A connection whose stream failed is closed rather than kept.
  bool Broken() const { return ctx_->err != 0; }

  errors::Result<std::string> Do(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    argv.reserve(args.size());
    lens.reserve(args.size());
    // The pointers borrow from args, and explicit lengths let an argument hold spaces or NUL
    // bytes: the password "s3cret pass" travels as one argument.
    for (const auto& a : args) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    auto* reply =
        static_cast<redisReply*>(Hiredis().command_argv(ctx_, static_cast<int>(argv.size()), argv.data(), lens.data()));
    // A null reply means the exchange itself failed. hiredis has then set the context's err, so
    // Broken() turns true and Put closes the connection.
    if (reply == nullptr) return errors::Error::New(ctx_->errstr[0] != '\0' ? ctx_->errstr : "redis: no reply");
    errors::Result<std::string> out;
    switch (reply->type) {
      // An error reply leaves the context's err at zero, so the connection stays usable and goes
      // back to the pool.
      case REDIS_REPLY_ERROR: out = errors::Error::New(std::string(reply->str, reply->len)); break;
      case REDIS_REPLY_STATUS:
      case REDIS_REPLY_STRING: out = std::string(reply->str, reply->len); break;
      case REDIS_REPLY_INTEGER: out = std::to_string(reply->integer); break;
      // Other reply types, nil among them, become an empty string without an error, so a missing
      // key reads like an empty value.
      default: out = std::string(); break;
    }
    // The text has to be copied out before this call, since it frees the reply's buffers.
    Hiredis().free_reply(reply);
    return out;
  }

 private:
  redisContext* ctx_;
};

RedisPool::Lease::Lease(std::shared_ptr<RedisPool> pool, std::unique_ptr<RedisConn> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

// Holding the pool by shared_ptr keeps it alive until the last lease has returned its connection,
// even if the client has dropped it.
RedisPool::Lease::~Lease() { pool_->Put(std::move(conn_)); }

errors::Result<std::string> RedisPool::Lease::Do(const std::vector<std::string>& args) { return conn_->Do(args); }

RedisPool::RedisPool(std::string server, std::string password, RedisPoolSettings settings)
    : server_(std::move(server)), password_(std::move(password)), settings_(std::move(settings)) {}

// Defined here because destroying the idle connections needs the complete RedisConn type, which
// the header only forward-declares.
RedisPool::~RedisPool() = default;

errors::Result<std::unique_ptr<RedisConn>> RedisPool::Dial() const {
  const size_t colon = server_.rfind(':');
  int port = 0;
  // Without a colon the range is empty and from_chars fails. With one, the whole rest must be
  // digits: "6379x" stops early and is rejected, as is 70000 for its range.
  const char* first = server_.data() + (colon == std::string::npos ? server_.size() : colon + 1);
  const auto [end, ec] = std::from_chars(first, server_.data() + server_.size(), port);
  if (colon == std::string::npos || ec != std::errc() || end != server_.data() + server_.size() || port <= 0 ||
      port > 65535) {
    return format::Errorf("redis: invalid server address %q", server_);
  }
  const std::string host = server_.substr(0, colon);
  if (!Hiredis().error.empty()) return format::Errorf("redis: %s", Hiredis().error);
  redisContext* ctx = Hiredis().connect_with_timeout(host.c_str(), port, timeval{10, 0});
  if (ctx == nullptr) return errors::Error::New("redis: cannot allocate a connection");
  // Ownership is taken before the error check, so a context that failed to connect is freed on the
  // early return.
  auto conn = std::make_unique<RedisConn>(ctx);
  if (ctx->err != 0) return format::Errorf("dial tcp %s: %s", server_, ctx->errstr);
  // Only a server with a password expects AUTH; one without refuses it.
  if (!password_.empty()) {
    auto r = conn->Do({"AUTH", password_});
    if (r.err) return r.err;
  }
  return conn;
}

errors::Result<std::shared_ptr<RedisPool::Lease>> RedisPool::Get() {
  std::unique_lock lk(mu_);
  while (true) {
    // Read once per pass. A connection given back during an unlocked PING may carry a later time;
    // its age is then negative and it counts as fresh.
    const auto now = settings_.clock();
    // Kept connections: drop the stale, check the old.
    while (!idle_.empty()) {
      Idle it = std::move(idle_.front());
      idle_.pop_front();
      const auto age = now - it.returned_at;
      if (age >= settings_.idle_timeout) {
        --active_;
        continue;
      }
      // The connection stays in active_ while it is checked without the lock, so other callers can
      // use the pool but cannot exceed the limit.
      if (age >= settings_.test_after) {
        lk.unlock();
        const bool ok = !it.conn->Do({"PING"}).err;
        lk.lock();
        if (!ok) {
          --active_;
          it.conn.reset();
          cv_.notify_one();
          continue;
        }
      }
      // Plain new is needed because the Lease constructor is private and make_shared could not
      // reach it. shared_from_this requires the pool itself to be owned by a shared_ptr.
      return std::shared_ptr<Lease>(new Lease(shared_from_this(), std::move(it.conn)));
    }
    if (active_ < settings_.max_active) break;
    ++waiting_;
    // After waking, the outer loop starts over, so a returned connection goes through the same age
    // checks with a new clock reading.
    cv_.wait(lk, [this] { return !idle_.empty() || active_ < settings_.max_active; });
    --waiting_;
  }
  // The slot is reserved before unlocking; otherwise several callers could pass the limit check
  // together and dial too many. A failed dial gives it back and wakes a waiter.
  ++active_;
  lk.unlock();
  auto conn = Dial();
  if (conn.err) {
    std::lock_guard relock(mu_);
    --active_;
    cv_.notify_one();
    return conn.err;
  }
  return std::shared_ptr<Lease>(new Lease(shared_from_this(), std::move(conn.value)));
}

void RedisPool::Put(std::unique_ptr<RedisConn> conn) {
  std::lock_guard lk(mu_);
  // A connection that is not kept is closed when the parameter goes out of scope. Either branch
  // helps a waiter, through a free slot or a kept connection.
  if (conn->Broken() || idle_.size() >= settings_.max_idle) {
    --active_;
  } else {
    idle_.push_front(Idle{std::move(conn), settings_.clock()});
  }
  cv_.notify_one();
}

size_t RedisPool::ActiveCount() const {
  std::lock_guard lk(mu_);
  return active_;
}

size_t RedisPool::IdleCount() const {
  std::lock_guard lk(mu_);
  return idle_.size();
}

size_t RedisPool::WaitingCount() const {
  std::lock_guard lk(mu_);
  return waiting_;
}

std::shared_ptr<RedisPool> NewRedisPool(std::string server, std::string password, RedisPoolSettings settings) {
  return std::make_shared<RedisPool>(std::move(server), std::move(password), std::move(settings));
}

errors::Error RedisClient::SetKey(std::string_view key, std::string_view value) const {
  auto lease = Pools->Get();
  if (lease.err) return lease.err;
  return lease.value->Do({"SET", std::string(key), std::string(value)}).err;
}

}  // namespace zyx::chain::common
