/*
 * These tests pin down how a peer address is parsed, printed, judged, encoded and dialled. Most
 * are tables whose rows hold an input and the exact text, flag or number expected, so a change of
 * wording in an error breaks them just as a change of logic does. Parsing takes an optional
 * resolver argument, and the tests pass lambdas there to see what is looked up without touching
 * DNS. The rest build addresses directly, which skips the checks that parsing makes and allows
 * empty or malformed IDs. Only the dial test opens real sockets, on loopback.
 */
#include "core/consensus/vestragraph/p2p/netaddress.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/p2p/codec.h"
#include "core/consensus/vestragraph/p2p/errors.h"
#include "core/consensus/vestragraph/p2p/ids_test.h"

namespace zyx::vestragraph::p2p {
namespace {

using testing_support::kID;

// Uses EXPECT because gtest's ASSERT macros return void and cannot appear in a function that
// returns a value. After a failure the test therefore carries on with whatever value the result
// holds.
NetAddress MustParse(const std::string& text) {
  auto na = NewNetAddressString(text);
  EXPECT_FALSE(na.err) << text << ": " << na.err.Text();
  return na.value;
}

// A resolver that must never be asked (every host in these tests is a literal).
errors::Result<std::vector<IPAddr>> NoLookup(const std::string& host) {
  // ADD_FAILURE marks the test failed without leaving the function, so an error still has to be
  // returned to the parser.
  ADD_FAILURE() << "unexpected lookup of " << host;
  return errors::Error::New("no lookups here");
}

// Checks which error type each malformed input gives, and its full text. The resolver passed in
// fails the test if a literal IP is ever sent to lookup.
TEST(NetAddress, Parse) {
  enum Kind { kOK, kNoID, kInvalid, kLookup };
  struct Case {
    std::string in;
    Kind kind;
    std::string text;  // String() for kOK, the error text otherwise
  };
  // Cut to 38 hex digits the ID still decodes, but to 19 bytes instead of 20; cut to 39 it cannot
  // be decoded at all. The two rows using them reach different checks.
  const std::string id38 = kID.substr(0, 38);
  const std::string id39 = kID.substr(0, 39);
  const std::string upper = "DEADBEEFDEADBEEFDEADBEEFDEADBEEFDEADBEEF";
  const std::vector<Case> cases = {
      {"tcp://" + kID + "@1.2.3.4:26656", kOK, kID + "@1.2.3.4:26656"},
      {kID + "@1.2.3.4:0", kOK, kID + "@1.2.3.4:0"},
      {kID + "@[::1]:26656", kOK, kID + "@[::1]:26656"},
      {kID + "@[2001:db8:0:0:1:0:0:1]:1", kOK, kID + "@[2001:db8::1:0:0:1]:1"},
      {upper + "@1.2.3.4:26656", kOK, upper + "@1.2.3.4:26656"},
      {"1.2.3.4:26656", kNoID, "address (1.2.3.4:26656) does not contain ID"},
      {"tcp://1.2.3.4:26656", kNoID, "address (tcp://1.2.3.4:26656) does not contain ID"},
      {"tcp://a@" + kID + "@1.2.3.4:26656", kNoID, "address (tcp://a@" + kID + "@1.2.3.4:26656) does not contain ID"},
      {kID + "@1.2.3.4", kInvalid, "invalid address (1.2.3.4): address 1.2.3.4: missing port in address"},
      {kID + "@:26656", kInvalid, "invalid address (:26656): host is empty"},
      {kID + "@1.2.3.4:70000", kInvalid,
       "invalid address (70000): strconv.ParseUint: parsing \"70000\": value out of range"},
      {kID + "@1.2.3.4:x", kInvalid, "invalid address (x): strconv.ParseUint: parsing \"x\": invalid syntax"},
      {kID + "@1.2.3.4:", kInvalid, "invalid address (): strconv.ParseUint: parsing \"\": invalid syntax"},
      {kID + "@::1:26656", kInvalid, "invalid address (::1:26656): address ::1:26656: too many colons in address"},
      {kID + "@[::1:26656", kInvalid, "invalid address ([::1:26656): address [::1:26656: missing ']' in address"},
      {"tcp://" + id38 + "@1.2.3.4:26656", kInvalid,
       "invalid address (" + id38 + "@1.2.3.4:26656): invalid hex length - got 19, expected 20"},
      {id39 + "@1.2.3.4:26656", kInvalid,
       "invalid address (" + id39 + "@1.2.3.4:26656): encoding/hex: odd length hex string"},
      {"@1.2.3.4:26656", kInvalid, "invalid address (@1.2.3.4:26656): no ID"},
  };
  for (const auto& c : cases) {
    auto na = NewNetAddressString(c.in, NoLookup);
    switch (c.kind) {
      case kOK:
        // Has to be fatal, since the next check reads the parsed address. It ends the whole test,
        // so later rows do not run.
        ASSERT_FALSE(na.err) << c.in << ": " << na.err.Text();
        EXPECT_EQ(na->String(), c.text);
        break;
      case kNoID: EXPECT_TRUE(IsErr<ErrNetAddressNoID>(na.err)) << c.in; break;
      case kInvalid: EXPECT_TRUE(IsErr<ErrNetAddressInvalid>(na.err)) << c.in; break;
      case kLookup: break;
    }
    if (c.kind != kOK) {
      EXPECT_EQ(na.err.Text(), c.text) << c.in;
    }
  }
}

// Looks at the stored fields rather than the printed form, which would hide how the IP is held.
TEST(NetAddress, ParsedFields) {
  auto na = MustParse("tcp://" + kID + "@1.2.3.4:26656");
  EXPECT_EQ(na.ID, kID);
  EXPECT_EQ(na.Port, 26656);
  // An IPv4 literal is held in its IPv4-mapped 16-byte form.
  EXPECT_EQ(na.IP.bytes, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4}));
  // The dial string leaves out the ID, which is why two addresses with different IDs can still
  // share it.
  EXPECT_EQ(na.DialString(), "1.2.3.4:26656");
  // An upper-case ID is kept as written, so it is a different ID.
  auto upper = MustParse("DEADBEEFDEADBEEFDEADBEEFDEADBEEFDEADBEEF@1.2.3.4:26656");
  EXPECT_EQ(upper.ID, "DEADBEEFDEADBEEFDEADBEEFDEADBEEFDEADBEEF");
  // IDs are compared as text, with no folding of case, even though both spellings of a hex digit
  // decode to the same value.
  EXPECT_FALSE(upper.Equals(na));
  EXPECT_TRUE(upper.Same(na));  // same dial string
}

