// The gRPC channels under ClientConn, behind a small interface of standard
// types only. gRPC and its Abseil, upb and c-ares libraries cost the client
// about as much start-up as all the rest of it, though most of its runs
// never broadcast; so the client program takes its channels from a shared
// module of our own beside it ("libzyxcli_grpc.so", core/abci/grpc/channel),
// opened by the first dial. Programs that link the channels in (the node and
// the tests, which serve gRPC anyway) use them directly.
//
// The module's one export is the factory below. Nothing of this system's
// own (errors, contexts) crosses the boundary: the module and its user
// agree on the C++ library alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zyx::abci::grpc {

// The file name of the module, looked for beside the running program.
inline constexpr const char* kChannelModule = "libzyxcli_grpc.so";
// The name of the factory the module exports.
inline constexpr const char* kChannelFactory = "zyx_grpc_channels";

// How a unary call ended: gRPC's status code (0 for OK) and message, and
// the answer's bytes when it succeeded.
struct ChannelOutcome {
  uint32_t code = 0;
  std::string message;
  std::vector<uint8_t> body;
};

struct ChannelCallSettings {
  std::optional<std::chrono::system_clock::time_point> deadline;
  bool wait_for_ready = false;
};

// A unary call in flight.
class ChannelCall {
 public:
  virtual ~ChannelCall() = default;
  // Asks gRPC to end the call (its outcome then reads as cancelled, unless
  // it had ended already). Any thread, any time before the call is
  // destroyed.
  virtual void Cancel() = 0;
};

// One gRPC channel, without transport security. Any thread may call on it.
class Channel {
 public:
  virtual ~Channel() = default;
  // Starts a unary call of `method` ("/pkg.Service/Method"); `done` runs
  // once, on a thread of gRPC's, with the outcome. The returned call is
  // destroyed only after `done` has run.
  virtual std::unique_ptr<ChannelCall> Start(const std::string& method, std::span<const uint8_t> request,
                                             const ChannelCallSettings& settings,
                                             std::function<void(ChannelOutcome)> done) = 0;
};

class Channels {
 public:
  virtual ~Channels() = default;
  // A channel to a gRPC target ("dns:///host:port", "unix:/path"); it
  // connects when first used.
  virtual std::shared_ptr<Channel> Open(const std::string& target) = 0;
};

}  // namespace zyx::abci::grpc

// The factory: the process's one Channels, never destroyed. Defined by the
// channels' implementation (core/abci/grpc/channel); a program that links it
// in finds it here, the client program through the module.
extern "C" zyx::abci::grpc::Channels* zyx_grpc_channels();
