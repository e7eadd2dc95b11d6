#include "core/codec/codec.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>

namespace codec {
namespace {

base::Result<std::string> inflate_with(std::string_view data, std::size_t max_output, int window_bits,
                                       const char* what) {
  z_stream zs{};
  if (inflateInit2(&zs, window_bits) != Z_OK) return base::fail("the inflater could not be set up");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[65536];
  int rc = Z_OK;
  while (true) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t got = sizeof buf - zs.avail_out;
    if (out.size() + got > max_output) {
      inflateEnd(&zs);
      return base::fail(std::string("the ") + what + " body inflates beyond " + std::to_string(max_output) + " bytes");
    }
    out.append(buf, got);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK || (zs.avail_in == 0 && got == 0)) {
      inflateEnd(&zs);
      return base::fail(std::string("the ") + what + " body is corrupt or cut short");
    }
  }
  const bool trailing = zs.avail_in != 0;
  inflateEnd(&zs);
  if (trailing) return base::fail(std::string("the ") + what + " body has bytes after its end");
  return out;
}

}  // namespace

base::Result<std::string> gzip(std::string_view data) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return base::fail("the compressor could not be set up");
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return base::fail("the body could not be compressed");
  return out;
}

base::Result<std::string> gunzip(std::string_view data, std::size_t max_output) {
  if (data.size() < 2 || static_cast<unsigned char>(data[0]) != 0x1f || static_cast<unsigned char>(data[1]) != 0x8b)
    return base::fail("the body is not gzip");
  return inflate_with(data, max_output, 15 + 16, "gzip");
}

base::Result<std::string> inflate_deflate(std::string_view data, std::size_t max_output) {
  auto zlib = inflate_with(data, max_output, 15, "deflate");
  if (zlib) return zlib;
  return inflate_with(data, max_output, -15, "deflate");
}

std::uint32_t crc32(std::string_view data) {
  uLong crc = ::crc32(0L, Z_NULL, 0);
  while (!data.empty()) {
    const uInt n = static_cast<uInt>(std::min<std::size_t>(data.size(), 1u << 30));
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(data.data()), n);
    data.remove_prefix(n);
  }
  return static_cast<std::uint32_t>(crc);
}

base::Result<std::string> unbrotli(std::string_view data, std::size_t max_output) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return base::fail("the brotli decoder could not be set up");
  std::string out;
  const auto* next_in = reinterpret_cast<const uint8_t*>(data.data());
  size_t avail_in = data.size();
  uint8_t buf[65536];
  BrotliDecoderResult rc;
  do {
    uint8_t* next_out = buf;
    size_t avail_out = sizeof buf;
    rc = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    const std::size_t got = sizeof buf - avail_out;
    if (out.size() + got > max_output) {
      BrotliDecoderDestroyInstance(st);
      return base::fail("the brotli body decodes beyond " + std::to_string(max_output) + " bytes");
    }
    out.append(reinterpret_cast<char*>(buf), got);
  } while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return base::fail("the brotli body is corrupt or cut short");
  return out;
}

}  // namespace codec