// Covers the three outcomes of a lookup: an error, a success with no addresses, and a success with
// several.
TEST(NetAddress, HostNamesGoThroughTheResolver) {
  std::vector<std::string> asked;
  // Records its argument, so the test can show that the resolver is asked once and gets the bare
  // host, without ID or port.
  auto fails = [&](const std::string& host) -> errors::Result<std::vector<IPAddr>> {
    asked.push_back(host);
    return errors::Error::New("lookup " + host + ": no such host");
  };
  auto bad = NewNetAddressString(kID + "@seed.example:26656", fails);
  EXPECT_TRUE(IsErr<ErrNetAddressLookup>(bad.err));
  EXPECT_EQ(bad.err.Text(), "error looking up host (seed.example): lookup seed.example: no such host");
  EXPECT_EQ(asked, (std::vector<std::string>{"seed.example"}));

  // A default-built Result carries no error and an empty list. The parser must treat that as a
  // failed lookup too, or it would go on to take the first of zero addresses.
  auto none = NewNetAddressString(
      kID + "@seed.example:26656", [](const std::string&) { return errors::Result<std::vector<IPAddr>>(); });
  EXPECT_TRUE(IsErr<ErrNetAddressLookup>(none.err));

  auto two = [](const std::string&) {
    return errors::Result<std::vector<IPAddr>>(std::vector<IPAddr>{*IPAddr::Parse("5.6.7.8"), *IPAddr::Parse("::1")});
  };
  auto ok = NewNetAddressString(kID + "@seed.example:26656", two);
  ASSERT_FALSE(ok.err);
  EXPECT_EQ(ok->DialString(), "5.6.7.8:26656");  // the first address found
}

