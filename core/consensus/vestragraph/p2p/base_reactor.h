// A reactor owns channels of the peers' connections and reacts to peers
// joining, leaving and sending. BaseReactor gives the empty defaults:
//
//   class MyReactor : public p2p::BaseReactor {
//    public:
//     MyReactor() : BaseReactor("MyReactor", this) {}
//     std::vector<conn::ChannelDescriptor> GetChannels() override { return {{.ID = 0x60, .Priority = 5}}; }
//     void Receive(uint8_t chID, const p2p::PeerPtr& src, std::span<const uint8_t> msg) override { ... }
//   };
//
// The switch reads GetChannels once when it registers the reactor and hands
// it the switch with SetSwitch; InitPeer runs before a new peer starts,
// AddPeer after it has started and joined, RemovePeer after it has stopped.
// Receive runs on the sending peer's receive routine, one message at a time;
// the bytes are valid only during the call.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/p2p/conn/connection.h"
#include "core/consensus/vestragraph/p2p/peer.h"
#include "libs/service/service.h"

namespace zyx::vestragraph::p2p {

class Switch;

// The service methods are declared here again so that one override in an
// implementation serves both this interface and service::BaseService.
class Reactor {
 public:
  virtual ~Reactor() = default;
  virtual void AddPeer(const PeerPtr& peer) = 0;
  virtual std::vector<conn::ChannelDescriptor> GetChannels() = 0;
  virtual PeerPtr InitPeer(PeerPtr peer) = 0;
  virtual bool IsRunning() const = 0;
  virtual errors::Error OnReset() = 0;
  virtual errors::Error OnStart() = 0;
  virtual void OnStop() = 0;
  virtual sync::Signal Quit() const = 0;
  virtual void Receive(uint8_t chID, const PeerPtr& peer, std::span<const uint8_t> msgBytes) = 0;
  virtual void RemovePeer(const PeerPtr& peer, const errors::Error& reason) = 0;
  virtual errors::Error Reset() = 0;
  virtual void SetLogger(log::Logger l) = 0;
  virtual void SetSwitch(Switch* sw) = 0;
  virtual errors::Error Start() = 0;
  virtual errors::Error Stop() = 0;
  virtual std::string String() const = 0;
};

class BaseReactor : public service::BaseService, public Reactor {
 public:
  // A service of that name whose start and stop run impl's hooks (the
  // reactor itself by default).
  explicit BaseReactor(std::string name, service::Service* impl = nullptr);

  void SetSwitch(p2p::Switch* sw) override { Switch = sw; }
  std::vector<conn::ChannelDescriptor> GetChannels() override { return {}; }
  void AddPeer(const PeerPtr&) override {}
  void RemovePeer(const PeerPtr&, const errors::Error&) override {}
  void Receive(uint8_t, const PeerPtr&, std::span<const uint8_t>) override {}
  PeerPtr InitPeer(PeerPtr peer) override { return peer; }

  bool IsRunning() const override { return BaseService::IsRunning(); }
  errors::Error OnReset() override { return BaseService::OnReset(); }
  errors::Error OnStart() override { return BaseService::OnStart(); }
  void OnStop() override { BaseService::OnStop(); }
  sync::Signal Quit() const override { return BaseService::Quit(); }
  errors::Error Reset() override { return BaseService::Reset(); }
  void SetLogger(log::Logger l) override { BaseService::SetLogger(std::move(l)); }
  errors::Error Start() override { return BaseService::Start(); }
  errors::Error Stop() override { return BaseService::Stop(); }
  std::string String() const override { return BaseService::String(); }

  // Set by SetSwitch; not owned.
  p2p::Switch* Switch = nullptr;
};

}  // namespace zyx::vestragraph::p2p
