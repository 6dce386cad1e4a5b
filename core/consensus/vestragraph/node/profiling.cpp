/*
 * Answers HTTP requests with plain figures about the running process, taken from the Linux /proc
 * files. Each request reads them afresh, so the handlers share no state and need no lock.
 * StartProfilingServer does everything on a detached thread, from registering the pages to
 * listening and serving, so its caller returns at once and learns of a failure only through the
 * log.
 */
#include "core/consensus/vestragraph/node/profiling.h"

#include <dirent.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "libs/json/json.h"

namespace zyx::vestragraph::node {

namespace {

namespace server = rpc::lib::server;

// The "Vm..." and "Threads" lines of /proc/self/status: sizes and counts.
std::vector<std::pair<std::string, std::string>> statusCounters() {
  std::vector<std::pair<std::string, std::string>> out;
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test: "VmRSS" passes, "Threads" is matched by its full name.
    if (key.rfind("Vm", 0) != 0 && key != "Threads") continue;
    // Skips the padding after the colon but keeps the unit: "VmRSS:\t  1234 kB" gives "1234 kB". A
    // line with nothing after the colon gives an empty value.
    const auto b = line.find_first_not_of(" \t", colon + 1);
    out.emplace_back(key, b == std::string::npos ? "" : line.substr(b));
  }
  return out;
}

// Each thread's id and name.
std::vector<std::pair<std::string, std::string>> threads() {
  std::vector<std::pair<std::string, std::string>> out;
  // Linux keeps one directory here per thread. If it cannot be opened the list stays empty, and
  // the page reports zero threads.
  DIR* d = opendir("/proc/self/task");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const std::string id = e->d_name;
    if (id == "." || id == "..") continue;
    std::ifstream comm("/proc/self/task/" + id + "/comm");
    std::string name;
    // A thread may end between the listing and this read; its id is then still listed, with an
    // empty name.
    std::getline(comm, name);
    out.emplace_back(id, name);
  }
  closedir(d);
  return out;
}

void text(server::ResponseWriter& w, const std::string& body, const char* type = "text/plain; charset=utf-8") {
  w.SetHeader("Content-Type", type);
  w.WriteHeader(200);
  static_cast<void>(w.Write(body));  // a client that left gets nothing more
}

void pages(server::ServeMux& mux) {
  mux.Handle("/debug/pprof/", [](server::ResponseWriter& w, rpc::lib::types::HTTPRequest&) {
    text(w,
         "<html><head><title>/debug/pprof/</title></head><body>\n"
         "<a href=\"/debug/pprof/threads\">threads</a><br>\n"
         "<a href=\"/debug/pprof/heap\">heap</a><br>\n"
         "<a href=\"/debug/vars\">vars</a><br>\n"
         "</body></html>\n",
         "text/html; charset=utf-8");
  });
  mux.Handle("/debug/pprof/threads", [](server::ResponseWriter& w, rpc::lib::types::HTTPRequest&) {
    const auto ts = threads();
    std::ostringstream os;
    os << "threads: " << ts.size() << "\n";
    for (const auto& [id, name] : ts) os << id << " " << name << "\n";
    text(w, os.str());
  });
  mux.Handle("/debug/pprof/heap", [](server::ResponseWriter& w, rpc::lib::types::HTTPRequest&) {
    std::ostringstream os;
    for (const auto& [k, v] : statusCounters()) os << k << ": " << v << "\n";
    text(w, os.str());
  });
  mux.Handle("/debug/vars", [](server::ResponseWriter& w, rpc::lib::types::HTTPRequest&) {
    json::Writer jw;
    jw.BeginObject();
    for (const auto& [k, v] : statusCounters()) {
      jw.Key(k);
      // Written as a string because memory values carry their unit.
      jw.String(v);
    }
    jw.EndObject();
    text(w, jw.Take() + "\n", "application/json; charset=utf-8");
  });
}

}  // namespace

void StartProfilingServer(const std::string& hostPort, const log::Logger& logger, const std::string& failure) {
  // Everything is captured by copy: the detached thread outlives this call, and references to the
  // caller's arguments would dangle.
  std::thread([hostPort, logger, failure] {
    auto mux = std::make_shared<server::ServeMux>();
    pages(*mux);
    auto cfg = server::DefaultConfig();
    // The scheme is added here, so hostPort must come without one.
    auto ln = server::Listen("tcp://" + hostPort, cfg);
    if (ln.err) {
      logger.Error(failure, {"err", ln.err});
      return;
    }
    // Blocks for as long as the server runs, so the line below is reached only once serving has
    // ended.
    auto err = server::StartHTTPServer(*ln.value, mux->AsHandler(), logger, cfg);
    logger.Error(failure, {"err", err});
  }).detach();
}

}  // namespace zyx::vestragraph::node