TEST(NetAddress, ParseMany) {
  // One bad entry does not stop the rest. Good addresses keep their input order, and errors are
  // gathered in a list of their own, so positions in the output do not match positions in the
  // input.
  auto got = NewNetAddressStrings({kID + "@1.1.1.1:1", "1.2.3.4:5", kID + "@2.2.2.2:2"});
  // Fatal, because the lines below index into the vector.
  ASSERT_EQ(got.addrs.size(), 2u);
  EXPECT_EQ(got.addrs[0].DialString(), "1.1.1.1:1");
  EXPECT_EQ(got.addrs[1].DialString(), "2.2.2.2:2");
  ASSERT_EQ(got.errs.size(), 1u);
  EXPECT_TRUE(IsErr<ErrNetAddressNoID>(got.errs[0]));
}

TEST(NetAddress, TextForms) {
  // The free functions take a pointer and give a placeholder for null, where a member call would
  // be undefined behaviour.
  EXPECT_EQ(String(nullptr), "<nil-NetAddress>");
  EXPECT_EQ(DialString(nullptr), "<nil-NetAddress>");
  // Built without an ID, the address prints with no "id@" prefix.
  EXPECT_EQ(NewNetAddressIPPort(IPAddr::V4(10, 0, 0, 1), 80).String(), "10.0.0.1:80");
  struct Case {
    const char* in;
    const char* out;
  };
  for (const auto& c : std::vector<Case>{
           {"::", "::"},
           {"::1", "::1"},
           {"2001:DB8::", "2001:db8::"},
           {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
           {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
           {"::ffff:1.2.3.4", "1.2.3.4"},
           {"::102:304", "::102:304"},
           {"fe80:0:0:1::1", "fe80:0:0:1::1"}}) {
    auto ip = IPAddr::Parse(c.in);
    // Parse gives an optional-like value, so it must be checked before it is dereferenced.
    ASSERT_TRUE(ip) << c.in;
    EXPECT_EQ(ip->String(), c.out) << c.in;
  }
  EXPECT_EQ(IPAddr().String(), "<nil>");
  // Among the rejected forms are an octet above 255, an octet with a leading zero, a zone suffix
  // and a second "::".
  for (const char* bad : {"", "1.2.3", "1.2.3.256", "01.2.3.4", "a.b.c.d", "::1%eth0", "1::2::3", "host"}) {
    EXPECT_FALSE(IPAddr::Parse(bad)) << bad;
  }
  // The formatter's %v goes through the same text form as String().
  EXPECT_EQ(format::Sprintf("%v", MustParse(kID + "@1.2.3.4:5")), kID + "@1.2.3.4:5");
}

// Eight threads ask one shared const address for its text before anything else has, so building
// the cached text must be safe under concurrent first use.
TEST(NetAddress, CachedTextUnderConcurrentFirstUse) {
  const NetAddress na(kID, *IPAddr::Parse("2001::1"), 7);
  std::vector<std::thread> threads;
  std::vector<std::string> seen(8);
  // The vector already has its eight slots, so no thread makes it reallocate, and each writes only
  // its own. The index is captured by value because the loop variable changes while threads run.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = na.String(); });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, kID + "@[2001::1]:7");
  // Copied after the text was first built, so the copy must work from an address whose cache is
  // already filled.
  const NetAddress copy = na;
  EXPECT_EQ(copy.String(), na.String());
}

// An empty expected text means no error. Unspecified, broadcast and documentation addresses are
// refused even though they parse.
TEST(NetAddress, Valid) {
  struct Case {
    std::string id;
    const char* ip;  // nullptr: no IP
    const char* want;
  };
  const std::vector<Case> cases = {
      {kID, "1.2.3.4", ""},
      {kID, "0.0.0.0", "invalid IP"},
      {kID, "::", "invalid IP"},
      {kID, "255.255.255.255", "invalid IP"},
      {kID, "2001:db8::1", "invalid IP"},
      {kID, nullptr, "no IP"},
      {"", "1.2.3.4", "invalid ID: no ID"},
      {"zz", "1.2.3.4", "invalid ID: encoding/hex: invalid byte: U+007A 'z'"},
  };
  for (const auto& c : cases) {
    // The constructor accepts a bad ID or a missing IP as given; it is Valid() that reports them.
    NetAddress na(c.id, c.ip ? *IPAddr::Parse(c.ip) : IPAddr(), 26656);
    EXPECT_EQ(na.Valid().Text(), c.want) << (c.ip ? c.ip : "no IP");
  }
  // The 4-byte form counts the same as the mapped one.
  EXPECT_EQ(NetAddress(kID, IPAddr::V4(255, 255, 255, 255), 1).Valid().Text(), "invalid IP");
  // A peer's binary address can carry any length; only 4 and 16 have a text
  // form the address book reads back, so the rest are neither valid nor
  // routable.
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> lengths = {
      {{8, 8, 4, 4, 9}, "invalid IP: 5 bytes, want 4 or 16"},
      {std::vector<uint8_t>(20, 8), "invalid IP: 20 bytes, want 4 or 16"},
      {{8, 8, 4, 4}, ""},
  };
  for (const auto& [bytes, want] : lengths) {
    const NetAddress na(kID, IPAddr(bytes), 26656);
    EXPECT_EQ(na.Valid().Text(), want) << bytes.size();
    // The expected text serves twice: with a public address and a good ID, a row is routable
    // exactly when it has no error.
    EXPECT_EQ(na.Routable(), want.empty()) << bytes.size();
  }
}

TEST(NetAddress, LocalAndRoutable) {
  struct Case {
    const char* ip;
    bool local;
    bool routable;
  };
  const std::vector<Case> cases = {
      {"1.2.3.4", false, true},       {"127.0.0.1", true, false},    {"0.0.0.5", true, false},
      {"::1", true, false},           {"10.1.2.3", false, false},    {"172.20.0.1", false, false},
      {"172.32.0.1", false, true},    {"192.168.1.1", false, false}, {"169.254.1.1", false, false},
      {"fd00::1", false, false},      {"fe80::1", false, false},     {"2001:10::1", false, false},
      {"fe80:0:0:1::1", false, true}, {"2002::1", false, true},      {"2001:db8::1", false, false},
  };
  for (const auto& c : cases) {
    NetAddress na(kID, *IPAddr::Parse(c.ip), 26656);
    EXPECT_EQ(na.Local(), c.local) << c.ip;
    EXPECT_EQ(na.Routable(), c.routable) << c.ip;
    // Without an ID the address is not valid, and so not routable, however public its IP is.
    NetAddress noID("", *IPAddr::Parse(c.ip), 26656);
    EXPECT_FALSE(noID.Routable()) << c.ip;
  }
  // The ranges keep IPv4 and IPv6 apart: ::ffff:0:0:0/96 is not the mapped range.
  EXPECT_FALSE(NetAddress(kID, IPAddr::V4(10, 0, 0, 1), 1).RFC6145());
  EXPECT_TRUE(NetAddress(kID, IPAddr::V4(10, 0, 0, 1), 1).RFC1918());
  EXPECT_TRUE(NetAddress(kID, *IPAddr::Parse("::ffff:0:1.2.3.4"), 1).RFC6145());
  EXPECT_TRUE(NetAddress(kID, *IPAddr::Parse("64:ff9b::1.2.3.4"), 1).RFC6052());
  // The Teredo range is 2001::/32, so the second group must be 0, while the third is free to be 1.
  EXPECT_TRUE(NetAddress(kID, *IPAddr::Parse("2001:0:1::1"), 1).RFC4380());
}

// The score depends on the direction: IPv4 to native IPv6 gives 1, but IPv6 to IPv4 gives 4. In
// these rows 0 means the source is unroutable, whereas an unroutable target gives 1.
TEST(NetAddress, ReachabilityTo) {
  auto at = [](const char* ip) { return NetAddress(kID, *IPAddr::Parse(ip), 26656); };
  struct Case {
    const char* from;
    const char* to;
    int want;
  };
  const std::vector<Case> cases = {
      {"10.0.0.1", "1.2.3.4", 0},          // this address not routable
      {"1.2.3.4", "2600::1", 1},           // IPv4 to IPv6
      {"1.2.3.4", "5.6.7.8", 4},           // IPv4 to IPv4
      {"1.2.3.4", "10.0.0.1", 1},          // IPv4 to unroutable
      {"2600::1", "2002::1", 3},           // to 6to4: tunnelled
      {"2600::1", "64:ff9b::1.2.3.4", 3},  // to RFC 6052: tunnelled
      {"2600::1", "2600::2", 5},           // native IPv6
      {"2600::1", "1.2.3.4", 4},           // IPv6 to IPv4
      {"2600::1", "2001::1", 2},           // to Teredo
      {"2600::1", "fd00::1", 1},           // to unroutable
      {"2001::1", "2001::2", 2},           // Teredo to Teredo
      {"2001::1", "1.2.3.4", 4},           // Teredo to IPv4
      {"2001::1", "2600::1", 3},           // Teredo to IPv6
      {"2001::1", "10.0.0.1", 1},          // Teredo to unroutable
  };
  for (const auto& c : cases) EXPECT_EQ(at(c.from).ReachabilityTo(at(c.to)), c.want) << c.from << " -> " << c.to;
}

// Same needs only a matching ID or a matching dial string; Equals needs the ID and the dial string
// to match.
TEST(NetAddress, SameAndEquals) {
  const NetAddress a(kID, IPAddr::V4(1, 1, 1, 1), 1);
  const NetAddress b(kID, IPAddr::V4(2, 2, 2, 2), 2);
  const NetAddress c("", IPAddr::V4(1, 1, 1, 1), 1);
  EXPECT_TRUE(a.Same(b));
  EXPECT_FALSE(a.Equals(b));
  EXPECT_TRUE(a.Same(c));
  EXPECT_FALSE(a.Equals(c));
  // Two empty IDs must not count as a match, or all addresses without an ID would be the same
  // peer. Here the ports differ, so nothing matches.
  EXPECT_FALSE(c.Same(NetAddress("", IPAddr::V4(1, 1, 1, 1), 2)));
  EXPECT_TRUE(a.Equals(NetAddress(kID, *IPAddr::Parse("1.1.1.1"), 1)));
}

TEST(NetAddress, Encodings) {
  const NetAddress na = MustParse(kID + "@1.2.3.4:26656");
  // Amino binary: 1 ID, 2 IP bytes as held, 3 port.
  auto bz = Cdc().MarshalBinaryBare(na);
  ASSERT_FALSE(bz.err);
  std::vector<uint8_t> want = {0x0a, 40};
  want.insert(want.end(), kID.begin(), kID.end());
  // 0x12 is field 2 with a length, here 16, and 0x18 is field 3 as a varint. The port's bytes a0
  // d0 01 carry 32 + 80*128 + 1*16384 = 26656.
  want.insert(want.end(), {0x12, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4, 0x18, 0xa0, 0xd0, 0x01});
  EXPECT_EQ(bz.value, want);
  NetAddress back;
  ASSERT_FALSE(Cdc().UnmarshalBinaryBare(bz.value, &back));
  EXPECT_TRUE(back.Equals(na));
  NetAddress junk;
  // The length byte 0x50 promises 80 bytes of ID but only one follows, so decoding has to fail
  // instead of reading on.
  EXPECT_TRUE(Cdc().UnmarshalBinaryBare(std::vector<uint8_t>{0x0a, 0x50, 1}, &junk));

  const std::string text = MarshalStdJSON(na);
  // Unlike the binary form, JSON carries the IP as text and the port as a plain number.
  EXPECT_EQ(text, "{\"id\":\"" + kID + "\",\"ip\":\"1.2.3.4\",\"port\":26656}");
  auto parsed = UnmarshalStdJSON(text);
  ASSERT_FALSE(parsed.err);
  EXPECT_TRUE(parsed->Equals(na));
  EXPECT_EQ(UnmarshalStdJSON("{\"ip\":\"nope\"}").err.Text(), "invalid IP address: nope");
  // 70000 does not fit the 16-bit port and must be refused rather than wrapped to 4464.
  EXPECT_TRUE(UnmarshalStdJSON("{\"port\":70000}").err);
  EXPECT_TRUE(UnmarshalStdJSON("[").err);
}

TEST(NetAddress, IDHelpers) {
  EXPECT_EQ(ToUint32(kID), 3838560291u);
  // A malformed ID throws errors::Panic here and in NewNetAddress, where the string parser would
  // return an error.
  EXPECT_THROW(ToUint32("xyz"), errors::Panic);
  EXPECT_THROW(NewNetAddress("abc", IPAddr::V4(1, 2, 3, 4), 5), errors::Panic);
  EXPECT_EQ(NewNetAddress(kID, IPAddr::V4(1, 2, 3, 4), 5).String(), kID + "@1.2.3.4:5");
  EXPECT_EQ(detail::removeProtocolIfDefined("tcp://a:1"), "a:1");
  EXPECT_EQ(detail::removeProtocolIfDefined("a://b://c"), "b");
  EXPECT_EQ(detail::removeProtocolIfDefined("a:1"), "a:1");
  // Only joins text after dropping the scheme; "id" is no valid ID and is still accepted.
  EXPECT_EQ(IDAddressString("id", "tcp://0.0.0.0:26656"), "id@0.0.0.0:26656");
}

TEST(NetAddress, Dial) {
  const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(lfd, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // The port is left at zero, so the kernel picks a free one, and getsockname below is what
  // reveals it. A fixed port could clash with another process.
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(lfd, 4), 0);
  socklen_t len = sizeof sa;
  ASSERT_EQ(::getsockname(lfd, reinterpret_cast<sockaddr*>(&sa), &len), 0);
  const uint16_t port = ntohs(sa.sin_port);

  const NetAddress na(kID, *IPAddr::Parse("127.0.0.1"), port);
  // Nothing calls accept: the kernel completes connections up to the listen backlog by itself,
  // which is enough for both dials and for the small write.
  auto c1 = na.Dial();
  ASSERT_FALSE(c1.err) << c1.err.Text();
  auto c2 = na.DialTimeout(std::chrono::seconds(5));
  ASSERT_FALSE(c2.err) << c2.err.Text();
  ASSERT_FALSE(c2->Write("x").err);
  ::close(lfd);

  // Nothing listens on the port any more.
  auto refused = na.DialTimeout(std::chrono::seconds(5));
  // The message names the IP and port without the ID. It can be matched exactly because a closed
  // loopback port refuses at once, well inside the timeout.
  EXPECT_EQ(refused.err.Text(), "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: connection refused");
}

}  // namespace
}  // namespace zyx::vestragraph::p2p
