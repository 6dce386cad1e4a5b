/*
 * Runs the eth_subscription streams of websocket clients. subscribe picks the kind of stream, and
 * store enters a record in filters_ and starts a notifier thread, which turns engine events into
 * messages until the record is ended. filtersMu_ guards the table, and a notifier looks its
 * connection up there before it sends, so an erased id gets no further events. Whoever removes a
 * record also calls end on it and then notifyIdle. That last call must be made without filtersMu_,
 * because WaitIdle holds idle_mu_ while it takes filtersMu_.
 */
#include "chain/gateway/ethereum/rpc/websockets/pubsub_api.h"

#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/events.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/filter.h"
#include "chain/gateway/ethereum/rpc/types/header.h"
#include "core/consensus/vestragraph/types/event_data.h"
#include "libs/ethereum/common.h"
#include "libs/ethereum/log.h"
#include "libs/format/format.h"
#include "libs/json/json.h"
#include "libs/sync/select.h"
#include "libs/sync/thread_name.h"

namespace zyx::chain::gateway::ethereum::rpc::websockets::detail {

namespace {

namespace ethlib = ::zyx::ethereum;
namespace cv = ::zyx::vestragraph::types;
namespace pubsub = ::zyx::chain::gateway::ethereum::rpc::pubsub;

const char* KindOf(std::string_view raw) { return json::KindWord(json::KindOf(raw)); }

// The result is pasted in unquoted, so it must already be valid JSON; only the id is quoted here.
std::string Notification(const std::string& id, const std::string& result_json) {
  return R"({"jsonrpc":"2.0","method":"eth_subscription","params":{"subscription":)" + json::Quote(id) +
         R"(,"result":)" + result_json + "}}";
}

// Null gives an empty list, a single string a list of one, and an array must hold only strings.
// One bad element fails the whole list, and the addresses read before it are dropped.
errors::Result<std::vector<ethlib::Address>> ParseAddresses(std::string_view raw, const log::Logger& logger) {
  std::vector<ethlib::Address> out;
  switch (json::KindOf(raw)) {
    case json::Kind::kNull: return out;
    case json::Kind::kString: out.push_back(ethlib::HexToAddress(errors::Must(json::ParseString(raw)))); return out;
    case json::Kind::kArray:
      for (auto item : errors::Must(json::ArrayElements(raw))) {
        if (json::KindOf(item) != json::Kind::kString) {
          logger.Debug("invalid address", {"type", KindOf(item)});
          return errors::Error::New("invalid address");
        }
        out.push_back(ethlib::HexToAddress(errors::Must(json::ParseString(item))));
      }
      return out;
    default:
      logger.Debug("invalid addresses", {"type", KindOf(raw)});
      return errors::Error::New("invalid addresses; must be address or array of addresses");
  }
}

// The outer list is by position and the inner one holds the alternatives for that position:
// ["0xaa", null, ["0xbb", "0xcc"]] gives one hash, an empty list and two hashes. A null must still
// add its empty entry, or the later topics would move to the wrong position.
errors::Result<std::vector<std::vector<ethlib::Hash>>> ParseTopics(std::string_view raw, const log::Logger& logger) {
  std::vector<std::vector<ethlib::Hash>> out;
  if (json::IsNull(raw)) return out;
  if (json::KindOf(raw) != json::Kind::kArray) {
    logger.Error("invalid topics", {"type", KindOf(raw)});
    return format::Errorf("invalid topics: %s", raw);
  }
  for (auto position : errors::Must(json::ArrayElements(raw))) {
    std::vector<ethlib::Hash> allowed;  // empty: any topic
    switch (json::KindOf(position)) {
      case json::Kind::kNull: break;
      case json::Kind::kString: allowed.push_back(ethlib::HexToHash(errors::Must(json::ParseString(position)))); break;
      case json::Kind::kArray:
        for (auto item : errors::Must(json::ArrayElements(position))) {
          if (json::KindOf(item) != json::Kind::kString) {
            logger.Error("invalid subtopic", {"type", KindOf(item)});
            return format::Errorf("invalid subtopic: %s", item);
          }
          allowed.push_back(ethlib::HexToHash(errors::Must(json::ParseString(item))));
        }
        break;
      default:
        logger.Error("invalid subtopic", {"type", KindOf(position)});
        return errors::Error::New("invalid subtopics");
    }
    out.push_back(std::move(allowed));
  }
  return out;
}

// The engine's type names in the mismatch log line.
const char* DataTypeName(const cv::CVEventData* d) {
  if (d == nullptr) return "<nil>";
  if (dynamic_cast<const cv::EventDataTx*>(d) != nullptr) return "types.EventDataTx";
  if (dynamic_cast<const cv::EventDataNewBlockHeader*>(d) != nullptr) return "types.EventDataNewBlockHeader";
  return "types.CVEventData";
}

// What woke a notifier.
enum class Wake { kEvent, kEnded, kErrClosed, kSourceClosed };

// Waits for the subscription's next event, its end signal or the end of
// its event-system subscription.
Wake NextEvent(const WsSubscription& rec, std::optional<pubsub::Event>& ev) {
  // Each registration returns the index of its case, and Run returns the index that fired. A
  // receive that fires with Ok false means the event channel was closed, so ev is to be read only
  // after kEvent.
  sync::Select sel;
  const int got = sel.Receive(rec.sub->Event(), ev);
  const int err = sel.Wait(rec.sub->Err());
  const int done = sel.Wait(rec.unsubscribed);
  const int fired = sel.Run();
  if (fired == done) return Wake::kEnded;
  if (fired == err) return Wake::kErrClosed;
  return fired == got && sel.Ok() ? Wake::kEvent : Wake::kSourceClosed;
}

}  // namespace

errors::Error WsConn::WriteJSON(std::string_view json) {
  std::string text(json);
  text += '\n';
  // The deadline is counted anew for each message, so a slow peer holds a writer for at most about
  // write_wait_ per call.
  return conn_->WriteMessage(ws::kTextMessage, text, ws::Clock::now() + write_wait_);
}

// ---------------------------------------------------------------- threads

void ThreadGroup::Spawn(std::function<void()> fn, std::function<void()> on_exit) {
  std::list<std::shared_ptr<Entry>> finished;
  {
    // The lock is held until the new entry is in the list. A thread that finishes at once waits
    // here before it marks itself done, so entry->thread is already assigned when a later Spawn
    // joins it.
    std::lock_guard g(mu_);
    // Finished threads are collected on each new start, which keeps the list from growing with
    // every subscription that ever ran.
    for (auto it = entries_.begin(); it != entries_.end();) {
      auto next = std::next(it);
      if ((*it)->done) finished.splice(finished.end(), entries_, it);
      it = next;
    }
    auto entry = std::make_shared<Entry>();
    ++live_;
    entry->thread = std::thread([this, entry, fn = std::move(fn), on_exit = std::move(on_exit)] {
      sync::NameThread("zyx-ws-sub");
      fn();
      {
        std::lock_guard g2(mu_);
        entry->done = true;
        // The count drops before on_exit runs, so a waiter woken by on_exit no longer counts this
        // thread.
        --live_;
      }
      on_exit();
    });
    entries_.push_back(entry);
  }
  // They have nothing left but to return; joined without the lock, which
  // their last steps may need.
  for (auto& e : finished) e->thread.join();
}

size_t ThreadGroup::Live() const {
  std::lock_guard g(mu_);
  return live_;
}

void ThreadGroup::JoinAll() {
  std::list<std::shared_ptr<Entry>> all;
  {
    std::lock_guard g(mu_);
    // The list is swapped out so that the joins happen without the lock, which each thread needs
    // to mark itself done. Entries added after the swap are not joined by this call.
    all.swap(entries_);
  }
  for (auto& e : all) e->thread.join();
}

// ---------------------------------------------------------------- criteria

errors::Result<filters::LogCriteria> ParseWsCriteria(std::optional<std::string_view> raw, const log::Logger& logger) {
  filters::LogCriteria crit;
  // Absent or null criteria leave both lists empty, which places no limit on address or topic.
  if (!raw || json::IsNull(*raw)) return crit;
  if (json::KindOf(*raw) != json::Kind::kObject) {
    logger.Debug("invalid criteria", {"type", KindOf(*raw)});
    return errors::Error::New("invalid criteria");
  }
  // Later duplicates win, as in a decoded object.
  std::optional<std::string_view> address, topics;
  // Only these two keys are read; a block range in the object has no effect on a live stream.
  for (const auto& m : errors::Must(json::ObjectMembers(*raw))) {
    if (m.key == "address") address = m.raw;
    if (m.key == "topics") topics = m.raw;
  }
  if (address) {
    auto a = ParseAddresses(*address, logger);
    if (a.err) return a.err;
    crit.Addresses = std::move(a.value);
  }
  if (topics) {
    auto t = ParseTopics(*topics, logger);
    if (t.err) return t.err;
    crit.Topics = std::move(t.value);
  }
  return crit;
}

// ---------------------------------------------------------------- table

PubSubAPI::PubSubAPI(log::Logger logger, std::shared_ptr<filters::EventSystem> events)
    : logger_(std::move(logger)), events_(std::move(events)) {}

PubSubAPI::~PubSubAPI() {
  // Ending comes first: it closes the signals the notifiers wait on, and without that the join
  // could wait forever.
  EndAll();
  notifiers_.JoinAll();
}

void PubSubAPI::notifyIdle() const {
  {
    // The empty critical section prevents a lost wakeup. A waiter that has just found the counts
    // non-zero still holds the mutex until it sleeps, so the notification cannot fall between its
    // check and its sleep.
    std::lock_guard g(idle_mu_);
  }
  idle_cv_.notify_all();
}

// Closing the signal is what wakes the notifier with kEnded. Callers hold filtersMu_, so nothing
// called here may come back for that lock.
void PubSubAPI::end(const WsSubscriptionPtr& rec) {
  // Neither blocks; a second end of the same record changes nothing.
  rec->sub->Unsubscribe(*events_);
  rec->unsubscribed.Close();
}

errors::Result<std::string> PubSubAPI::subscribe(const std::shared_ptr<WsConn>& conn,
                                                 const std::vector<std::string_view>& params) {
  if (params.empty() || json::KindOf(params[0]) != json::Kind::kString) {
    return errors::Error::New("invalid parameters");
  }
  const std::string kind = errors::Must(json::ParseString(params[0]));
  if (kind == "logs") {
    // A missing second parameter is passed on as no criteria. For newHeads, further parameters are
    // ignored.
    return subscribeLogs(conn, params.size() > 1 ? std::optional<std::string_view>(params[1]) : std::nullopt);
  }
  if (kind == "newHeads") return subscribeNewHeads(conn);
  return format::Errorf("unsupported method %s", kind);
}

bool PubSubAPI::unsubscribe(const std::string& id) {
  WsSubscriptionPtr rec;
  {
    std::unique_lock g(filtersMu_);
    auto it = filters_.find(id);
    if (it == filters_.end()) return false;
    // The copy keeps the record alive after its table entry is erased. An unknown or already
    // removed id returned false above, which makes a repeated call harmless.
    rec = it->second;
    filters_.erase(it);
    end(rec);
  }
  notifyIdle();
  return true;
}

void PubSubAPI::DropConnection(const WsConn* conn) {
  {
    std::unique_lock g(filtersMu_);
    for (auto it = filters_.begin(); it != filters_.end();) {
      // One connection can own several subscriptions, so the whole table is walked and each match
      // is ended before it is erased.
      if (it->second->conn.get() == conn) {
        end(it->second);
        it = filters_.erase(it);
      } else {
        ++it;
      }
    }
  }
  notifyIdle();
}

void PubSubAPI::EndAll() {
  {
    std::unique_lock g(filtersMu_);
    for (auto& [id, rec] : filters_) end(rec);
    filters_.clear();
  }
  notifyIdle();
}

WebsocketsServer::Counts PubSubAPI::Live() const {
  WebsocketsServer::Counts c;
  {
    std::shared_lock g(filtersMu_);
    // The two counts are read under separate locks, one after the other, so they are not a
    // snapshot of a single moment.
    c.subscriptions = filters_.size();
  }
  c.notifiers = notifiers_.Live();
  return c;
}

bool PubSubAPI::WaitIdle(std::chrono::nanoseconds limit) const {
  std::unique_lock g(idle_mu_);
  // The predicate runs with idle_mu_ held and takes the table and thread locks inside it. The
  // result is false if the limit passes while a record or a thread is left.
  return idle_cv_.wait_for(g, limit, [&] {
    const auto c = Live();
    return c.subscriptions == 0 && c.notifiers == 0;
  });
}

std::shared_ptr<WsConn> PubSubAPI::connOf(const std::string& id) const {
  std::shared_lock g(filtersMu_);
  auto it = filters_.find(id);
  return it == filters_.end() ? nullptr : it->second->conn;
}

void PubSubAPI::store(const WsSubscriptionPtr& rec, void (PubSubAPI::*notifier)(const WsSubscriptionPtr&)) {
  {
    std::unique_lock g(filtersMu_);
    // The record must be in the table before the thread starts, since the notifier finds its
    // connection through connOf. Otherwise an early header would be skipped, and an early log
    // would end its notifier.
    filters_[rec->id] = rec;
  }
  // The notifier may write before the answer that carries the id.
  notifiers_.Spawn([this, rec, notifier] { (this->*notifier)(rec); }, [this] { notifyIdle(); });
}

void PubSubAPI::dropCleanup(const WsSubscriptionPtr& rec, const errors::Error& write_err) {
  // This runs on a notifier thread, where an escaping exception would end the process, so it is
  // logged here instead.
  try {
    {
      std::unique_lock g(filtersMu_);
      // Any write error but ErrCloseSent closes the whole connection, not just this subscription.
      // filtersMu_ is held meanwhile, so Close must not call DropConnection on this thread.
      if (!write_err.Is(ws::ErrCloseSent())) rec->conn->Close();
      auto it = filters_.find(rec->id);
      // The entry is erased only if it still holds this very record; one already removed by
      // another path is passed over.
      if (it != filters_.end() && it->second == rec) filters_.erase(it);
      end(rec);
    }
    notifyIdle();
  } catch (const std::exception& e) {
    logger_.Debug("panic during closing websocket peer sub", {"error", e.what()});
  }
}

// ---------------------------------------------------------------- new heads

errors::Result<std::string> PubSubAPI::subscribeNewHeads(const std::shared_ptr<WsConn>& conn) {
  auto sub = events_->SubscribeNewHeads();
  if (sub.err) return format::Errorf("error creating block filter: %v", sub.err.Text());
  auto rec = std::make_shared<WsSubscription>();
  rec->id = filters::NewID();
  rec->sub = sub.value;
  rec->conn = conn;
  store(rec, &PubSubAPI::newHeadsNotifier);
  return rec->id;
}

// One thread runs this loop per subscription. It leaves when the record is ended or a source
// closes; in the latter cases it removes its own table entry first, so the id does not outlive its
// thread.
void PubSubAPI::newHeadsNotifier(const WsSubscriptionPtr& rec) {
  const std::string& id = rec->id;
  logger_.Debug("start subscribeNewHeads routine", {"subid", id});
  for (;;) {
    std::optional<pubsub::Event> ev;
    const Wake wake = NextEvent(*rec, ev);
    if (wake == Wake::kEnded) break;
    if (wake == Wake::kErrClosed) {
      logger_.Debug("dropping NewHeads WebSocket subscription", {"subscription-id", id, "chanel", "closed"});
      static_cast<void>(unsubscribe(id));  // gone already when it was ended here
      break;
    }
    if (wake == Wake::kSourceClosed) {
      logger_.Error("newHeads subscribe exit", {"subid", id, "err", "channel closed"});
      static_cast<void>(unsubscribe(id));
      break;
    }
    const auto* data = dynamic_cast<const cv::EventDataNewBlockHeader*>(ev->Data.get());
    if (data == nullptr || !data->Header) {
      logger_.Debug("event data type mismatch", {"type", DataTypeName(ev->Data.get())});
      // An event of another type, or one without a header, is skipped and the subscription stays
      // alive.
      continue;
    }
    logger_.Debug("newHeads subscribe", {"subid", id});
    const std::string header = types::LocalEthHeaderFromCorvane(*data->Header).MarshalJSON();
    auto conn = connOf(id);
    if (!conn) {
      logger_.Debug("subID not in filters", {"id", id});
      continue;
    }
    if (auto werr = conn->WriteJSON(Notification(id, header))) {
      logger_.Error("error writing header, will drop peer", {"error", werr.Text()});
      // The loop needs no break here: dropCleanup has ended the record, so the next wait can
      // report that, and an event that still slips through finds no connection.
      dropCleanup(rec, werr);
    }
  }
  logger_.Debug("exit subscribeNewHeads routine", {"subid", id});
}

// ---------------------------------------------------------------- logs

errors::Result<std::string> PubSubAPI::subscribeLogs(const std::shared_ptr<WsConn>& conn,
                                                     std::optional<std::string_view> raw) {
  // The criteria are parsed before anything is subscribed, so a bad request leaves no event
  // subscription behind to undo.
  auto crit = ParseWsCriteria(raw, logger_);
  if (crit.err) return crit.err;
  auto sub = events_->SubscribeLogs(crit.value);
  if (sub.err) {
    logger_.Error("failed to subscribe logs", {"error", sub.err.Text()});
    return sub.err;
  }
  auto rec = std::make_shared<WsSubscription>();
  rec->id = filters::NewID();
  rec->sub = sub.value;
  rec->conn = conn;
  // The criteria are kept in the record as well, because the notifier filters each event's logs
  // again by them.
  rec->criteria = std::move(crit.value);
  store(rec, &PubSubAPI::logsNotifier);
  return rec->id;
}

// Handles one transaction event at a time and sends one notification for each matching log, not
// one per event.
void PubSubAPI::logsNotifier(const WsSubscriptionPtr& rec) {
  const std::string& id = rec->id;
  for (;;) {
    std::optional<pubsub::Event> ev;
    const Wake wake = NextEvent(*rec, ev);
    if (wake == Wake::kEnded) return;
    if (wake != Wake::kEvent) {
      static_cast<void>(unsubscribe(id));  // gone already when it was ended here
      return;
    }
    // The same reading as the polling filters': one rule for both.
    const std::vector<ethlib::Log> logs = filters::TxLogsOf(*ev, logger_);
    std::vector<const ethlib::Log*> ptrs;
    // These pointers refer into logs, which must stay unchanged until the matches are written.
    for (const auto& l : logs) ptrs.push_back(&l);
    // The two empty optionals stand where a block range would go, so only address and topics
    // decide.
    const auto matched =
        filters::FilterLogs(ptrs, std::nullopt, std::nullopt, rec->criteria.Addresses, rec->criteria.Topics);
    if (matched.empty()) continue;
    // Looked up once per event, after filtering, so events without a match do not touch the table.
    // The shared pointer keeps the connection object alive through the writes below.
    auto conn = connOf(id);
    if (!conn) {
      logger_.Debug("subID not in filters", {"id", id});
      return;
    }
    for (const ethlib::Log* l : matched) {
      if (auto werr = conn->WriteJSON(Notification(id, l->MarshalJSON()))) dropCleanup(rec, werr);
    }
  }
}

}  // namespace zyx::chain::gateway::ethereum::rpc::websockets::detail
