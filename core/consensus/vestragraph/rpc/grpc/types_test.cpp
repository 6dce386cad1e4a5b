// The broadcast messages: encoding, decoding errors, equality, text form,
// getters, descriptors and registration.
#include "core/consensus/vestragraph/rpc/grpc/types.h"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <tuple>

#include "core/abci/types/registry.h"
#include "core/abci/types/test_util.h"
#include "libs/protowire/descriptor_test.h"

namespace zyx::vestragraph::rpc::grpc {
namespace {

using abci::types::testutil::Hex;

// Checks the wire bytes in both directions, with the bytes written out by hand so that encoder and
// decoder cannot agree on a shared mistake.
TEST(Messages, Encoding) {
  EXPECT_TRUE(RequestBroadcastTx{}.Marshal().value.empty());
  RequestBroadcastTx empty;
  ASSERT_FALSE(empty.Unmarshal({}));
  EXPECT_TRUE(empty.Equal(RequestBroadcastTx{}));

  // A message field that is present but empty is still written: 0A is field 1 with a length prefix
  // and 00 is the length, so two bytes in all. An absent CheckTx would write nothing.
  ResponseBroadcastTxCommit commit;
  commit.CheckTx = abci::types::ResponseCheckTx{};
  EXPECT_EQ(commit.Marshal().value, Hex("0A 00"));
  EXPECT_EQ(commit.Size(), 2);

  ResponseBroadcastTx r;
  // 08 03 sets Code to 3, 2A 01 FF is field 5 holding one byte, and 1A 02 6F 6B sets Log to "ok".
  // The unknown field sits between the known ones, so writing the record back moves it to the end.
  ASSERT_FALSE(r.Unmarshal(Hex("08 03 2A 01 FF 1A 02 6F 6B")));  // field 5 unknown
  EXPECT_EQ(r.Code, 3u);
  EXPECT_EQ(r.Log, "ok");
  EXPECT_EQ(r.Marshal().value, Hex("08 03 1A 02 6F 6B 2A 01 FF"));

  ResponseBroadcastTx other = r;
  // Unknown bytes take part in equality, so dropping them makes otherwise equal records differ.
  other.XXX_unrecognized.clear();
  EXPECT_FALSE(r.Equal(other));
  EXPECT_FALSE(r.Equal(static_cast<const ResponseBroadcastTx*>(nullptr)));
  EXPECT_TRUE(r.Equal(&r));
  // A record of another message type compares unequal rather than failing.
  EXPECT_FALSE(r.Equal(RequestPing{}));

  // A repeated message field merges; a repeated scalar replaces.
  ResponseBroadcastTxCommit merged;
  // The first 0A record carries 08 01 (Code 1) and the second 1A 01 78 (Log "x"); both survive in
  // one CheckTx. Height arrives as 5, then 6, and the last one stays.
  ASSERT_FALSE(merged.Unmarshal(Hex("0A 02 08 01 0A 03 1A 01 78 20 05 20 06")));
  ASSERT_TRUE(merged.CheckTx.has_value());
  EXPECT_EQ(merged.CheckTx->Code, 1u);
  EXPECT_EQ(merged.CheckTx->Log, "x");
  EXPECT_EQ(merged.Height, 6);

  // A bytes field sent with length 0 decodes as present and empty, which differs from an absent
  // one.
  RequestBroadcastTx present_empty;
  ASSERT_FALSE(present_empty.Unmarshal(Hex("0A 00")));
  ASSERT_TRUE(present_empty.Tx.has_value());
  EXPECT_TRUE(present_empty.Tx->empty());
}

// Pins the exact error text for malformed input, including which message name it carries.
TEST(Messages, DecodeErrors) {
  struct Case {
    std::string hex, want;
  };
  // A tag is the field number times 8 plus the wire type: 0C is field 1 with type 4, 08 is field 1
  // with type 0 where Tx needs type 2, and 16 is field 2 with type 6. 0A 05 01 promises five bytes
  // but has one, and the last row's length varint runs past 64 bits.
  for (const auto& c : std::vector<Case>{
           {"0C", "proto: RequestBroadcastTx: wiretype end group for non-group"},
           {"00", "proto: RequestBroadcastTx: illegal tag 0 (wire type 0)"},
           {"08 01", "proto: wrong wireType = 0 for field Tx"},
           {"16", "proto: illegal wireType 6"},
           {"0A 05 01", "unexpected EOF"},
           {"0A FF FF FF FF FF FF FF FF FF FF 01", "proto: integer overflow"},
       }) {
    RequestBroadcastTx r;
    auto err = r.Unmarshal(Hex(c.hex));
    ASSERT_TRUE(err) << c.hex;
    EXPECT_EQ(err.Text(), c.want) << c.hex;
  }
  ResponseBroadcastTxCommit c;
  // 80 has its continuation bit set with no byte after it, so the Height varint is cut short.
  EXPECT_EQ(c.Unmarshal(Hex("20 80")).Text(), "unexpected EOF");
  EXPECT_EQ(c.Unmarshal(Hex("0A 02 08")).Text(), "unexpected EOF");
  // The bad tag lies inside the DeliverTx field, so the error names the nested message, not the
  // outer one.
  EXPECT_EQ(c.Unmarshal(Hex("12 01 0C")).Text(), "proto: ResponseDeliverTx: wiretype end group for non-group");
  ResponsePing p;
  EXPECT_EQ(p.Unmarshal(Hex("00")).Text(), "proto: ResponsePing: illegal tag 0 (wire type 0)");
}

TEST(Messages, TextGettersDescriptors) {
  ResponseBroadcastTxCommit commit;
  commit.CheckTx = abci::types::ResponseCheckTx{};
  commit.Hash = std::vector<uint8_t>{0x01};
  // An empty nested message prints as <>, a non-printing byte as a three-digit octal escape, and
  // each field ends with a space, the last one included.
  EXPECT_EQ(commit.String(), "check_tx:<> hash:\"\\001\" ");
  EXPECT_EQ(protowire::CompactText(static_cast<const ResponsePing*>(nullptr)), "<nil>");

  // Through a null record the free getters give the field's zero or absent value.
  const ResponseBroadcastTxCommit* none = nullptr;
  EXPECT_EQ(GetCheckTx(none), nullptr);
  EXPECT_EQ(GetDeliverTx(none), nullptr);
  EXPECT_EQ(GetHeight(none), 0);
  EXPECT_FALSE(GetHash(none).has_value());
  EXPECT_EQ(GetCode(static_cast<const ResponseBroadcastTx*>(nullptr)), 0u);
  EXPECT_EQ(GetLog(static_cast<const ResponseBroadcastTx*>(nullptr)), "");
  EXPECT_FALSE(GetTx(static_cast<const RequestBroadcastTx*>(nullptr)).has_value());
  // The member getter points into the record itself, not at a copy.
  EXPECT_EQ(commit.GetCheckTx(), &*commit.CheckTx);

  using Schema =
      std::tuple<RequestPing, RequestBroadcastTx, ResponsePing, ResponseBroadcastTx, ResponseBroadcastTxCommit>;
  // The tuple lists the messages in schema order, matching the list of names checked in the
  // registration test below.
  protowire::testing_support::ExpectMessageIndexes(static_cast<Schema*>(nullptr), true);
}

using protowire::testing_support::Gunzip;

TEST(Registration, MessagesAndFile) {
  // The ABCI types go first because this schema file imports theirs; the second RegisterTypes call
  // below shows that repeating it does no harm.
  abci::types::RegisterTypes();
  RegisterTypes();
  RegisterTypes();
  for (const char* name :
       {"RequestPing", "RequestBroadcastTx", "ResponsePing", "ResponseBroadcastTx", "ResponseBroadcastTxCommit"}) {
    EXPECT_TRUE(abci::types::LookupType(std::string("vestragraph.rpc.grpc.") + name).has_value()) << name;
  }
  EXPECT_EQ(
      abci::types::LookupTypeName(typeid(ResponseBroadcastTxCommit)), "vestragraph.rpc.grpc.ResponseBroadcastTxCommit");
  auto file = abci::types::LookupFile("core/consensus/vestragraph/rpc/grpc/types.proto");
  ASSERT_TRUE(file.has_value());

  google::protobuf::FileDescriptorProto fd;
  // Unpacks the registered bytes and parses them with the protobuf library, an independent check
  // that the embedded descriptor is well formed.
  ASSERT_TRUE(fd.ParseFromString(Gunzip(*file)));
  EXPECT_EQ(fd.name(), "core/consensus/vestragraph/rpc/grpc/types.proto");
  EXPECT_EQ(fd.package(), "vestragraph.rpc.grpc");
  ASSERT_EQ(fd.dependency_size(), 1);
  EXPECT_EQ(fd.dependency(0), "core/abci/types/types.proto");
  const std::vector<std::string> messages = {
      "RequestPing", "RequestBroadcastTx", "ResponsePing", "ResponseBroadcastTx", "ResponseBroadcastTxCommit"};
  ASSERT_EQ(fd.message_type_size(), 5);
  // Message order matters because descriptors refer to a message by its index in the file.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(fd.message_type(i).name(), messages[static_cast<size_t>(i)]);
  EXPECT_EQ(fd.message_type(4).field(0).type_name(), ".zyx.core.abci.types.ResponseCheckTx");
  EXPECT_EQ(fd.message_type(4).field(0).json_name(), "checkTx");
  ASSERT_EQ(fd.service_size(), 1);
  EXPECT_EQ(fd.service(0).name(), "BroadcastAPI");
  const std::vector<std::string> methods = {"Ping", "BroadcastTxSync", "BroadcastTxAsync", "BroadcastTxCommit"};
  ASSERT_EQ(fd.service(0).method_size(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(fd.service(0).method(i).name(), methods[static_cast<size_t>(i)]);
  EXPECT_EQ(fd.service(0).method(3).output_type(), ".vestragraph.rpc.grpc.ResponseBroadcastTxCommit");
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::grpc
