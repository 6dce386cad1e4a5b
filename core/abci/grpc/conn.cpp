/*
 * Turns Connect-style targets into gRPC ones and runs blocking unary calls over the callback-based
 * channels. Dial maps the target, gets the process's channel factory and opens a channel. Invoke
 * starts a call on it, then waits for the call's end or the context's, whichever comes first, and
 * gives the failure as a StatusError. Impl's mutex ties Invoke to Close: calls in flight are
 * listed in `active`, so that Close can cancel them from another thread.
 */
#include "core/abci/grpc/conn.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <mutex>
#include <set>

#include "core/abci/grpc/channel.h"
#include "libs/dynlib/dynlib.h"
#include "libs/net/net.h"
#include "libs/sync/select.h"
#include "libs/sync/signal.h"

// Defined where the channels are linked in (the node, the tests); absent
// from the client program, which opens its module instead.
extern "C" zyx::abci::grpc::Channels* zyx_grpc_channels() __attribute__((weak));

namespace zyx::abci::grpc {

namespace {

constexpr std::string_view kCodespace = "grpc";

// Indexed by the numeric code, so the order must follow StatusCode: 14 gives "Unavailable".
constexpr std::array<std::string_view, 17> kCodeNames = {
    "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
    "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
    "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
    "DataLoss", "Unauthenticated"};

// Numbers beyond the table still print: 17 becomes "Code(17)".
std::string CodeName(StatusCode code) {
  const auto n = static_cast<uint32_t>(code);
  if (n < kCodeNames.size()) return std::string(kCodeNames[n]);
  return "Code(" + std::to_string(n) + ")";
}

}  // namespace

errors::Error StatusError(StatusCode code, std::string_view message) {
  return errors::Error::New(format::Sprintf("rpc error: code = %s desc = %s", CodeName(code), message))
      .WithCode(std::string(kCodespace), static_cast<uint32_t>(code));
}

// The codespace is checked first because another codespace's number 5 does not mean NotFound.
StatusCode StatusCodeOf(const errors::Error& err) {
  if (!err) return StatusCode::OK;
  if (err.Codespace() != kCodespace) return StatusCode::Unknown;
  return static_cast<StatusCode>(err.Code());
}

errors::Result<std::string> GrpcTarget(std::string_view target) {
  const net::ProtoAddr pa = net::ProtocolAndAddress(target);
  if (pa.protocol == "unix") {
    if (pa.address.empty()) return format::Errorf("dial unix %s: missing socket path", pa.address);
    if (pa.address[0] == '@') return "unix-abstract:" + pa.address.substr(1);
    return "unix:" + pa.address;  // "unix:rel" relative, "unix:/abs" absolute
  }
  if (pa.protocol == "tcp" || pa.protocol == "tcp4" || pa.protocol == "tcp6") {
    if (pa.address.empty()) return format::Errorf("dial %s %s: missing address", pa.protocol, pa.address);
    return "dns:///" + pa.address;
  }
  return format::Errorf("dial %s %s: unknown network %s", pa.protocol, pa.address, pa.protocol);
}

namespace {

// The module's path: beside the running program.
std::string ChannelModulePath() {
  std::string exe(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
  // readlink neither terminates the text nor reports truncation, so a result that fills the buffer
  // counts as possibly cut and is not used.
  if (n <= 0 || static_cast<size_t>(n) >= exe.size()) return kChannelModule;  // the loader's search then
  exe.resize(static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  return (slash == std::string::npos ? std::string() : exe.substr(0, slash + 1)) + kChannelModule;
}

struct LoadedChannels {
  Channels* channels = nullptr;
  std::string error;
};

// The linked channels, or the module's, opened once for the process and
// never closed (its channels and threads stay valid to the end).
errors::Result<Channels*> LinkedOrLoadedChannels() {
  // The static's initializer runs once, with concurrent first dials waiting for it. A failure is
  // kept as well: later dials get the same error and do not try the module again.
  static const LoadedChannels* loaded = [] {
    auto* l = new LoadedChannels();
    // The weak declaration makes this address null when no definition is linked in.
    if (zyx_grpc_channels != nullptr) {
      l->channels = zyx_grpc_channels();
      return l;
    }
    const std::string path = ChannelModulePath();
    dynlib::Library lib(path.c_str());
    Channels* (*factory)() = nullptr;
    lib.Bind(kChannelFactory, &factory);
    if (!lib.Error().empty()) {
      l->error = lib.Error();
    } else if ((l->channels = factory()) == nullptr) {
      l->error = "cannot load " + path + ": its factory gave no channels";
    }
    return l;
  }();
  if (!loaded->error.empty()) return errors::Error::New(loaded->error);
  return loaded->channels;
}

}  // namespace

// mu guards closed, channel and active. target and failed are set before the connection is handed
// out and are read without the lock.
struct ClientConn::Impl {
  std::string target;
  errors::Error failed;  // set for a connection that was never dialled
  std::mutex mu;
  bool closed = false;
  std::shared_ptr<Channel> channel;
  std::set<ChannelCall*> active;
};

ClientConn::ClientConn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ClientConn::~ClientConn() { Close(); }

std::shared_ptr<ClientConn> ClientConn::Failed(errors::Error err) {
  auto impl = std::make_unique<Impl>();
  impl->failed = std::move(err);
  return std::shared_ptr<ClientConn>(new ClientConn(std::move(impl)));
}

const std::string& ClientConn::Target() const { return impl_->target; }

errors::Result<std::shared_ptr<ClientConn>> Dial(std::string_view target) {
  auto mapped = GrpcTarget(target);
  if (mapped.err) return mapped.err;
  auto impl = std::make_unique<ClientConn::Impl>();
  impl->target = std::string(target);
  auto channels = LinkedOrLoadedChannels();
  if (channels.err) return channels.err;
  impl->channel = channels.value->Open(mapped.value);
  return std::shared_ptr<ClientConn>(new ClientConn(std::move(impl)));
}

void ClientConn::Close() {
  std::lock_guard lock(impl_->mu);
  if (impl_->closed) return;
  impl_->closed = true;
  // The pointers are valid here because Invoke removes its call under this same lock before
  // destroying it. The completion callback does not take mu, so cancelling while holding it cannot
  // deadlock.
  for (auto* c : impl_->active) c->Cancel();
  // Drops only this reference: an Invoke already past its closed check holds its own.
  impl_->channel.reset();
}

errors::Result<std::vector<uint8_t>> ClientConn::Invoke(const sync::Context& ctx, std::string_view method,
                                                        std::span<const uint8_t> request,
                                                        const std::vector<CallOption>& opts) {
  if (impl_->failed) return impl_->failed;
  if (auto err = ctx.Err()) {
    return StatusError(
        err.Is(sync::ErrDeadlineExceeded()) ? StatusCode::DeadlineExceeded : StatusCode::Canceled, err.Text());
  }
  ChannelCallSettings settings;
  if (auto deadline = ctx.Deadline()) {
    // Only the time left is carried over to the system clock, which the channel expects: with 5 s
    // left, the deadline is the system's now plus 5 s.
    const auto left = *deadline - sync::Context::Clock::now();
    settings.deadline =
        std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(left);
  }
  for (const auto& o : opts) {
    // The last option wins: WaitForReady() followed by WaitForReady(false) leaves it off.
    if (o.kind == CallOption::Kind::kWaitForReady) settings.wait_for_ready = o.on;
  }

  std::shared_ptr<Channel> channel;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closed) return StatusError(StatusCode::Canceled, "grpc: the client connection is closing");
    // The copy keeps the channel alive through Start even if Close resets the member meanwhile.
    channel = impl_->channel;
  }

