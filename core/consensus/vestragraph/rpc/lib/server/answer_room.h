// The room of a serving thread's last answer, kept for its next one: the
// body's text and the header list are taken when an answer is made and
// given back once it is written, so that an answer of the usual size
// allocates neither. A request's body text is kept alike, apart.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace zyx::vestragraph::rpc::lib::server::detail {

// An empty text with room for `n` bytes: the room given back last on this
// thread when there is one.
std::string TakeAnswerRoom(size_t n);
// A written answer's body: its room kept for the thread's next answer (one
// much larger than an answer of the usual size is let go).
void KeepAnswerRoom(std::string&& body);

// An empty text for a request's body (the room of one given back last on
// this thread), and a served request's body given back.
std::string TakeRequestRoom();
void KeepRequestRoom(std::string&& body);

using HeaderList = std::vector<std::pair<std::string, std::string>>;
// An empty header list with room for `n` entries, as TakeAnswerRoom.
HeaderList TakeHeaderList(size_t n);
void KeepHeaderList(HeaderList&& list);

}  // namespace zyx::vestragraph::rpc::lib::server::detail
