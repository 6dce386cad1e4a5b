/*
 * Recycles fixed-size heap buffers through one mutex-guarded stack that all handles share. A raw
 * pointer belongs either to one FrameBuffer or to the idle list: Get moves it out, and Release,
 * which the destructor and move assignment also call, moves it back or frees it.
 */
#include "core/consensus/vestragraph/p2p/conn/frame_pool.h"

#include <mutex>
#include <vector>

#include "core/consensus/vestragraph/p2p/conn/secret_connection.h"

namespace zyx::vestragraph::p2p::conn {

namespace {

// Idle buffers kept; more are freed on return.
constexpr size_t kMaxIdle = 256;

struct Pool {
  std::mutex mu;
  std::vector<uint8_t*> idle;
};

Pool& ThePool() {
  static Pool* pool = new Pool();  // never destroyed: buffers may come back during exit
  return *pool;
}

}  // namespace

size_t FrameBuffer::Capacity() { return kFramesPerBuffer * kSealedFrameSize; }

FrameBuffer FrameBuffer::Get() {
  Pool& p = ThePool();
  {
    std::lock_guard<std::mutex> lk(p.mu);
    if (!p.idle.empty()) {
      // The buffer returned last goes out first, with its old contents.
      uint8_t* d = p.idle.back();
      p.idle.pop_back();
      return FrameBuffer(d);
    }
  }
  return FrameBuffer(new uint8_t[Capacity()]);
}

void FrameBuffer::Release() {
  if (data_ == nullptr) return;
  uint8_t* d = data_;
  // Cleared first, so a second Release, such as the destructor's, finds nothing to return.
  data_ = nullptr;
  Pool& p = ThePool();
  {
    std::lock_guard<std::mutex> lk(p.mu);
    if (p.idle.size() < kMaxIdle) {
      p.idle.push_back(d);
      return;
    }
  }
  delete[] d;
}

FrameBuffer::~FrameBuffer() { Release(); }

FrameBuffer& FrameBuffer::operator=(FrameBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = other.data_;
    other.data_ = nullptr;
  }
  return *this;
}

}  // namespace zyx::vestragraph::p2p::conn
