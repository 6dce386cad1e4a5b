/*
 * Answers command-line queries about governance proposals, votes, deposits, parameters and
 * tallies. A typical handler parses its arguments, encodes a parameter record as amino JSON, sends
 * it to a path under "custom/", decodes the answer with the same codec and prints it through the
 * context. Votes and deposits have a second source: when the node returns an empty record, or the
 * proposal is no longer open, they are looked up among committed transactions. Flag values come
 * from the shared zcli::Config() registry when a handler runs, not when its command is built.
 */
#include "framework/chain-app/x/gov/client/cli/query.h"

#include <charconv>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/client/validate_cmd.h"
#include "framework/chain-app/types/address.h"
#include "framework/chain-app/version/version.h"
#include "framework/chain-app/x/gov/client/utils/utils.h"
#include "framework/chain-app/x/gov/types/params.h"
#include "framework/chain-app/x/gov/types/querier.h"
#include "framework/chain-app/x/gov/types/records.h"
#include "framework/chain-app/x/gov/types/status.h"
#include "libs/amino/json/json.h"
#include "libs/cli/registry.h"
#include "libs/format/format.h"
#include "libs/record/record.h"
#include "libs/strings/strings.h"

namespace zyx::sdk::gov::client::cli {

namespace zcli = ::zyx::cli;
namespace context = ::zyx::sdk::client::context;
namespace gtypes = ::zyx::sdk::gov::types;
namespace gutils = ::zyx::sdk::gov::client::utils;
using ::zyx::sdk::types::AccAddressFromBech32;

namespace {

using Bytes = std::vector<uint8_t>;

// These constants serve both to declare the flags on a command and to read them back from the
// registry, so the two sides cannot drift apart. The page and limit names are shared by the
// proposals and votes commands.
constexpr char kFlagPage[] = "page";
constexpr char kFlagLimit[] = "limit";
constexpr char kFlagDepositor[] = "depositor";
constexpr char kFlagVoter[] = "voter";
constexpr char kFlagStatus[] = "status";

// The lists print their JSON as the list itself and their YAML with
// statuses and options as numbers, as the records themselves do.
struct ProposalList {
  // The handler decodes into items directly and then passes the wrapper to PrintOutput, so the
  // wrapper matters for output and not for reading the answer.
  gtypes::Proposals items;
  std::string MarshalYAML() const { return gtypes::ProposalsYAML(items); }
  ZYX_NEWTYPE(ProposalList, "types.Proposals", &ProposalList::items);
};

struct VoteList {
  gtypes::Votes items;
  std::string MarshalYAML() const { return gtypes::VotesYAML(items); }
  ZYX_NEWTYPE(VoteList, "types.Votes", &VoteList::items);
};

struct DepositList {
  gtypes::Deposits items;
  std::string MarshalYAML() const { return gtypes::DepositsYAML(items); }
  ZYX_NEWTYPE(DepositList, "types.Deposits", &DepositList::items);
};

// Every %s of a help text is the client's name; the result is trimmed.
std::string Help(std::string_view text) {
  // Substitutes by hand instead of calling the formatter, so one name fills any number of
  // placeholders and other percent signs are copied unchanged.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Near the end of the text compare sees fewer characters than the pattern, which counts as a
    // mismatch, so a trailing "%" is copied as it is.
    if (text.compare(i, 2, "%s") == 0) {
      out += version::kClientName;
      ++i;
    } else if (text.compare(i, 5, "%[1]s") == 0) {
      out += version::kClientName;
      // The placeholder "%[1]s" has five characters: four are skipped here and the fifth by the
      // loop's own increment. The "%s" branch skips one and one in the same way.
      i += 4;
    } else {
      out += text[i];
    }
  }
  return std::string(strings::TrimSpace(out));
}

// The handlers call this when they run and not while the command tree is being built, so each run
// gets a context of its own.
context::CLIContext NewContext(const CodecPtr& cdc) { return context::NewCLIContext().WithCodec(cdc); }

template <class T>
errors::Result<Bytes> Encode(const context::CLIContext& ctx, const T& record) {
  // The parameters travel as JSON text in a byte vector, the form QueryWithData takes as its
  // payload.
  auto text = amino::json::MarshalJSON(*ctx.Codec, record);
  if (text.err) return text.err;
  return Bytes(text.value.begin(), text.value.end());
}

template <class T>
errors::Error Decode(const context::CLIContext& ctx, std::string_view answer, T* out) {
  return amino::json::UnmarshalJSON(*ctx.Codec, answer, out);
}

template <class T>
errors::Error Decode(const context::CLIContext& ctx, const Bytes& answer, T* out) {
  // Views the bytes as text without copying them. The view is used during this call alone, while
  // answer is still alive.
  return Decode(ctx, std::string_view(reinterpret_cast<const char*>(answer.data()), answer.size()), out);
}

errors::Result<Bytes> QueryPath(const context::CLIContext& ctx, const std::string& path, const Bytes& data) {
  auto res = ctx.QueryWithData(path, data);
  if (res.err) return res.err;
  // Moves the payload out of the local response and drops the rest of it.
  return std::move(res.value.value);
}

// A base-10 unsigned 64-bit number: digits only, no sign, no blanks.
std::optional<uint64_t> ParseProposalID(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    // The leading digit check refuses "+1", "-1" and " 1" before any conversion. Leading zeros are
    // allowed, so "007" reads as 7.
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t id = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // Overflow ends here: 18446744073709551615 is accepted, while 18446744073709551616 makes
  // from_chars report out of range and yields no value.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return id;
}

// The commands word the failed parse differently.
enum class IDWording { kUint, kInt };

// The wording changes the message and not the parsing. With kInt, "-1" is still refused, and the
// text reads "proposal-id -1 not a valid int, please input a valid proposal-id".
errors::Result<uint64_t> ProposalIDArg(const std::string& arg, IDWording wording) {
  auto id = ParseProposalID(arg);
  if (id) return *id;
  const char* kind = wording == IDWording::kUint ? "uint" : "int";
  return format::Errorf("proposal-id %s not a valid %s, please input a valid proposal-id", arg, kind);
}

// The proposal's bytes from the node; a failure reads "<prefix> %d: <cause>"
// and keeps the cause (a node refusal stays recognisable).
errors::Result<Bytes> FetchProposal(const context::CLIContext& ctx, const std::string& route, uint64_t id,
                                    const char* prefix) {
  auto res = gutils::QueryProposalByID(id, ctx, route);
  // With kFetchProposalID and id 7 the text becomes "failed to fetch proposal-id 7: " followed by
  // the cause. Wrapping keeps the original error attached, which a newly formatted error would
  // lose.
  if (res.err) return errors::Wrap(res.err, format::Sprintf("%s %d: %s", prefix, id, res.err.Text()));
  return std::move(res.value);
}

// The two prefixes differ because the deposits command words this failure differently from the
// vote, votes, deposit and tally commands.
constexpr char kFetchProposalID[] = "failed to fetch proposal-id";
constexpr char kFetchProposalWithID[] = "failed to fetch proposal with id";

// Decides where votes and deposits are read from: the node's state for an open proposal, the
// committed transactions for one in any other status.
bool IsOpen(gtypes::ProposalStatus status) {
  return status == gtypes::StatusDepositPeriod || status == gtypes::StatusVotingPeriod;
}

// For route "gov" and query "x" this gives "custom/gov/x". The parameter queries need one more
// segment and build their paths themselves.
std::string QueryRoute(const std::string& route, std::string_view query) {
  return format::Sprintf("custom/%s/%s", route, query);
}

// Placeholders are filled in the long help alone, so a "%s" in the use line or the short help
// would be shown as written.
zcli::CommandPtr NewQueryCommand(std::string use, std::string short_help, std::string_view long_help,
                                 zcli::ArgsValidator args, zcli::CmdFunc run) {
  return zcli::NewCommand({
      .use = std::move(use),
      .short_help = std::move(short_help),
      .long_help = Help(long_help),
      .args = std::move(args),
      .run = std::move(run),
  });
}

}  // namespace

