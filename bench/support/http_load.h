// Load for HTTP servers on loopback, shared by the server benchmarks:
// keep-alive connections of a bare blocking socket client, each driven by its
// own thread; the CPU time those client threads spent (a server in the same
// process used what the process spent beyond it); and optional pinning of
// servers and client to separate cores. The raw servers to compare with are
// in bench/support/raw_echo.h.
//
// Pinning: ZYX_BENCH_SERVER_CPUS and ZYX_BENCH_CLIENT_CPUS take CPU lists
// ("0-3", "4,5,6,7"); unset, nothing is pinned.
#pragma once

#include <sched.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zyx::bench {

// The HTTP/1.1 POST of a JSON body to "/" on 127.0.0.1, as the client sends it.
std::string PostRequest(const std::string& body);

// The port of "host:port" (or of "http://host:port").
uint16_t PortOf(const std::string& addr);

// CPU time so far, in nanoseconds: of the whole process, of the calling thread.
int64_t ProcessCpuNs();
int64_t ThreadCpuNs();

// Context switches so far (voluntary and forced): of the whole process,
// its ended threads included, and of the calling thread.
int64_t ProcessSwitches();
int64_t ThreadSwitches();

// The CPUs of a list in the environment variable; empty when unset or broken.
std::vector<int> CpusFromEnv(const char* name);

// The CPU set of the list in the variable; false when it is unset.
bool CpuSetFromEnv(const char* env_name, cpu_set_t* set);

// Pins the calling thread (and the threads and processes it starts later)
// to the CPUs of ZYX_BENCH_SERVER_CPUS or ZYX_BENCH_CLIENT_CPUS; nothing when
// it is unset.
void PinServer();
void PinClient();

// A keep-alive connection of a bare blocking socket client to 127.0.0.1
// (aborts when it cannot connect).
class BareConn {
 public:
  explicit BareConn(uint16_t port);
  ~BareConn();
  BareConn(const BareConn&) = delete;
  BareConn& operator=(const BareConn&) = delete;

  // Sends the request and reads one answer (its head and Content-Length
  // bytes of body, kept in `*body` when given); false on any failure.
  bool RoundTrip(const std::string& req, std::string* body = nullptr);

 private:
  bool Fill();
  int fd_;
  std::string buf_;
};

// `n` connections to the port.
std::vector<std::unique_ptr<BareConn>> Connect(uint16_t port, int n);

// `per_conn` requests on each connection at once, one thread per connection;
// false when one failed. Adds the CPU time the client threads spent to
// `*client_cpu_ns`, and their context switches to `*client_switches`, when
// given.
bool Drive(std::vector<std::unique_ptr<BareConn>>& conns, const std::string& req, int per_conn,
           int64_t* client_cpu_ns = nullptr, int64_t* client_switches = nullptr);

}  // namespace zyx::bench
