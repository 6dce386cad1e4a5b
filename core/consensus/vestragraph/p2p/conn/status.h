// What a multiplexed connection reports about itself (the node's network
// information carries it per peer): its age, the flow-rate status of each
// direction and the state of each channel.
#pragma once

#include <cstdint>
#include <vector>

#include "libs/record/record.h"
#include "libs/time/time.h"

namespace zyx::flowrate {
struct Status;
}  // namespace zyx::flowrate

namespace zyx::vestragraph::p2p::conn {

// The transfer-rate status of one direction.
struct FlowStatus {
  time::Time Start{};
  int64_t Bytes = 0;
  int64_t Samples = 0;
  int64_t InstRate = 0;
  int64_t CurRate = 0;
  int64_t AvgRate = 0;
  int64_t PeakRate = 0;
  int64_t BytesRem = 0;
  time::Duration Duration{};
  time::Duration Idle{};
  time::Duration TimeRem{};
  uint32_t Progress = 0;
  bool Active = false;

  ZYX_RECORD(FlowStatus, "flowrate.Status", F(&FlowStatus::Start, "Start", "Start"),
             F(&FlowStatus::Bytes, "Bytes", "Bytes"), F(&FlowStatus::Samples, "Samples", "Samples"),
             F(&FlowStatus::InstRate, "InstRate", "InstRate"), F(&FlowStatus::CurRate, "CurRate", "CurRate"),
             F(&FlowStatus::AvgRate, "AvgRate", "AvgRate"), F(&FlowStatus::PeakRate, "PeakRate", "PeakRate"),
             F(&FlowStatus::BytesRem, "BytesRem", "BytesRem"), F(&FlowStatus::Duration, "Duration", "Duration"),
             F(&FlowStatus::Idle, "Idle", "Idle"), F(&FlowStatus::TimeRem, "TimeRem", "TimeRem"),
             F(&FlowStatus::Progress, "Progress", "Progress"), F(&FlowStatus::Active, "Active", "Active"))
};

// A monitor's snapshot as the record carries it.
FlowStatus ToFlowStatus(const flowrate::Status& s);

struct ChannelStatus {
  uint8_t ID = 0;
  int64_t SendQueueCapacity = 0;
  int64_t SendQueueSize = 0;
  int64_t Priority = 0;
  int64_t RecentlySent = 0;
  ZYX_RECORD(ChannelStatus, "conn.ChannelStatus", F(&ChannelStatus::ID, "ID", "ID"),
             F(&ChannelStatus::SendQueueCapacity, "SendQueueCapacity", "SendQueueCapacity"),
             F(&ChannelStatus::SendQueueSize, "SendQueueSize", "SendQueueSize"),
             F(&ChannelStatus::Priority, "Priority", "Priority"),
             F(&ChannelStatus::RecentlySent, "RecentlySent", "RecentlySent"))
};

struct ConnectionStatus {
  time::Duration Duration{};
  FlowStatus SendMonitor{};
  FlowStatus RecvMonitor{};
  std::vector<ChannelStatus> Channels{};
  ZYX_RECORD(ConnectionStatus, "conn.ConnectionStatus", F(&ConnectionStatus::Duration, "Duration", "Duration"),
             F(&ConnectionStatus::SendMonitor, "SendMonitor", "SendMonitor"),
             F(&ConnectionStatus::RecvMonitor, "RecvMonitor", "RecvMonitor"),
             F(&ConnectionStatus::Channels, "Channels", "Channels"))
};

}  // namespace zyx::vestragraph::p2p::conn