// Assembles the gov parent command, whose own run function is ValidateCmd; the queries live in the
// children. A new query must be added to the list below to become reachable. The proposer command
// takes no route because it works through a transaction query instead of a custom path.
zcli::CommandPtr GetQueryCmd(const std::string& query_route, const CodecPtr& cdc) {
  auto cmd = zcli::NewCommand({
      .use = "gov",
      .short_help = "Querying commands for the governance module",
      .disable_flag_parsing = true,
      .suggestions_minimum_distance = 2,
      .run = ::zyx::sdk::client::ValidateCmd,
  });
  for (const auto& child : ::zyx::sdk::client::flags::GetCommands({
           GetCmdQueryProposal(query_route, cdc),
           GetCmdQueryProposals(query_route, cdc),
           GetCmdQueryVote(query_route, cdc),
           GetCmdQueryVotes(query_route, cdc),
           GetCmdQueryParam(query_route, cdc),
           GetCmdQueryParams(query_route, cdc),
           GetCmdQueryProposer(cdc),
           GetCmdQueryDeposit(query_route, cdc),
           GetCmdQueryDeposits(query_route, cdc),
           GetCmdQueryTally(query_route, cdc),
       })) {
    cmd->AddCommand(child);
  }
  return cmd;
}

// The callback copies the route and the codec pointer, because it runs after this function has
// returned and its reference parameters may be gone. The other commands capture theirs by value
// for the same reason.
zcli::CommandPtr GetCmdQueryProposal(const std::string& query_route, const CodecPtr& cdc) {
  return NewQueryCommand(
      "proposal [proposal-id]", "Query details of a single proposal",
      "Query details for a proposal. You can find the\nproposal-id by running \"%s query gov proposals\".\n\n"
      "Example:\n$ %s query gov proposal 1\n",
      zcli::ExactArgs(1), [query_route, cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        auto ctx = NewContext(cdc);
        auto id = ProposalIDArg(args[0], IDWording::kUint);
        if (id.err) return id.err;
        auto res = gutils::QueryProposalByID(id.value, ctx, query_route);
        // This error goes back without the "failed to fetch" prefix that FetchProposal adds for
        // the commands that merely need the proposal to exist.
        if (res.err) return res.err;
        gtypes::Proposal proposal;
        if (auto err = Decode(ctx, res.value, &proposal)) return err;
        return ctx.PrintOutput(proposal);
      });
}

