/*
 * Builds the iam command trees for querying a sub-account and for changing or deleting one. Both
 * transaction commands go through NewTxFrame, which gathers context, builder, sub address and
 * nonce, then build a message, validate it and hand it to GenerateOrBroadcastMsgs. The query
 * command asks the node over a custom path and prints the decoded account.
 */
#include <algorithm>

#include "chain/x/iam/module.h"
#include "chain/x/iam/types/codec.h"
#include "chain/x/iam/types/msgs.h"
#include "chain/x/iam/types/sub_account.h"
#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/context/node_querier.h"
#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/client/input/input.h"
#include "framework/chain-app/client/validate_cmd.h"
#include "framework/chain-app/types/rest/rest.h"
#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/auth/types/account_retriever.h"
#include "libs/amino/json/json.h"
#include "libs/cli/registry.h"
#include "libs/format/format.h"

namespace zyx::chain::iam {

namespace zcli = ::zyx::cli;
namespace context = ::zyx::sdk::client::context;
namespace authutils = ::zyx::sdk::auth::client::utils;
namespace itypes = ::zyx::chain::iam::types;

// Cuts the text at each comma and parses piece by piece. "3,1,3" gives 3, 1, 3 and is sorted to 1,
// 3, 3. An empty text is one empty piece, not an empty list, and so is an error.
errors::Result<chain::types::PermValues> ParsePerms(std::string_view text) {
  chain::types::PermValues perms;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string_view piece =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    auto n = sdk::types::rest::ParseDecimalInt(piece);
    if (n.err) return n.err;
    // The parsed value can be wider than 32 bits. Without this check 4294967296 would be cut to 0
    // by the cast below.
    if (n.value < INT32_MIN || n.value > INT32_MAX) {
      return format::Errorf("strconv.ParseInt: parsing %q: value out of range", piece);
    }
    perms.values.push_back(static_cast<int32_t>(n.value));
    // The test comes after the piece is stored, so the last piece is kept. A trailing comma, as in
    // "1,", leads to one more round with an empty piece, which fails.
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  std::sort(perms.values.begin(), perms.values.end());
  return perms;
}

namespace {

zcli::CommandPtr Group(const char* short_help) {
  return zcli::NewCommand({
      .use = kModuleName,
      .short_help = short_help,
      .disable_flag_parsing = true,
      .suggestions_minimum_distance = 2,
      .run = sdk::client::ValidateCmd,
  });
}

// The sender's context and builder, the sub address, and the sender's
// sequence as the nonce: the steps the two transaction commands share.
struct TxFrame {
  context::CLIContext ctx;
  sdk::auth::types::TxBuilder txb;
  sdk::types::AccAddress sub;
  uint64_t nonce = 0;
};

// Runs the shared steps in a fixed order: builder from the flags, sub address, the optional check,
// and last the node query. Bad local input thus fails before the account is looked up. On error
// the frame is empty and must not be used.
errors::Result<TxFrame> NewTxFrame(zcli::Command& cmd, const CodecPtr& cdc, const std::string& sub_text,
                                   const std::function<errors::Error()>& between = nullptr) {
  auto in = std::make_shared<sdk::client::input::Reader>(cmd.InOrStdin());
  auto ctx = context::NewCLIContextWithInput(in).WithCodec(cdc);
  auto b = sdk::auth::types::NewTxBuilderFromCLI(*in);
  if (b.err) return {TxFrame{}, b.err};
  auto txb = b.value.WithTxEncoder(authutils::GetTxEncoder(cdc));
  auto sub = sdk::types::AccAddressFromStr(sub_text);
  if (sub.err) return {TxFrame{}, sub.err};
  // The caller's hook for parsing its remaining arguments, placed after the address so that a bad
  // address is reported first.
  if (between) {
    if (auto err = between()) return {TxFrame{}, err};
  }
  // The nonce comes from the node even for --generate-only, whose context
  // has no node client of its own.
  context::ContextNodeQuerier q(ctx.Client ? ctx : ctx.WithNodeURI(zcli::Config().GetString("node")));
  // The result's value is a pair whose second part is the sequence. It becomes the message nonce,
  // so the sender's account must be readable from the node even when only generating.
  auto seq = sdk::auth::types::AccountRetriever(q).GetAccountNumberSequence(ctx.GetFromAddress());
  if (seq.err) return {TxFrame{}, seq.err};
  return TxFrame{ctx, txb, sub.value, seq.value.second};
}

}  // namespace

zcli::CommandPtr GetQueryCmd(const std::string& store_key, const CodecPtr& cdc) {
  auto cmd = Group("Querying commands for the iam(Identity and Access Management) module");
  for (const auto& c : sdk::client::flags::GetCommands({GetCmdGetAcc(store_key, cdc)})) cmd->AddCommand(c);
  return cmd;
}

zcli::CommandPtr GetTxCmd(const std::string& /*store_key*/, const CodecPtr& cdc) {
  auto cmd = Group("Identity and Access Management(IAM) transaction subcommands");
  for (const auto& c : sdk::client::flags::PostCommands({GetCmdSetPerm(cdc), GetCmdDelSubAcc(cdc)})) {
    cmd->AddCommand(c);
  }
  return cmd;
}

zcli::CommandPtr GetCmdGetAcc(const std::string& query_route, const CodecPtr& cdc) {
  return zcli::NewCommand({
      .use = "subacc [sub address]",
      .short_help = "Gets sub account",
      .args = zcli::ExactArgs(1),
      .run = [query_route, cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        auto ctx = context::NewCLIContext().WithCodec(cdc);
        // The address goes into the path as typed, with no local check; for example
        // custom/iam/subacc/0x02... when the route is iam. A bad address therefore shows up as a
        // "could not resolve" error from the query.
        auto res = ctx.QueryWithData(format::Sprintf("custom/%s/subacc/%s", query_route, args[0]), {});
        if (res.err) return format::Errorf("could not resolve: %s", res.err.what());
        sdk::auth::types::AccountPtr acc;
        const std::string text(res.value.value.begin(), res.value.value.end());
        // Decoding into the account interface lets the JSON's type name choose the concrete
        // account, which the cast below then tests.
        if (auto err = amino::json::UnmarshalJSON(*cdc, text, &acc)) return err;
        // A sub-account prints through its own YAML (one text value).
        if (const auto* sub = dynamic_cast<const itypes::SubAccount*>(acc.get())) return ctx.PrintOutput(*sub);
        // Other account types print through the generic account form.
        return ctx.PrintOutput(acc);
      },
  });
}

zcli::CommandPtr GetCmdSetPerm(const CodecPtr& cdc) {
  return zcli::NewCommand({
      .use = "setperm [sub address] [permissions(eg. 0,1)]",
      .short_help = "set permissions for sub account",
      .args = zcli::ExactArgs(2),
      .run = [cdc](zcli::Command& c, const zcli::Args& args) -> errors::Error {
        // Filled by the callback through a reference. That is sound because NewTxFrame calls it
        // before returning and does not keep it.
        chain::types::PermValues perms;
        auto f = NewTxFrame(c, cdc, args[0], [&]() -> errors::Error {
          auto p = ParsePerms(args[1]);
          if (p.err) return p.err;
          perms = std::move(p.value);
          return {};
        });
        if (f.err) return f.err;
        auto msg = std::make_shared<itypes::MsgSetPerm>(
            itypes::NewMsgSetPerm(f.value.nonce, perms, f.value.ctx.GetFromAddress(), f.value.sub));
        // Message rules such as permitted values and differing addresses are checked only here,
        // after the node has been asked for the nonce.
        if (auto err = msg->ValidateBasic()) return err;
        return authutils::GenerateOrBroadcastMsgs(f.value.ctx, f.value.txb, {msg});
      },
  });
}

zcli::CommandPtr GetCmdDelSubAcc(const CodecPtr& cdc) {
  return zcli::NewCommand({
      .use = "delacc [sub address]",
      .short_help = "delete sub account",
      .args = zcli::ExactArgs(1),
      .run = [cdc](zcli::Command& c, const zcli::Args& args) -> errors::Error {
        auto f = NewTxFrame(c, cdc, args[0]);
        if (f.err) return f.err;
        // The context's from address is the main account, and the same address supplied the nonce.
        auto msg = std::make_shared<itypes::MsgDelSubAcc>(
            itypes::NewMsgDelSubAcc(f.value.nonce, f.value.ctx.GetFromAddress(), f.value.sub));
        if (auto err = msg->ValidateBasic()) return err;
        return authutils::GenerateOrBroadcastMsgs(f.value.ctx, f.value.txb, {msg});
      },
  });
}

void AppModuleBasic::RegisterCodec(amino::Codec& cdc) const { itypes::RegisterCodec(cdc); }

}  // namespace zyx::chain::iam
