// The process-wide pool of frame buffers the secret connections of the
// process share: each buffer holds a batch of sealed frames, so a write of
// many frames goes out in one system call and a read can take several at
// once. A buffer goes back to the pool when its handle is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace zyx::vestragraph::p2p::conn {

// Sealed frames per pooled buffer.
inline constexpr size_t kFramesPerBuffer = 64;

class FrameBuffer {
 public:
  FrameBuffer() = default;
  ~FrameBuffer();
  FrameBuffer(FrameBuffer&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
  FrameBuffer& operator=(FrameBuffer&& other) noexcept;
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;

  // A buffer from the pool (a new one when the pool is empty).
  static FrameBuffer Get();
  // Bytes in every buffer: kFramesPerBuffer sealed frames.
  static size_t Capacity();

  bool empty() const { return data_ == nullptr; }
  uint8_t* data() const { return data_; }
  std::span<uint8_t> span() const { return {data_, data_ ? Capacity() : 0}; }
  // Returns the buffer to the pool now.
  void Release();

 private:
  explicit FrameBuffer(uint8_t* d) : data_(d) {}
  uint8_t* data_ = nullptr;
};

}  // namespace zyx::vestragraph::p2p::conn