// The callback is written before the flags are declared on the command, which works because it
// reads them from the registry at run time. The filters can be combined, since each one sets its
// own member of the same parameter record.
zcli::CommandPtr GetCmdQueryProposals(const std::string& query_route, const CodecPtr& cdc) {
  auto cmd = NewQueryCommand(
      "proposals", "Query proposals with optional filters",
      "Query for a all paginated proposals that match optional filters:\n\nExample:\n"
      "$ %s query gov proposals --depositor halden1skjwj5whet0lpe65qaq4rpq03hjxlwd9nf39lk\n"
      "$ %s query gov proposals --voter halden1skjwj5whet0lpe65qaq4rpq03hjxlwd9nf39lk\n"
      "$ %s query gov proposals --status (DepositPeriod|VotingPeriod|Passed|Rejected)\n"
      "$ %s query gov proposals --page=2 --limit=100\n",
      {}, [query_route, cdc](zcli::Command&, const zcli::Args&) -> errors::Error {
        const auto& config = zcli::Config();
        const std::string depositor_text = config.GetString(kFlagDepositor);
        const std::string voter_text = config.GetString(kFlagVoter);
        const std::string status_text = config.GetString(kFlagStatus);
        const int64_t page = config.GetInt64(kFlagPage);
        const int64_t limit = config.GetInt64(kFlagLimit);

        gtypes::QueryProposalsParams params;
        params.Page = page;
        params.Limit = limit;
        // An empty flag leaves the address member at its default. Text that is present but not a
        // valid address ends the command before the node is contacted.
        if (!depositor_text.empty()) {
          auto addr = AccAddressFromBech32(depositor_text);
          if (addr.err) return addr.err;
          params.Depositor = std::move(addr.value);
        }
        if (!voter_text.empty()) {
          auto addr = AccAddressFromBech32(voter_text);
          if (addr.err) return addr.err;
          params.Voter = std::move(addr.value);
        }
        // An unknown text normalises to "", which reads as no status filter.
        auto status = gtypes::ProposalStatusFromString(gutils::NormalizeProposalStatus(status_text));
        params.ProposalStatus = status.err ? gtypes::StatusNil : status.value;

        auto ctx = NewContext(cdc);
        auto data = Encode(ctx, params);
        if (data.err) return data.err;
        auto res = QueryPath(ctx, QueryRoute(query_route, gtypes::kQueryProposals), data.value);
        if (res.err) return res.err;
        ProposalList proposals;
        if (auto err = Decode(ctx, res.value, &proposals.items)) return err;
        // An empty result becomes an error here, while the votes and deposits commands print an
        // empty list.
        if (proposals.items.empty()) return errors::Error::New("no matching proposals found");
        return ctx.PrintOutput(proposals);
      });
  // Without flags the request asks for page 1 with a limit of 100.
  cmd->Flags().Int(kFlagPage, 1, "pagination page of proposals to to query for");
  cmd->Flags().Int(kFlagLimit, 100, "pagination limit of proposals to query for");
  cmd->Flags().String(kFlagDepositor, "", "(optional) filter by proposals deposited on by depositor");
  cmd->Flags().String(kFlagVoter, "", "(optional) filter by proposals voted on by voted");
  cmd->Flags().String(kFlagStatus, "",
                      "(optional) filter proposals by proposal status, status: "
                      "deposit_period/voting_period/passed/rejected");
  return cmd;
}

