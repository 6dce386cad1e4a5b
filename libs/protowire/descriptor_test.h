// Test helpers around libprotobuf (link PkgConfig::PROTOBUF and ZLIB::ZLIB):
// a pool of dynamic messages for oracle tests, unpacking a gzipped embedded
// file descriptor, and checking that each record's message index (found by
// ZYX_PROTO_MESSAGE(Self, file_fn, index_fn) from the record's short name)
// names that record in the schema.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/duration.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/timestamp.pb.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <tuple>

#include "libs/protowire/message.h"

namespace zyx::protowire::testing_support {

// libprotobuf's dynamic messages for a schema a test writes: the pool holds
// the well-known Timestamp and Duration files and the files added.
class DynamicSchema {
 public:
  DynamicSchema() {
    for (const auto* wk :
         {google::protobuf::Timestamp::descriptor()->file(), google::protobuf::Duration::descriptor()->file()}) {
      google::protobuf::FileDescriptorProto f;
      wk->CopyTo(&f);
      pool_.BuildFile(f);
    }
  }
  DynamicSchema(const DynamicSchema&) = delete;
  DynamicSchema& operator=(const DynamicSchema&) = delete;

  // False when libprotobuf refuses the file (its imports must be added first).
  bool Add(const google::protobuf::FileDescriptorProto& f) { return pool_.BuildFile(f) != nullptr; }

  // An empty message of the full name; null when the pool has no such type.
  std::unique_ptr<google::protobuf::Message> New(const std::string& full_name) {
    const auto* d = pool_.FindMessageTypeByName(full_name);
    if (d == nullptr) return nullptr;
    return std::unique_ptr<google::protobuf::Message>(factory_.GetPrototype(d)->New());
  }

 private:
  google::protobuf::DescriptorPool pool_;
  google::protobuf::DynamicMessageFactory factory_{&pool_};
};

inline std::string Gunzip(std::span<const uint8_t> gz) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 16 + 15), Z_OK);
  std::string out;
  z.next_in = const_cast<Bytef*>(gz.data());
  z.avail_in = static_cast<uInt>(gz.size());
  char buf[4096];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  EXPECT_EQ(rc, Z_STREAM_END);
  return out;
}

inline google::protobuf::FileDescriptorProto ParseFile(std::span<const uint8_t> gz) {
  google::protobuf::FileDescriptorProto fd;
  EXPECT_TRUE(fd.ParseFromString(Gunzip(gz)));
  return fd;
}

// Every record of the list points at its own message in its schema file:
// the index is in range and the message there has the record's short name,
// under the file's package. With `schema_order`, the list is the schema's
// messages in order (record i at index i, none left out).
template <class... Ts>
void ExpectMessageIndexes(std::tuple<Ts...>*, bool schema_order) {
  int position = 0;
  int file_messages = -1;
  (
      [&] {
        const MessageDescriptor d = Ts::Descriptor();
        const std::string name(record::Descriptor<Ts>::Name());
        ASSERT_EQ(d.path.size(), 1u) << name;
        const auto fd = ParseFile(d.file);
        file_messages = fd.message_type_size();
        ASSERT_GE(d.path[0], 0) << name;
        ASSERT_LT(d.path[0], fd.message_type_size()) << name;
        EXPECT_EQ(fd.package() + "." + fd.message_type(d.path[0]).name(), name) << "index " << d.path[0];
        if (schema_order) {
          EXPECT_EQ(d.path[0], position) << name;
        }
        ++position;
      }(),
      ...);
  if (schema_order) {
    EXPECT_EQ(position, file_messages);
  }
}

}  // namespace zyx::protowire::testing_support
