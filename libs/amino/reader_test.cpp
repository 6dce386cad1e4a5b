/*
 * Exercises reading and writing one length-prefixed message through the codec's stream calls.
 * ByteStream serves fixed bytes and logs the request sizes, and Sink collects output and counts
 * the writes. The table compares exact error texts and byte counts; the later tests look at the
 * logs to see how the codec uses its stream.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "libs/amino/amino.h"
#include "libs/amino/testing_types_test.h"

namespace zyx::amino {
namespace {

using testing::H;
using testing::Three;

// A stream over fixed bytes that records the size of every read request.
class ByteStream : public Reader {
 public:
  explicit ByteStream(Bytes data) : data_(std::move(data)) {}
  errors::Result<size_t> Read(std::span<uint8_t> buf) override {
    // Logged before the end check, so requests made at the end of the stream count too.
    requests.push_back(buf.size());
    if (pos_ >= data_.size()) return errors::Result<size_t>(ErrEOF());
    const size_t n = std::min(buf.size(), data_.size() - pos_);
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
    pos_ += n;
    return errors::Result<size_t>(n);
  }
  std::vector<size_t> requests;

 private:
  Bytes data_;
  size_t pos_ = 0;
};

// Accepts everything and counts the calls, so a test can tell one write from several.
class Sink : public Writer {
 public:
  errors::Result<size_t> Write(Window bz) override {
    ++writes;
    got.insert(got.end(), bz.begin(), bz.end());
    return errors::Result<size_t>(bz.size());
  }
  Bytes got;
  int writes = 0;
};

// The prefix and the real body size are set apart so that they can disagree: Announce(5, 3) is 05
// 00 00 00.
Bytes Announce(uint64_t len, size_t body) {
  Bytes out;
  EncodeUvarint(out, len);
  out.resize(out.size() + body, 0);
  return out;
}

TEST(ReaderTest, Table) {
  struct Case {
    const char* what;
    Bytes stream;
    int64_t max_size;
    int64_t want_n;
    std::string want_err;  // "" for success
  };
  // Nine body bytes behind one prefix byte make ten, exactly the maxSize of the case that uses it.
  Bytes ok9 = H("09 08 01 10 02 18 03 22 01 61");  // Three{1,2,3} and an undeclared field 4
  // want_n counts the prefix bytes read, plus the body only once it has arrived whole: 1 for the
  // stream that ends inside its body, 3 for the one that does not decode. A max_size of 0 sets no
  // limit.
  const Case cases[] = {
      {"a length above maxSize", Announce(20, 20), 10, 1,
       "Read overflow, maxSize is 10 but this amino binary object is 20 bytes."},
      {"a length that with its prefix exceeds maxSize", Announce(10, 10), 10, 1,
       "Read overflow, maxSize is 10 but this length-prefixed amino binary object is 1+10 bytes."},
      {"a length that fits", ok9, 10, 10, ""},
      {"a prefix as long as maxSize", H("80 80 01"), 2, 2,
       "Read overflow, maxSize is 2 but uvarint(length-prefix) is itself greater than maxSize."},
      {"a prefix of ten continuation bytes", H("ff ff ff ff ff ff ff ff ff ff 01"), 0, 10,
       "invalid length prefix: varint overflows a 64-bit integer"},
      {"a tenth prefix byte above 1", H("ff ff ff ff ff ff ff ff ff 02"), 0, 10,
       "invalid length prefix: varint overflows a 64-bit integer"},
      {"a length of 2^63", H("80 80 80 80 80 80 80 80 80 01"), 0, 10,
       "Read overflow, this implementation can't read this because, why would anyone have this much data? Hello "
       "from 2018."},
      {"an empty stream", {}, 0, 0, "EOF"},
      {"a stream that ends inside the prefix", H("80"), 0, 1, "EOF"},
      {"a stream that ends inside the body", Announce(5, 3), 0, 1, "unexpected EOF"},
      {"a body that does not decode", H("02 08 ff"), 0, 3,
       "unmarshal to amino.Three failed after 1 bytes (buffer too small): 08FF"},
  };
  Codec cdc;
  for (const auto& c : cases) {
    ByteStream s(c.stream);
    Three t;
    auto r = cdc.UnmarshalBinaryLengthPrefixedReader(s, &t, c.max_size);
    EXPECT_EQ(r.err.Text(), c.want_err) << c.what;
    EXPECT_EQ(r.value, c.want_n) << c.what;
  }
}

TEST(ReaderTest, PrefixIsReadOneBytePerRead) {
  Codec cdc;
  Bytes body = cdc.MustMarshalBinaryBare(Three{300, 0, 7});
  Bytes stream;
  EncodeUvarint(stream, body.size());
  stream.insert(stream.end(), body.begin(), body.end());
  ByteStream s(stream);
  Three t;
  auto r = cdc.UnmarshalBinaryLengthPrefixedReader(s, &t, 0);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.value, static_cast<int64_t>(stream.size()));
  EXPECT_EQ(t.f1, 300);
  EXPECT_EQ(t.f3, 7);
  ASSERT_GE(s.requests.size(), 2u);
  // The prefix's length is not known beforehand, so a larger first request could take bytes that
  // belong to the body.
  EXPECT_EQ(s.requests[0], 1u);
}

TEST(ReaderTest, HugeAnnouncedLengthReadsInBoundedChunks) {
  // maxSize 0: the stream announces a terabyte but holds 100 bytes. The
  // reader asks for bounded chunks and fails with the stream's end.
  Bytes stream = Announce(uint64_t{1} << 40, 100);
  ByteStream s(stream);
  Codec cdc;
  Three t;
  auto r = cdc.UnmarshalBinaryLengthPrefixedReader(s, &t, 0);
  EXPECT_EQ(r.err.Text(), "unexpected EOF");
  // 2^40 needs 41 bits, hence six prefix bytes; the 100 body bytes that did arrive are not
  // counted.
  EXPECT_EQ(r.value, 6);
  // A reader that asked for the whole announced length at once would show a request of 2^40 here.
  EXPECT_LE(*std::max_element(s.requests.begin(), s.requests.end()), size_t{64 * 1024});
}

TEST(ReaderTest, NegativeMaxSizePanics) {
  ByteStream s({});
  Codec cdc;
  Three t;
  EXPECT_THROW((void)cdc.UnmarshalBinaryLengthPrefixedReader(s, &t, -1), errors::Panic);
}

TEST(ReaderTest, WriterGetsTheLengthPrefixedFormInOneWrite) {
  Codec cdc;
  Sink sink;
  auto r = cdc.MarshalBinaryLengthPrefixedWriter(sink, Three{1, 2, 3});
  ASSERT_FALSE(r.err);
  EXPECT_EQ(sink.writes, 1);
  // One prefix byte of 06, then three fields of a key byte and a value byte each.
  EXPECT_EQ(r.value, 7);
  EXPECT_EQ(testing::Hex(sink.got), "06080110021803");

  // D carries kUnsafe while List holds doubles without it, so the encode is expected to fail
  // through err.
  struct Bad {
    double d = 1;
    std::vector<double> list{1.0};
    ZYX_RECORD(Bad, "amino.Bad", F(&Bad::d, "D", kUnsafe), F(&Bad::list, "List"));
  };
  Sink none;
  auto bad = cdc.MarshalBinaryLengthPrefixedWriter(none, Bad{});
  EXPECT_TRUE(bad.err);
  EXPECT_EQ(bad.value, 0);
  // The message must be encoded in full before anything is written, or a failure would leave a
  // partial message in the stream.
  EXPECT_EQ(none.writes, 0);
}

}  // namespace
}  // namespace zyx::amino
