// The gRPC channels (core/abci/grpc/channel.h) on grpc++'s generic stub.
// Built once, position-independent, into the static library that the node
// and the tests link and into the client program's module.
#include "core/abci/grpc/channel.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/credentials.h>

#include <utility>

namespace zyx::abci::grpc {

namespace {

// Keeps together what gRPC reaches by raw pointer while the call runs. It lives on the heap so
// that these addresses hold until the callback has read the response.
class GrpcCall final : public ChannelCall {
 public:
  void Cancel() override { context.TryCancel(); }

  ::grpc::ClientContext context;
  ::grpc::ByteBuffer request;
  ::grpc::ByteBuffer response;
};

// A non-OK status gives code and message with an empty body; only a readable OK answer gives
// bytes.
ChannelOutcome Outcome(const ::grpc::Status& status, const ::grpc::ByteBuffer& response) {
  ChannelOutcome out;
  if (!status.ok()) {
    out.code = static_cast<uint32_t>(status.error_code());
    out.message = status.error_message();
    return out;
  }
  // An OK status without a buffer stays a success, with an empty body.
  if (!response.Valid()) return out;
  std::vector<::grpc::Slice> slices;
  // A payload that cannot be read turns an OK call into INTERNAL.
  if (auto s = response.Dump(&slices); !s.ok()) {
    out.code = static_cast<uint32_t>(::grpc::StatusCode::INTERNAL);
    out.message = s.error_message();
    return out;
  }
  out.body.reserve(response.Length());
  for (const auto& s : slices) out.body.insert(out.body.end(), s.begin(), s.end());
  return out;
}

class GrpcChannel final : public Channel {
 public:
  explicit GrpcChannel(std::shared_ptr<::grpc::Channel> channel) : stub_(std::move(channel)) {}

  std::unique_ptr<ChannelCall> Start(const std::string& method, std::span<const uint8_t> request,
                                     const ChannelCallSettings& settings,
                                     std::function<void(ChannelOutcome)> done) override {
    auto call = std::make_unique<GrpcCall>();
    if (settings.deadline) call->context.set_deadline(*settings.deadline);
    call->context.set_wait_for_ready(settings.wait_for_ready);
    ::grpc::Slice slice(request.data(), request.size());
    // The Slice was built by copying, so the caller's span need only last until Start returns.
    call->request = ::grpc::ByteBuffer(&slice, 1);
    GrpcCall* c = call.get();  // outlives the callback: destroyed only after done ran
    // The callback may run before Start has returned, hence it works through c and not through the
    // unique_ptr being handed back.
    stub_.UnaryCall(&c->context, method, ::grpc::StubOptions(), &c->request, &c->response,
                    [c, done = std::move(done)](::grpc::Status s) { done(Outcome(s, c->response)); });
    return call;
  }

 private:
  ::grpc::GenericStub stub_;
};

class GrpcChannels final : public Channels {
 public:
  std::shared_ptr<Channel> Open(const std::string& target) override {
    return std::make_shared<GrpcChannel>(::grpc::CreateChannel(target, ::grpc::InsecureChannelCredentials()));
  }
};

}  // namespace

}  // namespace zyx::abci::grpc

// C linkage keeps the symbol equal to kChannelFactory, by which the module's user looks it up;
// default visibility exports it even from a build that hides symbols.
extern "C" __attribute__((visibility("default"))) zyx::abci::grpc::Channels* zyx_grpc_channels() {
  static auto* channels = new zyx::abci::grpc::GrpcChannels();  // never destroyed: calls may run at exit
  return channels;
}
