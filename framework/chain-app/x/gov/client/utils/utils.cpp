/*
 * Rebuilds a proposal's deposits, votes and proposer from the transactions that carried them,
 * fetches a proposal by a direct query, and maps user spellings of options, statuses and types to
 * one form. Each history query turns its parameters into event conditions, walks the matching
 * transactions page by page and picks out the messages it wants in a callback. The conditions
 * select whole transactions, so the callbacks test messages again before using them. The history
 * queries share no state beyond the context passed in, and all but the proposer's finish by
 * encoding their result as JSON.
 */
#include "framework/chain-app/x/gov/client/utils/utils.h"

#include <functional>
#include <limits>
#include <optional>
#include <utility>

#include "framework/chain-app/client/context/print.h"
#include "framework/chain-app/types/rest/rest.h"
#include "framework/chain-app/types/yaml_record.h"
#include "framework/chain-app/x/auth/client/utils/query.h"
#include "framework/chain-app/x/gov/types/msgs.h"
#include "framework/chain-app/x/gov/types/records.h"
#include "libs/amino/json/json.h"
#include "libs/format/format.h"

namespace zyx::sdk::gov::client::utils {

namespace {

using sdk::types::Msg;

// Event types and attribute keys of the node's transaction index.
constexpr std::string_view kMessageAction = "message.action";
constexpr std::string_view kMessageSender = "message.sender";
constexpr std::string_view kProposalDepositID = "proposal_deposit.proposal_id";
constexpr std::string_view kProposalVoteID = "proposal_vote.proposal_id";
constexpr std::string_view kSubmitProposalID = "submit_proposal.proposal_id";

// The conditions in order, each "type.attribute='value'".
errors::Result<std::vector<std::string>> Conditions(
    std::initializer_list<std::pair<std::string_view, std::string>> pairs) {
  // One condition that cannot be built fails the whole list, so a search never runs with a filter
  // missing and so wider than asked.
  std::vector<std::string> out;
  for (const auto& [key, value] : pairs) {
    auto cond = sdk::types::rest::EventCondition(key, value);
    if (cond.err) return cond.err;
    out.push_back(std::move(cond.value));
  }
  return out;
}

// Every message of every transaction the search finds, oldest first, page
// after page (kDefaultLimit transactions each). The walk ends after a short
// page, once the node's total count has been read, or as soon as `enough`
// says so (checked before each page). The first failing page fails the walk.
errors::Error WalkMsgs(const CLIContext& ctx, const std::vector<std::string>& events,
                       const std::function<void(const Msg&)>& visit, const std::function<bool()>& enough) {
  int64_t seen = 0;
  // Pages count from 1. Messages visited before a failing page have already reached the callback,
  // so callers check the error before they use what was collected.
  for (int page = 1;; ++page) {
    if (enough()) return {};
    auto res = auth::client::utils::QueryTxsByEvents(ctx, events, page, kDefaultLimit);
    if (res.err) return res.err;
    for (const auto& tx : res.value.Txs) {
      // An entry without a decoded transaction is passed over here but still counts towards
      // `seen`, which is compared with the node's total of transactions, not of messages.
      if (!tx.Tx) continue;
      for (const auto& msg : tx.Tx->GetMsgs()) {
        if (msg) visit(*msg);
      }
    }
    seen += static_cast<int64_t>(res.value.Txs.size());
    // If a page held 30 and the total were 60, the second page would be full but bring `seen` to
    // 60, which saves asking for an empty third page. An empty page counts as short. The last test
    // keeps ++page from overflowing a signed int.
    if (res.value.Txs.size() < static_cast<size_t>(kDefaultLimit) || seen >= res.value.TotalCount ||
        page == std::numeric_limits<int>::max()) {
      return {};
    }
  }
}

// The `enough` of walks that must read every page because a later message can still change the
// result.
bool Never() { return false; }

template <class T>
errors::Result<std::string> EncodeJSON(const CLIContext& ctx, const T& v) {
  // The codec is dereferenced below, so a context without one has to be turned away first. The
  // history queries get here only after their walk has ended.
  if (!ctx.Codec) return errors::Error::New("no codec set for JSON output");
  return ::zyx::sdk::client::context::print::JSON(*ctx.Codec, v, ctx.Indent);
}

// The window [start, end) of page `page` with `limit` entries a page (0:
// `default_limit`) over `count` entries; nullopt when the page holds none.
std::optional<std::pair<int64_t, int64_t>> Paginate(int64_t count, int64_t page, int64_t limit, int64_t default_limit) {
  // Rejecting a negative limit and replacing zero leaves a positive divisor for the check that
  // follows, provided default_limit is positive.
  if (page < 1 || limit < 0) return std::nullopt;
  if (limit == 0) limit = default_limit;
  // start = (page - 1) * limit, without overflowing on outside numbers.
  if (page - 1 > (count - 1) / limit) return std::nullopt;
  // With 25 entries and a limit of 10, page 3 gives start 20 and the window [20, 25). Page 4 is
  // already refused above, since 3 > 24 / 10 = 2, so the product stays below count.
  const int64_t start = (page - 1) * limit;
  // Still needed for an empty list: with count 0 and limit 10, -1 / 10 truncates to 0, so page 1
  // passes the check above and is stopped here.
  if (start >= count) return std::nullopt;
  // Compares limit with what is left instead of computing start + limit first, which could
  // overflow for a huge limit.
  const int64_t end = limit >= count - start ? count : start + limit;
  return std::make_pair(start, end);
}

// How many votes the votes query collects before it cuts its window:
// Page x the window's size, saturating.
int64_t VotesBound(int64_t page, int64_t limit) {
  // A bound of 0 is met before the first page, so an invalid page or limit costs no search.
  // Paginate refuses the same values and the answer is an empty window.
  if (page < 1 || limit < 0) return 0;
  if (limit == 0) limit = kDefaultVotesLimit;
  // Page 3 with limit 10 gives 30. The division tests for overflow before the multiplication, and
  // a saturated bound simply lets the walk read to its end.
  if (page > std::numeric_limits<int64_t>::max() / limit) return std::numeric_limits<int64_t>::max();
  return page * limit;
}

}  // namespace

// ---- Proposer ----

std::string Proposer::String() const {
  return format::Sprintf("Proposal with ID %d was proposed by %s", ProposalID, Proposer);
}

std::string Proposer::MarshalYAML() const { return errors::Must(sdk::types::RecordYAML(*this)); }

Proposer NewProposer(uint64_t proposal_id, std::string proposer) { return Proposer{proposal_id, std::move(proposer)}; }

// ---- history ----

errors::Result<std::string> QueryDepositsByTxQuery(CLIContext ctx, const types::QueryProposalParams& params) {
  auto events = Conditions(
      {{kMessageAction, std::string(types::kTypeMsgDeposit)}, {kProposalDepositID, std::to_string(params.ProposalID)}});
  if (events.err) return events.err;

  // Absent until one is found, so that none encodes as null.
  std::optional<types::Deposits> deposits;
  auto err = WalkMsgs(
      ctx, events.value,
      [&](const Msg& msg) {
        const auto* m = dynamic_cast<const types::MsgDeposit*>(&msg);
        // A transaction found for proposal 5 may also hold a deposit to proposal 7, and this test
        // drops the latter.
        if (m == nullptr || m->ProposalID != params.ProposalID) return;
        if (!deposits) deposits.emplace();
        // One entry per message: two deposits by the same depositor stay separate and their
        // amounts are not added up.
        deposits->push_back(types::Deposit{params.ProposalID, m->Depositor, m->Amount});
      },
      Never);
  if (err) return err;
  return EncodeJSON(ctx, deposits);
}

errors::Result<std::string> QueryVotesByTxQuery(CLIContext ctx, const types::QueryProposalVotesParams& params) {
  auto events = Conditions(
      {{kMessageAction, std::string(types::kTypeMsgVote)}, {kProposalVoteID, std::to_string(params.ProposalID)}});
  if (events.err) return events.err;

  // Must apply the same default limit as the Paginate call below, or the walk could stop before
  // the requested window is filled.
  const int64_t bound = VotesBound(params.Page, params.Limit);
  types::Votes votes;
  auto err = WalkMsgs(
      ctx, events.value,
      [&](const Msg& msg) {
        const auto* m = dynamic_cast<const types::MsgVote*>(&msg);
        if (m == nullptr || m->ProposalID != params.ProposalID) return;
        // Each matching message adds an entry, so a voter who voted twice appears twice and pages
        // count votes cast, not voters.
        votes.push_back(types::Vote{params.ProposalID, m->Voter, m->Option});
      },
      [&] { return static_cast<int64_t>(votes.size()) >= bound; });
  if (err) return err;

  types::Votes window;
  // The bound is checked only between pages, so more votes than it asks for may have been
  // collected. The cut drops the surplus along with the earlier pages.
  if (auto cut = Paginate(static_cast<int64_t>(votes.size()), params.Page, params.Limit, kDefaultVotesLimit)) {
    window.assign(votes.begin() + cut->first, votes.begin() + cut->second);
  }
  return EncodeJSON(ctx, window);
}

errors::Result<std::string> QueryVoteByTxQuery(CLIContext ctx, const types::QueryVoteParams& params) {
  auto events = Conditions({{kMessageAction, std::string(types::kTypeMsgVote)},
                            {kProposalVoteID, std::to_string(params.ProposalID)},
                            {kMessageSender, params.Voter.String()}});
  if (events.err) return events.err;

  // A voter may vote again until the voting period ends; the last vote
  // counts, so the whole search is read.
  std::optional<types::Vote> last;
  auto err = WalkMsgs(
      ctx, events.value,
      [&](const Msg& msg) {
        const auto* m = dynamic_cast<const types::MsgVote*>(&msg);
        // The sender condition holds for the transaction as a whole, so the voter is compared on
        // the message itself too.
        if (m == nullptr || m->ProposalID != params.ProposalID || !m->Voter.Equals(params.Voter)) return;
        // Each match overwrites the one before: a Yes followed later by a No leaves No.
        last = types::Vote{params.ProposalID, m->Voter, m->Option};
      },
      Never);
  if (err) return err;
  if (!last) {
    return errors::Error::New(
        format::Sprintf("address '%s' did not vote on proposalID %d", params.Voter.String(), params.ProposalID));
  }
  return EncodeJSON(ctx, *last);
}

errors::Result<std::string> QueryDepositByTxQuery(CLIContext ctx, const types::QueryDepositParams& params) {
  auto events = Conditions({{kMessageAction, std::string(types::kTypeMsgDeposit)},
                            {kProposalDepositID, std::to_string(params.ProposalID)},
                            {kMessageSender, params.Depositor.String()}});
  if (events.err) return events.err;

  std::optional<types::Deposit> first;
  auto err = WalkMsgs(
      ctx, events.value,
      [&](const Msg& msg) {
        // The walk looks at `enough` only before a page, so the rest of the current page still
        // arrives here. Without this line a later deposit would replace the earliest one.
        if (first) return;
        const auto* m = dynamic_cast<const types::MsgDeposit*>(&msg);
        if (m == nullptr || m->ProposalID != params.ProposalID || !m->Depositor.Equals(params.Depositor)) return;
        first = types::Deposit{params.ProposalID, m->Depositor, m->Amount};
      },
      [&] { return first.has_value(); });
  if (err) return err;
  if (!first) {
    return errors::Error::New(
        format::Sprintf("address '%s' did not deposit to proposalID %d", params.Depositor.String(), params.ProposalID));
  }
  return EncodeJSON(ctx, *first);
}

errors::Result<Proposer> QueryProposerByTxQuery(CLIContext ctx, uint64_t proposal_id) {
  auto events = Conditions(
      {{kMessageAction, std::string(types::kTypeMsgSubmitProposal)}, {kSubmitProposalID, std::to_string(proposal_id)}});
  if (events.err) return events.err;

  // A submission does not carry the id it is given: the search's condition
  // on the proposal id ties the transaction to the proposal.
  std::optional<Proposer> first;
  auto err = WalkMsgs(
      ctx, events.value,
      [&](const Msg& msg) {
        if (first) return;
        const auto* m = dynamic_cast<const types::MsgSubmitProposal*>(&msg);
        // Only the message type can be tested here, as there is no id on the message to compare.
        if (m == nullptr) return;
        first = NewProposer(proposal_id, m->Proposer.String());
      },
      [&] { return first.has_value(); });
  if (err) return err;
  if (!first) return errors::Error::New(format::Sprintf("failed to find the proposer for proposalID %d", proposal_id));
  return *first;
}

// ---- proposal ----

errors::Result<std::vector<uint8_t>> QueryProposalByID(uint64_t proposal_id, CLIContext ctx,
                                                       std::string_view query_route) {
  // Checked before the request is built, because encoding the parameters already dereferences the
  // codec.
  if (!ctx.Codec) return errors::Error::New("no codec set for JSON output");
  auto data = amino::json::MarshalJSON(*ctx.Codec, types::QueryProposalParams{proposal_id});
  if (data.err) return data.err;
  // A query_route of "gov" gives the path "custom/gov/proposal", with the JSON parameters sent as
  // the request's bytes.
  auto res = ctx.QueryWithData(format::Sprintf("custom/%s/proposal", std::string(query_route)),
                               std::vector<uint8_t>(data.value.begin(), data.value.end()));
  if (res.err) return res.err;
  // The node's answer is handed over as raw bytes. Decoding it is left to the caller.
  return std::move(res.value.value);
}

// ---- normalisation ----

std::string NormalizeVoteOption(std::string_view option) {
  // Only the listed spellings match, so "YES" yields an empty string. MakeVote hands the result to
  // VoteOptionFromString, which decides what an unrecognised option leads to.
  if (option == "Yes" || option == "yes") return "Yes";
  if (option == "Abstain" || option == "abstain") return "Abstain";
  if (option == "No" || option == "no") return "No";
  if (option == "NoWithVeto" || option == "no_with_veto") return "NoWithVeto";
  return {};
}

// Follows the same scheme: the CamelCase or the snake_case name gives the CamelCase one, and any
// other text gives an empty string, not an error.
std::string NormalizeProposalStatus(std::string_view status) {
  if (status == "DepositPeriod" || status == "deposit_period") return "DepositPeriod";
  if (status == "VotingPeriod" || status == "voting_period") return "VotingPeriod";
  if (status == "Passed" || status == "passed") return "Passed";
  if (status == "Rejected" || status == "rejected") return "Rejected";
  return {};
}

// MakeSubmitProposal compares the result with kProposalTypeText. An empty result leaves its
// message without content.
std::string NormalizeProposalType(std::string_view type) {
  if (type == "Text" || type == "text") return "Text";
  return {};
}

}  // namespace zyx::sdk::gov::client::utils
