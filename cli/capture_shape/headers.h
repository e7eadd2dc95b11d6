// Header lists and content decoding of the capture shapes.
//
// The recorder keeps each message's headers as a list of `HeaderPair`s (names lower
// case, values made UTF-8 with U+FFFD for every invalid sequence); the shape builders look
// headers up with find_header and undo content codings with decode_body, which never
// produces more than 4,194,304 bytes. The JSON, protobuf and body shapes that use them are
// in json_shape.h, protobuf.h and body.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace capture_shape {

struct HeaderPair {
  std::string name;
  std::string value;
};
using HeaderList = std::vector<HeaderPair>;

// One header field as the HTTP layer hands it over: its name and raw value bytes.
struct RawHeader {
  std::string_view name;
  std::string_view value;
};

// Why a body or a frame cannot be read; written as the value of "unreadable".
enum class Unreadable : std::uint8_t { end_of_stream = 0, encoding = 1, not_protobuf = 2, too_large = 3 };
std::string_view unreadable_name(Unreadable reason);

// The most bytes a decoded body may have; one more byte of output is "too_large".
inline constexpr std::size_t kDecodedLimit = 4'194'304;
inline constexpr std::size_t kInflateBuffer = 32'768;
inline constexpr std::size_t kBrotliBuffer = 4'096;

// The pair of one header field: the name in ASCII lower case, both texts with every
// invalid UTF-8 sequence replaced by U+FFFD.
HeaderPair header_to_text(std::string_view name, std::string_view raw_value);

// The list of a header map in the order the recorder keeps: names in the order of their
// first appearance, all values of one name together in their own order, one pair per
// value. An empty map gives an empty list.
HeaderList header_pairs(std::span<const RawHeader> fields);

// The value of the first pair whose name, trimmed of white space, equals `name` ignoring
// ASCII case; the value as stored (not trimmed).
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name);

// "br", "gzip", "x-gzip", "deflate" or "identity" for those names (trimmed, any ASCII
// case); "other" for everything else, a list of codings included.
std::string coding_name(std::string_view value);

// Body bytes after content decoding: the caller's bytes themselves for "identity" (never
// copied), else the decoded bytes owned here.
class DecodedBody {
 public:
  static DecodedBody borrowed(std::string_view bytes) { return DecodedBody(bytes); }
  static DecodedBody owned(std::string bytes) { return DecodedBody(std::move(bytes)); }
  std::string_view bytes() const { return owned_ ? std::string_view(*owned_) : borrowed_; }

 private:
  explicit DecodedBody(std::string_view b) : borrowed_(b) {}
  explicit DecodedBody(std::string b) : owned_(std::move(b)) {}
  std::string_view borrowed_;
  std::optional<std::string> owned_;
};

// Undoes the content coding `name` (a coding_name result). "identity" borrows the bytes;
// "br" is brotli; "gzip" and "x-gzip" are gzip, member after member (RFC 1952 allows a
// body of several members; bytes after the last member that do not start another one make
// the body unreadable); "deflate" is the zlib format, else raw deflate from the start;
// "other" is never decoded. Fails with encoding or too_large.
std::expected<DecodedBody, Unreadable> decode_body(std::string_view name, std::string_view bytes);

// The checksum stage of a streaming gzip decoder: decoded bytes written through it go on
// to the writer unchanged while their CRC-32 and count are kept, so that the gzip trailer
// can be checked when the stream ends.
class GzipChecksum {
 public:
  using Writer = std::function<void(std::string_view)>;
  explicit GzipChecksum(Writer out);
  void write(std::string_view decoded);
  std::uint32_t crc32() const { return crc_; }
  std::uint64_t size() const { return size_; }
  // True when the 8 trailer bytes (CRC-32 and ISIZE, little-endian) match what passed.
  bool trailer_matches(std::string_view trailer) const;

 private:
  Writer out_;
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;
};

GzipChecksum gzip_decoder_new(GzipChecksum::Writer out);

// `text` without white space at either end (Unicode White_Space; text that is not UTF-8
// is trimmed of ASCII white space only where it is ill-formed).
std::string_view trim_white(std::string_view text);

// ASCII lower-case copy of `text`; other bytes unchanged.
std::string ascii_lower(std::string_view text);

// True when `a` equals `b` ignoring ASCII case.
bool equals_ascii_nocase(std::string_view a, std::string_view b);

}  // namespace capture_shape