// Looks for a vote in two places: first in the node's state, then, when the decoded vote is empty,
// among committed transactions. The proposal is fetched beforehand, so an unknown proposal gives
// its own error rather than a failed vote lookup.
zcli::CommandPtr GetCmdQueryVote(const std::string& query_route, const CodecPtr& cdc) {
  return NewQueryCommand(
      "vote [proposal-id] [voter-addr]", "Query details of a single vote",
      "Query details for a single vote on a proposal given its identifier.\n\nExample:\n"
      "$ %s query gov vote 1 halden1skjwj5whet0lpe65qaq4rpq03hjxlwd9nf39lk\n",
      zcli::ExactArgs(2), [query_route, cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        auto ctx = NewContext(cdc);
        auto id = ProposalIDArg(args[0], IDWording::kInt);
        if (id.err) return id.err;
        // Only to learn that the proposal exists.
        if (auto prop = FetchProposal(ctx, query_route, id.value, kFetchProposalID); prop.err) return prop.err;
        auto voter = AccAddressFromBech32(args[1]);
        if (voter.err) return voter.err;

        // The same record serves both lookups: encoded as the payload of the state query, and
        // passed as it is to the transaction search.
        const gtypes::QueryVoteParams params{id.value, voter.value};
        auto data = Encode(ctx, params);
        if (data.err) return data.err;
        auto res = QueryPath(ctx, QueryRoute(query_route, gtypes::kQueryVote), data.value);
        if (res.err) return res.err;
        // The state's zero vote carries the empty option, which does not
        // decode: a decoding failure is ignored and the members read before
        // it stay, so the zero vote comes out empty and the vote is then
        // looked up among the committed transactions.
        gtypes::Vote::Amino partial;
        (void)Decode(ctx, res.value, &partial);
        // The conversion result is dropped like the decoding result above, so an unusable answer
        // leaves a vote that the Empty check sends on to the transaction search.
        gtypes::Vote vote;
        (void)vote.UnmarshalAmino(std::move(partial));
        if (vote.Empty()) {
          auto found = gutils::QueryVoteByTxQuery(ctx, params);
          if (found.err) return found.err;
          // In contrast to the first decoding, a failure here is returned, because there is no
          // further source to fall back on.
          if (auto err = Decode(ctx, std::string_view(found.value), &vote)) return err;
        }
        return ctx.PrintOutput(vote);
      });
}

