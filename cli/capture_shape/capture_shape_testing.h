// Fixtures shared by the capture shape tests: compressed forms made with the real
// libraries, protobuf wire bytes and frames built by hand.
#pragma once

#include <brotli/encode.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/json.h"

namespace capture_shape::testing {

// `window_bits` 31 gzip, 15 zlib, -15 raw deflate.
inline std::string deflate_with(std::string_view data, int window_bits) {
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}
inline std::string gzip(std::string_view data) { return deflate_with(data, 31); }

inline std::string brotli(std::string_view data) {
  std::size_t n = BrotliEncoderMaxCompressedSize(data.size()) + 64;
  std::string out(n, '\0');
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &n,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("brotli");
  out.resize(n);
  return out;
}

inline std::string varint(std::uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
  return out;
}
inline std::string pb_varint(std::uint64_t field, std::uint64_t v) { return varint(field << 3) + varint(v); }
inline std::string pb_len(std::uint64_t field, std::string_view payload) {
  return varint(field << 3 | 2) + varint(payload.size()) + std::string(payload);
}
inline std::string pb_fixed32(std::uint64_t field) { return varint(field << 3 | 5) + std::string(4, '\x01'); }
inline std::string pb_fixed64(std::uint64_t field) { return varint(field << 3 | 1) + std::string(8, '\x01'); }

// One length-prefixed frame: flag byte, big-endian length, payload.
inline std::string frame(unsigned char flag, std::string_view payload) {
  std::string out(1, static_cast<char>(flag));
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((n >> s) & 0xFF);
  return out + std::string(payload);
}

inline std::string compact(const base::Json& v) { return base::dump_compact(v); }

}  // namespace capture_shape::testing
