// A serving thread's kept answer room comes back empty, holding none of the
// answer it last carried, and a room far past an answer's size is let go;
// a request body's room alike, apart from the answer's.
#include "core/consensus/vestragraph/rpc/lib/server/answer_room.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace zyx::vestragraph::rpc::lib::server::detail {
namespace {

TEST(AnswerRoom, ComesBackEmptyWithItsRoomAndHugeRoomIsLetGo) {
  std::thread([] {  // a thread of its own: nothing kept before
    std::string body = TakeAnswerRoom(2048);
    body.assign(1500, 'x');
    const char* room = body.data();
    KeepAnswerRoom(std::move(body));
    std::string next = TakeAnswerRoom(100);
    EXPECT_TRUE(next.empty());
    EXPECT_EQ(next.data(), room);
    EXPECT_GE(next.capacity(), 2048u);
    EXPECT_TRUE(TakeAnswerRoom(10).empty());  // taken once: the next is new

    std::string huge(1 << 20, 'y');
    KeepAnswerRoom(std::move(huge));
    EXPECT_LT(TakeAnswerRoom(10).capacity(), size_t{1} << 20);

    // A request body's room is kept apart from the answer's.
    std::string request_body = TakeRequestRoom();
    request_body.assign(700, 'r');
    const char* request_room = request_body.data();
    KeepRequestRoom(std::move(request_body));
    KeepAnswerRoom(TakeAnswerRoom(3000));
    std::string next_body = TakeRequestRoom();
    EXPECT_TRUE(next_body.empty());
    EXPECT_EQ(next_body.data(), request_room);
    EXPECT_GE(TakeAnswerRoom(10).capacity(), 3000u);

    HeaderList list = TakeHeaderList(4);
    list.emplace_back("X-Server-Time", "1");
    const auto* entries = list.data();
    KeepHeaderList(std::move(list));
    HeaderList again = TakeHeaderList(2);
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(again.data(), entries);
    EXPECT_GE(again.capacity(), 4u);
  })
      .join();
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::lib::server::detail
