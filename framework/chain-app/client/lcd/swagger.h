// The API documentation compiled into the program: Swagger UI's static
// files, the start page that opens the viewer on ./swagger.yaml, and the
// API description swagger.yaml, in one zip archive.
#pragma once

#include <cstdint>
#include <span>

namespace zyx::sdk::client::lcd {

// The namespace the archive is registered under in the zip-backed tree.
inline constexpr char kSwaggerNamespace[] = "default";

// The archive's bytes (generated at build time).
std::span<const uint8_t> SwaggerUIArchive();

// Start-up step: registers the archive under kSwaggerNamespace. Idempotent.
void RegisterSwaggerUI();

}  // namespace zyx::sdk::client::lcd
