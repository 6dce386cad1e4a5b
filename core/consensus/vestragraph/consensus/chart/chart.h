// Read-only views of the consensus store for drawing the event graph: the
// raw material (every validator's events since its root, every round, every
// block) and a ready-to-draw chart of a window of blocks.
//
//   chart::Graph g(store);                    // under the core lock
//   auto infos = g.GetInfos();
//   auto chart = g.GetInfosByHeightAndDuration(10, -5);   // back 5 s from block 10
//
// The records serialise with their field names as written here (PascalCase)
// and 64-bit integers quoted; a Link's time only orders the links.
//
// Not synchronised: the caller (the consensus core) holds its lock for the
// whole query, and the query never writes to the store. Answers are capped
// at kMaxItems rounds, blocks and events per creator (the newest kept), so a
// query over a long chain cannot hold the core lock for long.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/consensus/store/store.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/event.h"
#include "core/consensus/vestragraph/types/round.h"
#include "core/consensus/vestragraph/types/wapper_event.h"
#include "libs/log/logger.h"
#include "libs/record/record.h"

namespace zyx::vestragraph::consensus::chart {

inline constexpr size_t kMaxItems = 1000;

using ParticipantEventMap = std::map<std::string, std::map<std::string, types::EventPtr>>;
using ParticipantWapperMap = std::map<std::string, std::map<std::string, types::WapperEventPtr>>;

struct ResultInfos {
  ParticipantEventMap ParticipantEvents;
  std::vector<store::RoundInfoPtr> Rounds;
  std::vector<types::BlockPtr> Blocks;
  ZYX_RECORD(ResultInfos, "chart.ResultInfos", ZYX_F(ParticipantEvents, "ParticipantEvents"), ZYX_F(Rounds, "Rounds"),
             ZYX_F(Blocks, "Blocks"))
};

struct AxisRule {
  int64_t Value = 0;
  int64_t Time = 0;
  ZYX_RECORD(AxisRule, "chart.AxisRule", ZYX_F(Value, "Value"), ZYX_F(Time, "Time"))
};

struct AxisX {
  int64_t BlockTime = 0;
  std::vector<AxisRule> TopAxisX;
  std::vector<AxisRule> BottomAxisX;
  ZYX_RECORD(AxisX, "chart.AxisX", ZYX_F(BlockTime, "BlockTime"), ZYX_F(TopAxisX, "TopAxisX"),
             ZYX_F(BottomAxisX, "BottomAxisX"))
};

struct PointWithoutHash {
  int64_t XAsTime = 0;
  int64_t Y = 0;
  std::string ID;
  std::string Type;
  std::string Desc;
  int64_t Round = 0;
  int64_t Index = 0;
  std::string Role;
  int64_t TxCount = 0;
  ZYX_RECORD(PointWithoutHash, "chart.PointWithoutHash", ZYX_F(XAsTime, "XAsTime"), ZYX_F(Y, "Y"), ZYX_F(ID, "ID"),
             ZYX_F(Type, "Type"), ZYX_F(Desc, "Desc"), ZYX_F(Round, "Round"), ZYX_F(Index, "Index"),
             ZYX_F(Role, "Role"), ZYX_F(TxCount, "TxCount"))
};

struct Point {
  int64_t XAsTime = 0;
  int64_t Y = 0;
  std::string ID;
  std::string Type;
  std::string Desc;
  int64_t Round = 0;
  int64_t Index = 0;
  std::string Hash;
  std::string Role;
  int64_t TxCount = 0;

  PointWithoutHash WithoutHash() const;
};
using Row = std::vector<Point>;

struct Link {
  std::string Source;
  std::string Target;
  int64_t time = 0;  // orders the links; not written
  ZYX_RECORD(Link, "chart.Link", ZYX_F(Source, "Source"), ZYX_F(Target, "Target"))
};

struct ResultGraph {
  std::vector<std::string> AxisY;
  chart::AxisX AxisX;
  std::vector<std::vector<PointWithoutHash>> Rows;
  std::vector<Link> Links;
  ZYX_RECORD(ResultGraph, "chart.ResultGraph", ZYX_F(AxisY, "AxisY"), ZYX_F(AxisX, "AxisX"), ZYX_F(Rows, "Rows"),
             ZYX_F(Links, "Links"))
};

struct RoundInfoWithRound {
  store::RoundInfoPtr Info;
  int64_t Round = 0;
};

// "%s-%d" of the hash's first four characters and the index.
std::string EventID(const std::string& hash, int64_t index);
// Keeps the first point of each Index, then sorts by Index ascending.
Row unique_sort(Row row);
// The position of the first equal element, -1 when absent.
int64_t getSliceIdex(const std::vector<std::string>& list, const std::string& s);

class Graph {
 public:
  explicit Graph(store::StorePtr store, log::Logger logger = {});

  errors::Result<ResultInfos> GetInfos();
  errors::Result<ResultGraph> GetInfosByHeightAndDuration(int64_t h, int64_t duration);

  errors::Result<ParticipantEventMap> GetParticipantEvents();
  std::vector<store::RoundInfoPtr> GetRounds();
  std::vector<types::BlockPtr> GetBlocks();
  // The window's parts; an end of 0 means up to the newest.
  errors::Result<ParticipantWapperMap> GetParticipantEventsByHeight(int64_t start, int64_t end);
  std::vector<types::BlockPtr> GetBlocksByHeight(int64_t start, int64_t end);
  std::vector<RoundInfoWithRound> GetRoundsByHeight(int64_t start, int64_t end);

 private:
  // Window edges of a height and a duration: start, end (0 = open).
  errors::Result<std::pair<int64_t, int64_t>> window(int64_t h, int64_t duration);
  void logCapped(const char* what, size_t total);

  store::StorePtr store_;
  log::Logger logger_;
};

Graph NewGraph(store::StorePtr store);

}  // namespace zyx::vestragraph::consensus::chart
