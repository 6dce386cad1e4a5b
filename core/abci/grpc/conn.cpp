#include "core/abci/grpc/conn.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/credentials.h>

#include <array>
#include <chrono>
#include <mutex>
#include <set>

#include "core/abci/grpc/bytes.h"
#include "libs/net/net.h"
#include "libs/sync/select.h"
#include "libs/sync/signal.h"

namespace zyx::abci::grpc {

namespace {

constexpr std::string_view kCodespace = "grpc";

constexpr std::array<std::string_view, 17> kCodeNames = {
    "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
    "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
    "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
    "DataLoss", "Unauthenticated"};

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

StatusCode StatusCodeOf(const errors::Error& err) {
  if (!err) return StatusCode::OK;
  if (err.Codespace() != kCodespace) return StatusCode::Unknown;
  return static_cast<StatusCode>(err.Code());
}

errors::Error FromStatus(const ::grpc::Status& s) {
  if (s.ok()) return {};
  return StatusError(static_cast<StatusCode>(s.error_code()), s.error_message());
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

struct ClientConn::Impl {
  std::string target;
  errors::Error failed;  // set for a connection that was never dialled
  std::mutex mu;
  bool closed = false;
  std::shared_ptr<::grpc::Channel> channel;
  std::set<::grpc::ClientContext*> active;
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
  impl->channel = ::grpc::CreateChannel(mapped.value, ::grpc::InsecureChannelCredentials());
  return std::shared_ptr<ClientConn>(new ClientConn(std::move(impl)));
}

void ClientConn::Close() {
  std::lock_guard lock(impl_->mu);
  if (impl_->closed) return;
  impl_->closed = true;
  for (auto* c : impl_->active) c->TryCancel();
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
  ::grpc::ClientContext cctx;
  if (auto deadline = ctx.Deadline()) {
    const auto left = *deadline - sync::Context::Clock::now();
    cctx.set_deadline(
        std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(left));
  }
  for (const auto& o : opts) {
    if (o.kind == CallOption::Kind::kWaitForReady) cctx.set_wait_for_ready(o.on);
  }

  std::shared_ptr<::grpc::Channel> channel;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closed) return StatusError(StatusCode::Canceled, "grpc: the client connection is closing");
    channel = impl_->channel;
    impl_->active.insert(&cctx);
  }

  ::grpc::GenericStub stub(channel);
  ::grpc::ByteBuffer req_buf = ToByteBuffer(request);
  ::grpc::ByteBuffer resp_buf;
  ::grpc::Status status;
  sync::Signal done;
  stub.UnaryCall(
      &cctx, std::string(method), ::grpc::StubOptions(), &req_buf, &resp_buf, [&status, done](::grpc::Status s) {
        status = std::move(s);
        done.Close();
      });
  sync::Select sel;
  const int finished = sel.Wait(done);
  sel.Wait(ctx.Done());
  const bool ctx_first = sel.Run() != finished;
  if (ctx_first) cctx.TryCancel();
  done.Wait();
  {
    std::lock_guard lock(impl_->mu);
    impl_->active.erase(&cctx);
  }

  if (!status.ok()) {
    // The call's deadline is the context's: whichever of the two noticed
    // first, the error reads as the context's.
    if (status.error_code() == ::grpc::StatusCode::DEADLINE_EXCEEDED && ctx.Deadline()) {
      return StatusError(StatusCode::DeadlineExceeded, sync::ErrDeadlineExceeded().Text());
    }
    if (status.error_code() == ::grpc::StatusCode::CANCELLED && ctx_first && ctx.Err()) {
      const auto err = ctx.Err();
      return StatusError(
          err.Is(sync::ErrDeadlineExceeded()) ? StatusCode::DeadlineExceeded : StatusCode::Canceled, err.Text());
    }
    return FromStatus(status);
  }
  return FromByteBuffer(resp_buf);
}

}  // namespace zyx::abci::grpc
