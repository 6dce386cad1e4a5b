// Internal to the gRPC server (.cpp files only; includes grpc++): byte
// buffers to and from bytes.
#pragma once

#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

#include <cstdint>
#include <span>
#include <vector>

#include "core/abci/grpc/conn.h"
#include "libs/errors/errors.h"

namespace zyx::abci::grpc {

inline ::grpc::ByteBuffer ToByteBuffer(std::span<const uint8_t> data) {
  ::grpc::Slice slice(data.data(), data.size());
  return ::grpc::ByteBuffer(&slice, 1);
}

inline errors::Result<std::vector<uint8_t>> FromByteBuffer(const ::grpc::ByteBuffer& buf) {
  std::vector<::grpc::Slice> slices;
  if (!buf.Valid()) return std::vector<uint8_t>{};
  if (auto s = buf.Dump(&slices); !s.ok()) return StatusError(StatusCode::Internal, s.error_message());
  std::vector<uint8_t> out;
  out.reserve(buf.Length());
  for (const auto& s : slices) out.insert(out.end(), s.begin(), s.end());
  return out;
}

}  // namespace zyx::abci::grpc
