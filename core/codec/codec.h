// gzip encoding and bounded decoding (gzip, zlib/deflate, brotli).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace codec {

// gzip form of `data` (default compression level).
base::Result<std::string> gzip(std::string_view data);

// Inflates gzip data; refused when the output would exceed `max_output` bytes, when the
// data is not gzip, or when it is cut short. Trailing bytes after the stream are refused.
base::Result<std::string> gunzip(std::string_view data, std::size_t max_output);

// Inflates zlib-wrapped deflate data ("deflate" content coding), also accepting raw deflate.
base::Result<std::string> inflate_deflate(std::string_view data, std::size_t max_output);

// The CRC-32 of `data` (the checksum of gzip, zlib's trailer aside, and PNG chunks).
std::uint32_t crc32(std::string_view data);

// Decodes brotli data, bounded like gunzip.
base::Result<std::string> unbrotli(std::string_view data, std::size_t max_output);

}  // namespace codec
