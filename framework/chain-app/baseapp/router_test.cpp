/*
 * Checks the message router and the query router by registering small handlers whose output shows
 * which one ran and what it was given. The two handler factories capture a tag, so a test proves a
 * lookup by calling what it returned and reading the text back. Registrations that must be refused
 * are expected to panic, and PanicText gives the panic's message for comparison.
 */
#include "framework/chain-app/baseapp/router.h"
#include "libs/testsupport/testsupport.h"

#include <gtest/gtest.h>

namespace zyx::sdk::baseapp {
namespace {

using ::zyx::testsupport::PanicText;

// A message that only names its module.
class FakeMsg : public types::Msg {
 public:
  explicit FakeMsg(std::string route) : route_(std::move(route)) {}
  std::vector<uint8_t> GetSignBytes() const override { return {}; }
  std::vector<types::AccAddress> GetSigners() const override { return {}; }
  std::string Route() const override { return route_; }
  std::string Type() const override { return "fake"; }
  errors::Error ValidateBasic() const override { return {}; }

 private:
  std::string route_;
};

// The log joins the tag captured at registration with the route of the message received, so
// Answering("first") called with a bank message yields "first:bank".
Handler Answering(std::string log) {
  return [log](const types::Context&,
               const std::shared_ptr<const types::Msg>& msg) -> errors::Result<std::optional<types::Result>> {
    types::Result r;
    r.Log = log + ":" + msg->Route();
    return std::optional<types::Result>(r);
  };
}

// The returned bytes spell the prefix, each path element after a slash, and the height. Prefix
// "q", path {"balance", "zyx1abc"} and height 9 give "q/balance/zyx1abc@9".
Querier QueryAnswering(std::string prefix) {
  return [prefix](const types::Context&, const std::vector<std::string>& path,
                  const abci::types::RequestQuery& req) -> errors::Result<std::vector<uint8_t>> {
    std::string out = prefix;
    for (const auto& p : path) out += "/" + p;
    out += "@" + std::to_string(req.Height);
    return std::vector<uint8_t>(out.begin(), out.end());
  };
}

TEST(RouterTest, RouteNamesAreAsciiLettersAndDigits) {
  for (const char* ok : {"bank", "bank2", "B4NK", "7"}) {
    // New routers in each pass, so a panic can come from the name alone and not from an entry
    // added earlier.
    Router r;
    EXPECT_NO_THROW(r.AddRoute(ok, Answering("x"))) << ok;
    QueryRouter q;
    EXPECT_NO_THROW(q.AddRoute(ok, QueryAnswering("x"))) << ok;
  }
  for (const char* bad : {"", "bank-send", "bank send", "bänk", "bank/", "bank\n"}) {
    Router r;
    EXPECT_EQ(PanicText([&] { r.AddRoute(bad, Answering("x")); }),
              "route expressions can only contain alphanumeric characters")
        << bad;
    QueryRouter q;
    EXPECT_EQ(PanicText([&] { q.AddRoute(bad, QueryAnswering("x")); }),
              "route expressions can only contain alphanumeric characters")
        << bad;
    // Looking up the refused name gives an empty handler, which shows that the panic came before
    // anything was stored.
    EXPECT_FALSE(r.Route(types::Context{}, bad));
  }
}

TEST(RouterTest, MessageRouterChainsLooksUpAndRefusesADuplicate) {
  Router r = NewRouter();
  r.AddRoute("bank", Answering("first")).AddRoute("staking", Answering("stake"));

  auto msg = std::make_shared<const FakeMsg>("bank");
  auto h = r.Route(types::Context{}, msg->Route());
  // Stops the test on an empty handler, because the next line calls it.
  ASSERT_TRUE(h);
  auto res = h(types::Context{}, msg);
  ASSERT_FALSE(res.err);
  ASSERT_TRUE(res.value.has_value());
  EXPECT_EQ(res.value->Log, "first:bank");
  EXPECT_FALSE(r.Route(types::Context{}, "gov"));

  EXPECT_EQ(PanicText([&] { r.AddRoute("bank", Answering("second")); }), "route bank has already been initialized");
  // The router is unchanged by the refused call.
  EXPECT_EQ(r.Route(types::Context{}, "bank")(types::Context{}, msg).value->Log, "first:bank");

  // An entry without a handler counts as free.
  Router empty;
  empty.AddRoute("slot", Handler());
  EXPECT_NO_THROW(empty.AddRoute("slot", Answering("now")));
  EXPECT_TRUE(empty.Route(types::Context{}, "slot"));
}

TEST(RouterTest, QueryRouterIsSeparateFromTheMessageRouter) {
  Router r = NewRouter();
  QueryRouter q = NewQueryRouter();
  // The name bank goes into both routers without a clash. Further down it is the second acc within
  // the query router that panics.
  r.AddRoute("bank", Answering("m"));
  q.AddRoute("bank", QueryAnswering("q")).AddRoute("acc", QueryAnswering("a"));
  EXPECT_EQ(PanicText([&] { q.AddRoute("acc", QueryAnswering("again")); }), "route acc has already been initialized");

  auto f = q.Route("bank");
  ASSERT_TRUE(f);
  abci::types::RequestQuery req;
  req.Height = 9;
  auto res = f(types::Context{}, {"balance", "zyx1abc"}, req);
  ASSERT_FALSE(res.err);
  EXPECT_EQ(std::string(res.value.begin(), res.value.end()), "q/balance/zyx1abc@9");
  EXPECT_FALSE(q.Route("staking"));
}

}  // namespace
}  // namespace zyx::sdk::baseapp