// The status of the proposal selects the source of the votes, so the proposal must be fetched and
// decoded first. The page and limit apply to both sources, as they are part of the parameter
// record that each one receives.
zcli::CommandPtr GetCmdQueryVotes(const std::string& query_route, const CodecPtr& cdc) {
  auto cmd = NewQueryCommand(
      "votes [proposal-id]", "Query votes on a proposal",
      "Query vote details for a single proposal by its identifier.\n\nExample:\n"
      "$ %[1]s query gov votes 1\n$ %[1]s query gov votes 1 --page=2 --limit=100\n",
      zcli::ExactArgs(1), [query_route, cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        auto ctx = NewContext(cdc);
        auto id = ProposalIDArg(args[0], IDWording::kInt);
        if (id.err) return id.err;
        const auto& config = zcli::Config();
        const gtypes::QueryProposalVotesParams params{
            id.value, config.GetInt64(kFlagPage), config.GetInt64(kFlagLimit)};
        // Encoding comes before any request, so a failure here costs no call to the node. The
        // encoded form is used for the state query; the transaction search takes the record
        // itself.
        auto data = Encode(ctx, params);
        if (data.err) return data.err;

        auto prop = FetchProposal(ctx, query_route, id.value, kFetchProposalID);
        if (prop.err) return prop.err;
        gtypes::Proposal proposal;
        if (auto err = Decode(ctx, prop.value, &proposal)) return err;

        // Both sources deliver JSON text of a vote list, so they meet in one string and share the
        // decoding below.
        std::string answer;
        if (IsOpen(proposal.Status)) {
          auto res = QueryPath(ctx, QueryRoute(query_route, gtypes::kQueryVotes), data.value);
          if (res.err) return res.err;
          answer.assign(res.value.begin(), res.value.end());
        } else {
          auto res = gutils::QueryVotesByTxQuery(ctx, params);
          if (res.err) return res.err;
          answer = std::move(res.value);
        }
        VoteList votes;
        // Decodes into the inner list, because the answer is a plain list and the wrapper is there
        // for printing.
        if (auto err = Decode(ctx, std::string_view(answer), &votes.items)) return err;
        return ctx.PrintOutput(votes);
      });
  cmd->Flags().Int(kFlagPage, 1, "pagination page of votes to to query for");
  cmd->Flags().Int(kFlagLimit, 100, "pagination limit of votes to query for");
  return cmd;
}

// The argument becomes the last path segment as typed and then selects the record type to decode
// into. For an unknown type the node's refusal, if it gives one, is therefore what the user sees.
zcli::CommandPtr GetCmdQueryParam(const std::string& query_route, const CodecPtr& cdc) {
  return NewQueryCommand(
      "param [param-type]", "Query the parameters (voting|tallying|deposit) of the governance process",
      "Query the all the parameters for the governance process.\n\nExample:\n"
      "$ %s query gov param voting\n$ %s query gov param tallying\n$ %s query gov param deposit\n",
      zcli::ExactArgs(1), [query_route, cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        auto ctx = NewContext(cdc);
        // The node is asked before the argument is looked at.
        auto res =
            QueryPath(ctx, format::Sprintf("custom/%s/%s/%s", query_route, gtypes::kQueryParams, args[0]), Bytes{});
        if (res.err) return res.err;
        // The three parameter kinds have different record types, so each branch decodes and prints
        // its own.
        const std::string& kind = args[0];
        if (kind == gtypes::kParamVoting) {
          gtypes::VotingParams params;
          if (auto err = Decode(ctx, res.value, &params)) return err;
          return ctx.PrintOutput(params);
        }
        if (kind == gtypes::kParamTallying) {
          gtypes::TallyParams params;
          if (auto err = Decode(ctx, res.value, &params)) return err;
          return ctx.PrintOutput(params);
        }
        if (kind == gtypes::kParamDeposit) {
          gtypes::DepositParams params;
          if (auto err = Decode(ctx, res.value, &params)) return err;
          return ctx.PrintOutput(params);
        }
        // Reached when the node answered without an error but the argument matches none of the
        // known kinds.
        return format::Errorf("argument must be one of (voting|tallying|deposit), was %s", kind);
      });
}

