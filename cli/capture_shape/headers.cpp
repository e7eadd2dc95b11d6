#include "cli/capture_shape/headers.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "base/unicode.h"
#include "base/utf8.h"

namespace capture_shape {

std::string_view unreadable_name(Unreadable reason) {
  switch (reason) {
    case Unreadable::end_of_stream: return "end_of_stream";
    case Unreadable::encoding: return "encoding";
    case Unreadable::not_protobuf: return "not_protobuf";
    case Unreadable::too_large: return "too_large";
  }
  return "encoding";
}

std::string ascii_lower(std::string_view text) { return base::ascii::lower(text); }

bool equals_ascii_nocase(std::string_view a, std::string_view b) { return base::ascii::iequal(a, b); }

std::string_view trim_white(std::string_view text) {
  std::size_t pos = 0, first = text.size(), last = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const char32_t cp = base::utf8::decode(text, pos);
    if (!base::unicode::is_white_space(cp)) {
      if (first == text.size()) first = at;
      last = pos;
    }
  }
  if (first == text.size()) return {};
  return text.substr(first, last - first);
}

HeaderPair header_to_text(std::string_view name, std::string_view raw_value) {
  return HeaderPair{ascii_lower(base::utf8::lossy(name)), base::utf8::lossy(raw_value)};
}

HeaderList header_pairs(std::span<const RawHeader> fields) {
  HeaderList out;
  out.reserve(fields.size());
  std::vector<bool> taken(fields.size(), false);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (taken[i]) continue;
    const std::string name = ascii_lower(fields[i].name);
    for (std::size_t j = i; j < fields.size(); ++j) {
      if (taken[j] || !equals_ascii_nocase(fields[j].name, name)) continue;
      taken[j] = true;
      out.push_back(header_to_text(fields[j].name, fields[j].value));
    }
  }
  return out;
}

std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& h : headers)
    if (equals_ascii_nocase(trim_white(h.name), name)) return std::string_view(h.value);
  return std::nullopt;
}

std::string coding_name(std::string_view value) {
  const std::string name = ascii_lower(trim_white(value));
  for (const char* known : {"br", "gzip", "x-gzip", "deflate", "identity"})
    if (name == known) return name;
  return "other";
}

namespace {

using Decoded = std::expected<std::string, Unreadable>;

// Inflates `in` with zlib's `window_bits`. With `members`, a stream end followed by more
// bytes starts the next member (gzip); without, any byte after the end is refused.
Decoded inflate_all(std::string_view in, int window_bits, bool members) {
  z_stream zs{};
  if (inflateInit2(&zs, window_bits) != Z_OK) return std::unexpected(Unreadable::encoding);
  const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
  std::string out;
  auto chunk = std::make_unique<unsigned char[]>(kInflateBuffer);
  std::size_t pos = 0;  // next input byte not yet handed to zlib
  for (;;) {
    if (zs.avail_in == 0 && pos < in.size()) {
      const std::size_t n = std::min(kInflateBuffer, in.size() - pos);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + pos));
      zs.avail_in = static_cast<uInt>(n);
      pos += n;
    }
    zs.next_out = chunk.get();
    zs.avail_out = static_cast<uInt>(kInflateBuffer);
    const int ret = inflate(&zs, Z_NO_FLUSH);
    const std::size_t produced = kInflateBuffer - zs.avail_out;
    if (out.size() + produced > kDecodedLimit) return std::unexpected(Unreadable::too_large);
    out.append(reinterpret_cast<const char*>(chunk.get()), produced);
    const bool input_left = zs.avail_in > 0 || pos < in.size();
    if (ret == Z_STREAM_END) {
      if (!input_left) return out;
      if (!members || inflateReset(&zs) != Z_OK) return std::unexpected(Unreadable::encoding);
      continue;
    }
    if (ret == Z_BUF_ERROR) {
      if (!input_left) return std::unexpected(Unreadable::encoding);  // cut short
      continue;
    }
    if (ret != Z_OK) return std::unexpected(Unreadable::encoding);
  }
}

Decoded unbrotli(std::string_view in) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::unexpected(Unreadable::encoding);
  const std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> guard(st, BrotliDecoderDestroyInstance);
  std::string out;
  std::size_t avail_in = in.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(in.data());
  std::uint8_t chunk[kBrotliBuffer];
  for (;;) {
    std::size_t avail_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    const auto r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    const std::size_t produced = sizeof chunk - avail_out;
    if (out.size() + produced > kDecodedLimit) return std::unexpected(Unreadable::too_large);
    out.append(reinterpret_cast<const char*>(chunk), produced);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream are no part of a brotli body.
        if (avail_in > 0) return std::unexpected(Unreadable::encoding);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: continue;
      default: return std::unexpected(Unreadable::encoding);  // cut short, or an error
    }
  }
}

}  // namespace

std::expected<DecodedBody, Unreadable> decode_body(std::string_view name, std::string_view bytes) {
  Decoded d;
  if (name == "identity") return DecodedBody::borrowed(bytes);
  if (name == "br") {
    d = unbrotli(bytes);
  } else if (name == "gzip" || name == "x-gzip") {
    d = inflate_all(bytes, 16 + MAX_WBITS, true);
  } else if (name == "deflate") {
    d = inflate_all(bytes, MAX_WBITS, false);
    if (!d && d.error() == Unreadable::encoding) d = inflate_all(bytes, -MAX_WBITS, false);
  } else {
    return std::unexpected(Unreadable::encoding);
  }
  if (!d) return std::unexpected(d.error());
  return DecodedBody::owned(std::move(*d));
}

GzipChecksum::GzipChecksum(Writer out) : out_(std::move(out)) {}

void GzipChecksum::write(std::string_view decoded) {
  std::size_t pos = 0;
  while (pos < decoded.size()) {
    const std::size_t n = std::min<std::size_t>(decoded.size() - pos, 1u << 30);
    crc_ = static_cast<std::uint32_t>(::crc32(crc_, reinterpret_cast<const Bytef*>(decoded.data() + pos), static_cast<uInt>(n)));
    pos += n;
  }
  size_ += decoded.size();
  if (out_) out_(decoded);
}

bool GzipChecksum::trailer_matches(std::string_view trailer) const {
  if (trailer.size() != 8) return false;
  auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(trailer[at + static_cast<std::size_t>(i)]);
    return v;
  };
  return le32(0) == crc_ && le32(4) == static_cast<std::uint32_t>(size_ & 0xFFFFFFFFu);
}

GzipChecksum gzip_decoder_new(GzipChecksum::Writer out) { return GzipChecksum(std::move(out)); }

}  // namespace capture_shape
