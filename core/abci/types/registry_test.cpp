// Start-up registration of the ABCI schema and its embedded descriptor,
// checked with libprotobuf's descriptor classes.
#include "core/abci/types/registry.h"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/abci/types/types.h"
#include "libs/errors/errors.h"
#include "libs/protowire/descriptor_test.h"

namespace zyx::abci::types {
namespace {

// Expected record names in schema order. One test compares them with the registration order and
// another with the descriptor's messages, so a new record must be inserted at the same position
// here, in SchemaRecords and in the schema.
const std::vector<std::string> kRecords = {
    "Request",
    "RequestEcho",
    "RequestFlush",
    "RequestInfo",
    "RequestSetOption",
    "RequestInitChain",
    "RequestQuery",
    "RequestBeginBlock",
    "RequestCheckTx",
    "RequestDeliverTx",
    "RequestEndBlock",
    "RequestCommit",
    "Response",
    "ResponseException",
    "ResponseEcho",
    "ResponseFlush",
    "ResponseInfo",
    "ResponseSetOption",
    "ResponseInitChain",
    "ResponseQuery",
    "ResponseBeginBlock",
    "ResponseCheckTx",
    "ResponseDeliverTx",
    "ResponseEndBlock",
    "ResponseCommit",
    "ConsensusParams",
    "BlockParams",
    "EvidenceParams",
    "ValidatorParams",
    "LastCommitInfo",
    "Event",
    "Header",
    "Version",
    "BlockID",
    "PartSetHeader",
    "Validator",
    "ValidatorUpdate",
    "VoteInfo",
    "PubKey",
    "Evidence",
    "Receipt"};

using protowire::testing_support::Gunzip;

// Covers each kind of lookup after registration. The second RegisterTypes call must do nothing: if
// it ran the body again, the repeated enum name would throw.
TEST(Registration, NamesEnumAndFile) {
  RegisterTypes();
  RegisterTypes();  // idempotent

  std::vector<std::string> ours;
  for (const auto& n : RegisteredTypeNames()) {
    // The registry is shared by the whole process, so names from other packages are filtered out.
    // rfind with position 0 matches only at the start, and 20 is the length of the prefix
    // "zyx.core.abci.types.".
    if (n.rfind("zyx.core.abci.types.", 0) == 0) ours.push_back(n.substr(20));
  }
  EXPECT_EQ(ours, kRecords);
  EXPECT_EQ(LookupType("zyx.core.abci.types.RequestDeliverTx"), std::type_index(typeid(RequestDeliverTx)));
  EXPECT_EQ(LookupTypeName(typeid(Receipt)), "zyx.core.abci.types.Receipt");
  EXPECT_FALSE(LookupType("zyx.core.abci.types.Request_Echo").has_value());

  const auto* values = LookupEnumValues("zyx.core.abci.types.CheckTxType");
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(*values, (std::map<std::string, int32_t>{{"New", 0}, {"Recheck", 1}}));
  const auto* names = LookupEnumNames("zyx.core.abci.types.CheckTxType");
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(names->at(1), "Recheck");

  auto file = LookupFile("core/abci/types/types.proto");
  ASSERT_TRUE(file.has_value());
  // Compares contents, not addresses, because the registry holds its own copy of the bytes.
  EXPECT_TRUE(std::equal(file->begin(), file->end(), FileDescriptorGzipped().begin(), FileDescriptorGzipped().end()));
}

// RegisterTypes runs first so that the name is already taken even when this test runs alone.
TEST(Registration, DuplicateEnumPanics) {
  RegisterTypes();
  try {
    RegisterEnum("zyx.core.abci.types.CheckTxType", CheckTxType_name(), CheckTxType_value());
    FAIL() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_STREQ(p.what(), "proto: duplicate enum registered: zyx.core.abci.types.CheckTxType");
  }
}

TEST(EmbeddedDescriptor, EveryMessageIndexNamesItsRecord) {
  protowire::testing_support::ExpectMessageIndexes(static_cast<SchemaRecords*>(nullptr), true);
}

TEST(EmbeddedDescriptor, IsTheSchemaFile) {
  google::protobuf::FileDescriptorProto fd;
  ASSERT_TRUE(fd.ParseFromString(Gunzip(FileDescriptorGzipped())));
  EXPECT_EQ(fd.name(), "core/abci/types/types.proto");
  EXPECT_EQ(fd.package(), "zyx.core.abci.types");
  EXPECT_EQ(fd.syntax(), "proto3");
  // ASSERT rather than EXPECT: the loop below indexes 41 messages and must not run on a shorter
  // list.
  ASSERT_EQ(fd.message_type_size(), 41);
  for (int i = 0; i < 41; ++i) EXPECT_EQ(fd.message_type(i).name(), kRecords[static_cast<size_t>(i)]) << i;
  ASSERT_EQ(fd.enum_type_size(), 1);
  EXPECT_EQ(fd.enum_type(0).name(), "CheckTxType");
  EXPECT_EQ(fd.enum_type(0).value(1).name(), "Recheck");

  // Field numbers the wire relies on.
  const auto& request = fd.message_type(0);
  // field(8) is a zero-based position, not a field number: the ninth declared field carries number
  // 19. Someone who reorders fields changes the first, someone who renumbers them breaks the wire
  // form.
  EXPECT_EQ(request.field(8).name(), "deliver_tx");
  EXPECT_EQ(request.field(8).number(), 19);
  // Message 35 is Validator in kRecords. Its second field has number 3, so the numbers have a gap
  // here.
  EXPECT_EQ(fd.message_type(35).field(1).number(), 3);  // Validator.power

  ASSERT_EQ(fd.service_size(), 1);
  const auto& svc = fd.service(0);
  EXPECT_EQ(svc.name(), "ABCIApplication");
  // Service methods are declared in their own order, which differs from the record order in
  // kRecords: DeliverTx comes fifth here.
  const std::vector<std::string> methods = {"Echo",  "Flush",  "Info",      "SetOption",  "DeliverTx", "CheckTx",
                                            "Query", "Commit", "InitChain", "BeginBlock", "EndBlock"};
  ASSERT_EQ(svc.method_size(), 11);
  for (int i = 0; i < 11; ++i) {
    const auto& m = svc.method(i);
    EXPECT_EQ(m.name(), methods[static_cast<size_t>(i)]);
    // Descriptors write a fully qualified type name with a leading dot. Echo must therefore take
    // ".zyx.core.abci.types.RequestEcho" and return the matching Response record.
    EXPECT_EQ(m.input_type(), ".zyx.core.abci.types.Request" + m.name());
    EXPECT_EQ(m.output_type(), ".zyx.core.abci.types.Response" + m.name());
  }
}

}  // namespace
}  // namespace zyx::abci::types
