/*
 * Hands the embedded archive to the zip registry once per process, however many callers or threads
 * ask.
 */
#include "framework/chain-app/client/lcd/swagger.h"

#include <mutex>

#include "framework/chain-app/client/lcd/zipfs.h"

namespace zyx::sdk::client::lcd {

void RegisterSwaggerUI() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterZipData(kSwaggerNamespace, SwaggerUIArchive()); });
}

}  // namespace zyx::sdk::client::lcd
