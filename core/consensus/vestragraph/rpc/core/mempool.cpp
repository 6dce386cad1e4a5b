// Broadcast and mempool routes.
#include <chrono>
#include <memory>
#include <optional>

#include "core/abci/types/envelopes.h"
#include "core/consensus/vestragraph/rpc/core/detail.h"
#include "core/consensus/vestragraph/rpc/core/handlers.h"
#include "core/consensus/vestragraph/rpc/core/paging.h"
#include "libs/format/format.h"
#include "libs/sync/queue.h"
#include "libs/sync/select.h"

namespace zyx::vestragraph::rpc::core {

namespace cv = ::zyx::vestragraph::types;

namespace {

using CheckTxAnswer = std::shared_ptr<const abci::types::Response>;

// Both stages of a commit broadcast use this limit separately, first for the CheckTx answer and
// then for the block. With a limit of 10 s the two waits can take close to 20 s together.
std::chrono::nanoseconds CommitTimeout(const Environment& env) {
  return std::chrono::nanoseconds(env.Config.TimeoutBroadcastTxCommit.Nanoseconds());
}

// Waits for the application's answer to CheckTx, at most as long as the
// commit time-out and the caller's context allow; none when either ends
// first (the mempool still answers later, into the queue nobody reads).
std::optional<abci::types::ResponseCheckTx> AwaitCheckTx(const Environment& env, const Ctx& ctx,
                                                         const sync::Queue<CheckTxAnswer>& answers) {
  sync::Select sel;
  std::optional<CheckTxAnswer> got;
  // Receive, Wait and Timeout register three ways for the wait to end, and Run gives the index of
  // the one that fired. Only the index returned by Receive means there is an answer to read.
  const int answered = sel.Receive(answers, got);
  sel.Wait(ctx.Ctx().Done());
  sel.Timeout(CommitTimeout(env));
  if (sel.Run() != answered || !got || !*got) return std::nullopt;
  const abci::types::ResponseCheckTx* r = (*got)->GetCheckTx();
  return r ? *r : abci::types::ResponseCheckTx{};
}

// Removes the commit broadcast's subscription however the handler ends.
struct CommitSubscriptionGuard {
  // These are references, so the environment, the subscriber and the query must outlive the guard.
  // BroadcastTxCommit declares its two locals before the guard, so they are destroyed after it.
  const Environment& env;
  const std::string& subscriber;
  const pubsub::Query& query;
  ~CommitSubscriptionGuard() {
    // A background context is used because the caller's may already have ended, and the
    // subscription has to go in that case too.
    if (auto err = env.EventBus->Unsubscribe(sync::Context::Background(), subscriber, query)) {
      env.Logger.Error("Error unsubscribing from eventBus", {"err", err});
    }
  }
};

}  // namespace

// Passes no callback, so it returns once the mempool has taken the transaction, without the
// application's verdict. An error here comes from the mempool itself, such as a transaction
// already in its cache.
Result<ctypes::ResultBroadcastTx> BroadcastTxAsync(const Environment& env, const Ctx&, const cv::Tx& tx) {
  if (auto err = env.Mempool->CheckTx(tx, nullptr, mempool::TxInfo{})) return err;
  ctypes::ResultBroadcastTx res;
  res.Hash = cv::HexBytes(tx.Hash());
  return res;
}

Result<ctypes::ResultBroadcastTx> BroadcastTxSync(const Environment& env, const Ctx& ctx, const cv::Tx& tx) {
  sync::Queue<CheckTxAnswer> answers(1);
  // The callback holds its own copy of the queue, because the mempool may call it after this
  // handler has timed out and returned. TrySend keeps the mempool's side from waiting on a reader.
  auto cb = [answers](const CheckTxAnswer& res) { (void)answers.TrySend(res); };
  if (auto err = env.Mempool->CheckTx(tx, cb, mempool::TxInfo{})) return err;
  auto checked = AwaitCheckTx(env, ctx, answers);
  if (!checked) return errors::Error::New("timed out waiting for CheckTx");
  ctypes::ResultBroadcastTx res;
  // A transaction the application refuses is still a successful call: the refusal travels in Code
  // and Log, and err stays empty.
  res.Code = checked->Code;
  res.Data = cv::HexBytes(checked->Data.value_or(std::vector<uint8_t>{}));
  res.Log = checked->Log;
  res.Hash = cv::HexBytes(tx.Hash());
  return res;
}

Result<ctypes::ResultBroadcastTxCommit> BroadcastTxCommit(const Environment& env, const Ctx& ctx, const cv::Tx& tx) {
  const std::string subscriber = ctx.RemoteAddr();
  // The caller's remote address is the subscriber's name, and the limits are checked before
  // anything is subscribed or sent to the mempool.
  if (auto err = detail::SubscriptionLimits(env, subscriber)) return err;

  // The subscription comes before CheckTx. In the other order the transaction could be put in a
  // block before anyone listened, and the wait below would miss its event.
  const pubsub::QueryPtr query = cv::EventQueryTxFor(tx);
  const sync::Context subCtx = ctx.Ctx().WithTimeout(SubscribeTimeout);
  auto sub = env.EventBus->Subscribe(subCtx, subscriber, query);
  // The time-out bounds only the act of subscribing, so its context is ended as soon as Subscribe
  // returns, on success or failure.
  subCtx.Cancel();
  if (sub.err) {
    env.Logger.Error("Error on broadcast_tx_commit", {"err", sub.err});
    return errors::WrapPrefix("failed to subscribe to tx", sub.err);
  }
  // Made only after Subscribe has succeeded; from here on each return, early or late, removes the
  // subscription.
  const CommitSubscriptionGuard guard{env, subscriber, *query};

  sync::Queue<CheckTxAnswer> answers(1);
  auto cb = [answers](const CheckTxAnswer& res) { (void)answers.TrySend(res); };
  if (auto err = env.Mempool->CheckTx(tx, cb, mempool::TxInfo{})) {
    env.Logger.Error("Error on broadcastTxCommit", {"err", err});
    return format::Errorf("error on broadcastTxCommit: %v", err);
  }
  auto checked = AwaitCheckTx(env, ctx, answers);
  if (!checked) {
    auto err = errors::Error::New("timed out waiting for CheckTx");
    env.Logger.Error("Error on broadcastTxCommit", {"err", err});
    return err;
  }

  ctypes::ResultBroadcastTxCommit res;
  res.CheckTx = *checked;
  res.Hash = cv::HexBytes(tx.Hash());
  // A transaction refused by CheckTx is answered at once instead of waiting for a block; DeliverTx
  // and Height keep their initial values.
  if (checked->Code != 0) return res;

  sync::Select sel;
  std::optional<pubsub::Message> msg;
  const int delivered = sel.Receive(sub.value->Out(), msg);
  const int cancelled = sel.Wait(sub.value->Cancelled());
  sel.Timeout(CommitTimeout(env));
  const int fired = sel.Run();
  if (fired == delivered && msg) {
    // The pointer forms of any_cast and dynamic_cast give null on another type instead of
    // throwing, so both steps are checked before the event is read.
    const auto* data = std::any_cast<cv::CVEventDataPtr>(&msg->Data());
    const auto* ev = data ? dynamic_cast<const cv::EventDataTx*>(data->get()) : nullptr;
    if (ev) {
      res.DeliverTx = ev->TxResult.Result;
      res.Height = ev->TxResult.Height;
    }
    return res;
  }
  errors::Error err;
  if (fired == cancelled) {
    // A cancelled subscription that gives no reason is reported as the node having exited.
    const errors::Error why = sub.value->Err();
    err =
        format::Errorf("deliverTxSub was cancelled (reason: %s)", why ? why.Text() : std::string("Vestragraph exited"));
  } else {
    err = errors::Error::New("timed out waiting for tx to be included in a block");
  }
  env.Logger.Error("Error on broadcastTxCommit", {"err", err});
  return err;
}

Result<ctypes::ResultUnconfirmedTxs> UnconfirmedTxs(const Environment& env, const Ctx&, int limit) {
  // The limit follows the page size rule: 0 asks for 30 transactions, 500 for 100.
  limit = validatePerPage(limit);
  cv::Txs txs = env.Mempool->ReapMaxTxs(limit);
  ctypes::ResultUnconfirmedTxs res;
  // Count is the number of transactions handed out, Total the number in the mempool: 30 and 120
  // when 120 are waiting and no limit is given.
  res.Count = static_cast<int64_t>(txs.size());
  res.Total = env.Mempool->Size();
  res.TotalBytes = env.Mempool->TxsBytes();
  res.Txs = std::move(txs.items);
  return res;
}

// Gives the same figures without copying transactions: Txs stays empty, and Count equals Total
// because no limit applies.
Result<ctypes::ResultUnconfirmedTxs> NumUnconfirmedTxs(const Environment& env, const Ctx&) {
  ctypes::ResultUnconfirmedTxs res;
  res.Count = env.Mempool->Size();
  res.Total = res.Count;
  res.TotalBytes = env.Mempool->TxsBytes();
  return res;
}

Result<ctypes::ResultUnsafeFlushMempool> UnsafeFlushMempool(const Environment& env, const Ctx&) {
  env.Mempool->Flush();
  return ctypes::ResultUnsafeFlushMempool{};
}

}  // namespace zyx::vestragraph::rpc::core
