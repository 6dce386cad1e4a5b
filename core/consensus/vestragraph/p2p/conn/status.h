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

  ZYX_RECORD(FlowStatus, "flowrate.Status", ZYX_F(Start, "Start"), ZYX_F(Bytes, "Bytes"), ZYX_F(Samples, "Samples"),
             ZYX_F(InstRate, "InstRate"), ZYX_F(CurRate, "CurRate"), ZYX_F(AvgRate, "AvgRate"),
             ZYX_F(PeakRate, "PeakRate"), ZYX_F(BytesRem, "BytesRem"), ZYX_F(Duration, "Duration"), ZYX_F(Idle, "Idle"),
             ZYX_F(TimeRem, "TimeRem"), ZYX_F(Progress, "Progress"), ZYX_F(Active, "Active"))
};

// A monitor's snapshot as the record carries it.
FlowStatus ToFlowStatus(const flowrate::Status& s);

struct ChannelStatus {
  uint8_t ID = 0;
  int64_t SendQueueCapacity = 0;
  int64_t SendQueueSize = 0;
  int64_t Priority = 0;
  int64_t RecentlySent = 0;
  ZYX_RECORD(ChannelStatus, "conn.ChannelStatus", ZYX_F(ID, "ID"), ZYX_F(SendQueueCapacity, "SendQueueCapacity"),
             ZYX_F(SendQueueSize, "SendQueueSize"), ZYX_F(Priority, "Priority"), ZYX_F(RecentlySent, "RecentlySent"))
};

struct ConnectionStatus {
  time::Duration Duration{};
  FlowStatus SendMonitor{};
  FlowStatus RecvMonitor{};
  std::vector<ChannelStatus> Channels{};
  ZYX_RECORD(ConnectionStatus, "conn.ConnectionStatus", ZYX_F(Duration, "Duration"), ZYX_F(SendMonitor, "SendMonitor"),
             ZYX_F(RecvMonitor, "RecvMonitor"), ZYX_F(Channels, "Channels"))
};

}  // namespace zyx::vestragraph::p2p::conn