  ChannelOutcome outcome;
  sync::Signal done;
  std::unique_ptr<ChannelCall> call =
      channel->Start(std::string(method), request, settings, [&outcome, done](ChannelOutcome o) {
        outcome = std::move(o);
        done.Close();
      });
  {
    std::lock_guard lock(impl_->mu);
    // A Close between the two locks found no call to cancel: cancel it here.
    if (impl_->closed) call->Cancel();
    impl_->active.insert(call.get());
  }
  sync::Select sel;
  const int finished = sel.Wait(done);
  sel.Wait(ctx.Done());
  const bool ctx_first = sel.Run() != finished;
  if (ctx_first) call->Cancel();
  // Needed even after a cancel: the callback still has to write outcome and read the call's
  // buffers, so leaving earlier would pull both from under it.
  done.Wait();
  {
    std::lock_guard lock(impl_->mu);
    // Must come before `call` is destroyed at return, or Close could cancel a dangling pointer.
    impl_->active.erase(call.get());
  }

  const auto code = static_cast<StatusCode>(outcome.code);
  if (code != StatusCode::OK) {
    // The call's deadline is the context's: whichever of the two noticed
    // first, the error reads as the context's.
    if (code == StatusCode::DeadlineExceeded && ctx.Deadline()) {
      return StatusError(StatusCode::DeadlineExceeded, sync::ErrDeadlineExceeded().Text());
    }
    // Only a cancel that followed the context's end takes the context's reason. One caused by
    // Close falls through and keeps gRPC's own message.
    if (code == StatusCode::Canceled && ctx_first && ctx.Err()) {
      const auto err = ctx.Err();
      return StatusError(
          err.Is(sync::ErrDeadlineExceeded()) ? StatusCode::DeadlineExceeded : StatusCode::Canceled, err.Text());
    }
    return StatusError(code, outcome.message);
  }
  return std::move(outcome.body);
}

}  // namespace zyx::abci::grpc
