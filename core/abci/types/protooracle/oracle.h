// libprotobuf as the oracle of the ABCI records' wire form: the records and
// the merkle and pair records they hold, as a schema libprotobuf reads through
// its dynamic descriptor API (no generated code). Nothing here ships; the
// bodies are in oracle.cpp, so a test unit that uses them does not parse
// libprotobuf's headers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zyx::abci::types::protooracle {

// True when libprotobuf accepted the schema (built at the first call).
bool SchemaBuilt();

enum class Reencoded {
  kOk,
  kNoSuchType,       // the schema has no record of that full name
  kParseFailed,      // libprotobuf refused the bytes
  kSerializeFailed,  // libprotobuf could not write the record again
};

// libprotobuf reads `bytes` as the record `full_name`, drops the content the
// schema does not know (it would come back as unknown bytes and hide a wrong
// field number) and writes it again into `out`.
Reencoded Reencode(std::string_view full_name, std::span<const uint8_t> bytes, std::string& out);

}  // namespace zyx::abci::types::protooracle