// Combines three separate queries into one record. The answers are fetched before the first one is
// decoded, so a failed request is reported ahead of a malformed answer, and nothing is printed
// unless every step succeeds.
zcli::CommandPtr GetCmdQueryParams(const std::string& query_route, const CodecPtr& cdc) {
  return NewQueryCommand(
      "params", "Query the parameters of the governance process",
      "Query the all the parameters for the governance process.\n\nExample:\n$ %s query gov params\n", zcli::NoArgs(),
      [query_route, cdc](zcli::Command&, const zcli::Args&) -> errors::Error {
        auto ctx = NewContext(cdc);
        // The parameter kind is part of the path, which is why these queries send an empty
        // payload. Capturing by reference is fine here, as the lambda is used within this handler
        // alone.
        auto param_path = [&](const char* kind) {
          return format::Sprintf("custom/%s/%s/%s", query_route, gtypes::kQueryParams, kind);
        };
        // In this order; the first failure stops the rest.
        auto tally_res = QueryPath(ctx, param_path(gtypes::kParamTallying), Bytes{});
        if (tally_res.err) return tally_res.err;
        auto deposit_res = QueryPath(ctx, param_path(gtypes::kParamDeposit), Bytes{});
        if (deposit_res.err) return deposit_res.err;
        auto voting_res = QueryPath(ctx, param_path(gtypes::kParamVoting), Bytes{});
        if (voting_res.err) return voting_res.err;

        gtypes::TallyParams tally;
        if (auto err = Decode(ctx, tally_res.value, &tally)) return err;
        gtypes::DepositParams deposit;
        if (auto err = Decode(ctx, deposit_res.value, &deposit)) return err;
        gtypes::VotingParams voting;
        if (auto err = Decode(ctx, voting_res.value, &voting)) return err;
        // NewParams takes voting, tally, deposit, which is not the order in which they were
        // fetched.
        return ctx.PrintOutput(gtypes::NewParams(voting, tally, deposit));
      });
}

// Finds the proposer through a transaction query, without checking first that the proposal exists.
zcli::CommandPtr GetCmdQueryProposer(const CodecPtr& cdc) {
  return NewQueryCommand(
      "proposer [proposal-id]", "Query the proposer of a governance proposal",
      "Query which address proposed a proposal with a given ID.\n\nExample:\n$ %s query gov proposer 1\n",
      zcli::ExactArgs(1), [cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        auto ctx = NewContext(cdc);
        // Parses directly instead of through ProposalIDArg because this command's message is
        // worded differently: "proposal-id abc is not a valid uint".
        auto id = ParseProposalID(args[0]);
        if (!id) return format::Errorf("proposal-id %s is not a valid uint", args[0]);
        auto proposer = gutils::QueryProposerByTxQuery(ctx, *id);
        if (proposer.err) return proposer.err;
        return ctx.PrintOutput(proposer.value);
      });
}

// Follows the same two-step lookup as the vote command: the proposal must exist, the node's state
// is asked, and an empty deposit leads to the transaction search.
zcli::CommandPtr GetCmdQueryDeposit(const std::string& query_route, const CodecPtr& cdc) {
  return NewQueryCommand(
      "deposit [proposal-id] [depositer-addr]", "Query details of a deposit",
      "Query details for a single proposal deposit on a proposal by its identifier.\n\nExample:\n"
      "$ %s query gov deposit 1 halden1skjwj5whet0lpe65qaq4rpq03hjxlwd9nf39lk\n",
      zcli::ExactArgs(2), [query_route, cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        auto ctx = NewContext(cdc);
        auto id = ProposalIDArg(args[0], IDWording::kUint);
        if (id.err) return id.err;
        // Only to learn that the proposal exists.
        if (auto prop = FetchProposal(ctx, query_route, id.value, kFetchProposalID); prop.err) return prop.err;
        auto depositor = AccAddressFromBech32(args[1]);
        if (depositor.err) return depositor.err;

        const gtypes::QueryDepositParams params{id.value, depositor.value};
        auto data = Encode(ctx, params);
        if (data.err) return data.err;
        auto res = QueryPath(ctx, QueryRoute(query_route, gtypes::kQueryDeposit), data.value);
        if (res.err) return res.err;
        gtypes::Deposit deposit;
        // A decoding failure ends the command here, unlike in the vote command; an empty deposit
        // has to decode properly to reach the fallback below.
        if (auto err = Decode(ctx, res.value, &deposit)) return err;
        if (deposit.Empty()) {
          auto found = gutils::QueryDepositByTxQuery(ctx, params);
          if (found.err) return found.err;
          if (auto err = Decode(ctx, std::string_view(found.value), &deposit)) return err;
        }
        return ctx.PrintOutput(deposit);
      });
}

// Picks its source by proposal status, as the votes command does, but has no page or limit: the
// request carries the proposal id alone.
zcli::CommandPtr GetCmdQueryDeposits(const std::string& query_route, const CodecPtr& cdc) {
  return NewQueryCommand(
      "deposits [proposal-id]", "Query deposits on a proposal",
      "Query details for all deposits on a proposal.\nYou can find the proposal-id by running \"%s query gov "
      "proposals\".\n\nExample:\n$ %s query gov deposits 1\n",
      zcli::ExactArgs(1), [query_route, cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        auto ctx = NewContext(cdc);
        auto id = ProposalIDArg(args[0], IDWording::kUint);
        if (id.err) return id.err;
        const gtypes::QueryProposalParams params{id.value};
        auto data = Encode(ctx, params);
        if (data.err) return data.err;

        // With id 7 a failure reads "failed to fetch proposal with id 7: " followed by the cause.
        auto prop = FetchProposal(ctx, query_route, id.value, kFetchProposalWithID);
        if (prop.err) return prop.err;
        gtypes::Proposal proposal;
        if (auto err = Decode(ctx, prop.value, &proposal)) return err;

        std::string answer;
        // The state query sends the encoded parameters, while the transaction search takes the
        // record. Either way the result is the JSON text of a deposit list.
        if (IsOpen(proposal.Status)) {
          auto res = QueryPath(ctx, QueryRoute(query_route, gtypes::kQueryDeposits), data.value);
          if (res.err) return res.err;
          answer.assign(res.value.begin(), res.value.end());
        } else {
          auto res = gutils::QueryDepositsByTxQuery(ctx, params);
          if (res.err) return res.err;
          answer = std::move(res.value);
        }
        DepositList deposits;
        if (auto err = Decode(ctx, std::string_view(answer), &deposits.items)) return err;
        return ctx.PrintOutput(deposits);
      });
}

// Asks the node for the tally whatever the proposal's status; there is no transaction fallback as
// there is for votes and deposits.
zcli::CommandPtr GetCmdQueryTally(const std::string& query_route, const CodecPtr& cdc) {
  return NewQueryCommand(
      "tally [proposal-id]", "Get the tally of a proposal vote",
      "Query tally of votes on a proposal. You can find\nthe proposal-id by running \"%s query gov "
      "proposals\".\n\nExample:\n$ %s query gov tally 1\n",
      zcli::ExactArgs(1), [query_route, cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        auto ctx = NewContext(cdc);
        auto id = ProposalIDArg(args[0], IDWording::kInt);
        if (id.err) return id.err;
        // Only to learn that the proposal exists.
        if (auto prop = FetchProposal(ctx, query_route, id.value, kFetchProposalID); prop.err) return prop.err;
        // The parameter record holds just the id and is needed once, so a temporary is enough.
        auto data = Encode(ctx, gtypes::QueryProposalParams{id.value});
        if (data.err) return data.err;
        auto res = QueryPath(ctx, QueryRoute(query_route, gtypes::kQueryTally), data.value);
        if (res.err) return res.err;
        gtypes::TallyResult tally;
        if (auto err = Decode(ctx, res.value, &tally)) return err;
        return ctx.PrintOutput(tally);
      });
}

}  // namespace zyx::sdk::gov::client::cli
