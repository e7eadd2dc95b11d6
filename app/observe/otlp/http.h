// The small subset of HTTP/1.1 that the loopback OTLP receiver speaks: requests read from a
// stream with hard limits (or framed as their bytes arrive on a non-blocking connection), checked to be an OpenTelemetry
// export aimed at this listener (and not a browser's request), and answered with exact
// bytes. Nothing here logs; every failure is an `HttpRefusal` that the caller answers as
// text/plain and then closes. A connection carries further requests only after a success
// whose request let it persist (keep-alive).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "platform/wake_fd.h"

namespace rdl::otlp_http {

inline constexpr std::size_t kHeadReadSize = 2048;      // per read of the head and a sized body
inline constexpr std::size_t kMaxHead = 16'384;         // no more reading beyond this without a blank line
inline constexpr std::size_t kMaxHeaders = 64;
inline constexpr std::size_t kMaxBody = 8'388'608;      // sized, chunked total and inflated
inline constexpr std::size_t kMaxRawChunked = 16'777'216;
inline constexpr std::size_t kChunkedReadSize = 4096;

struct Header {
  std::string name;  // trimmed, ASCII lower case
  std::string value;  // trimmed
};

struct OtlpHttpRequest {
  std::string method;  // as sent
  std::string path;    // the request target as sent, query and fragment included
  std::vector<Header> headers;
  std::string body;  // after transfer and content decoding; empty when not read
  // The client lets the connection carry another request: HTTP/1.1 unless a Connection
  // header lists "close", HTTP/1.0 only when it lists "keep-alive".
  bool persistent = false;
};

struct HttpRefusal {
  std::uint16_t status = 400;
  std::string_view message;  // a fixed text
  friend bool operator==(const HttpRefusal&, const HttpRefusal&) = default;
};

enum class Route { logs, traces, metrics };

struct OtlpRoute {
  Route route = Route::logs;
  bool protobuf = false;
  friend bool operator==(const OtlpRoute&, const OtlpRoute&) = default;
};

// The connection as the reader sees it.
class Stream {
 public:
  virtual ~Stream() = default;
  // Reads at most `max` bytes: the count read, 0 at the end of the stream, none on a read
  // error (a time-out included).
  virtual std::optional<std::size_t> read_some(char* buf, std::size_t max) = 0;
  // Writes every byte (resuming after interruptions); false on any other error.
  virtual bool write_all(std::string_view bytes) = 0;
};

// A connected socket (not owned). Writes never raise SIGPIPE.
class FdStream final : public Stream {
 public:
  // Reads block until bytes come (or the socket's own time-out).
  explicit FdStream(int fd) : fd_(fd) {}
  // Reads fail once `clock`'s monotonic time reaches `deadline_mono_ms`, however the bytes
  // trickle in, and at once when `wake` (may be null) is signalled.
  FdStream(int fd, const base::Clock& clock, std::int64_t deadline_mono_ms, const platform::WakeFd* wake)
      : fd_(fd), clock_(&clock), deadline_mono_ms_(deadline_mono_ms), wake_(wake) {}
  std::optional<std::size_t> read_some(char* buf, std::size_t max) override;
  bool write_all(std::string_view bytes) override;

 private:
  // Waits for bytes until the deadline or the wake; false when they did not come.
  bool wait_readable();

  int fd_;
  const base::Clock* clock_ = nullptr;
  std::int64_t deadline_mono_ms_ = 0;
  const platform::WakeFd* wake_ = nullptr;
};

// The bytes of one connection held in memory (not owned), read up to their end, which
// reads as the end of the stream or, with `end_is_error`, as a read error. Writes are
// dropped.
class MemoryStream final : public Stream {
 public:
  explicit MemoryStream(std::string_view bytes, bool end_is_error = false) : bytes_(bytes), end_is_error_(end_is_error) {}
  std::optional<std::size_t> read_some(char* buf, std::size_t max) override;
  bool write_all(std::string_view) override { return true; }

 private:
  std::string_view bytes_;
  bool end_is_error_;
};

// Reads one request: head, then (for a POST without Origin) the body.
std::expected<OtlpHttpRequest, HttpRefusal> read_request(Stream& stream);

// The request line and headers of a head (the bytes before its blank line); the body is
// left empty.
std::expected<OtlpHttpRequest, HttpRefusal> parse_head(std::string_view head);

// Finds where a request ends in the bytes of a non-blocking connection as they arrive, so
// that the whole request can then be read with `read_request` from memory and the bytes
// after it kept for the next one. Done once the request is whole, or once what has
// arrived is enough for `read_request` to refuse it.
class RequestFrame {
 public:
  // Looks at `bytes` (everything received since the request's first byte, growing between
  // calls); true once done.
  bool advance(std::string_view bytes);
  bool done() const { return state_ == State::done; }
  // True once the head has arrived whole (its body may still be arriving).
  bool head_done() const { return state_ != State::head; }
  // When done: the length of the request in `bytes`.
  std::size_t end() const { return end_; }
  // Set once the head asks for the interim "100 Continue" (a POST without Origin).
  bool wants_continue() const { return wants_continue_; }

 private:
  enum class State { head, sized, chunk_line, chunk_data, trailer, done };
  bool finish(std::size_t end);
  State state_ = State::head;
  std::size_t searched_ = 0;
  std::size_t pos_ = 0;
  std::size_t need_ = 0;
  std::uint64_t body_total_ = 0;
  bool wants_continue_ = false;
  std::size_t end_ = 0;
};

// Reads a chunked body; `raw` holds the bytes received after the head and is consumed.
std::expected<std::string, HttpRefusal> read_chunked_body(Stream& stream, std::string& raw);

// The transfer codings of a Transfer-Encoding value, in order: split at ",", each
// trimmed, cut at its first ";" and ASCII-lower-cased; empty elements are left out.
std::vector<std::string> transfer_codings(std::string_view value);

// Checks the request against the listener's port; the route and the protobuf flag.
std::expected<OtlpRoute, HttpRefusal> validate_request(const OtlpHttpRequest& request, std::uint16_t port);

// The 200 answer: protobuf with an empty body, JSON with the body "{}".
std::string success_response(bool protobuf, bool keep_alive = false);

// "HTTP/1.1 <status> <reason>\r\nContent-Type: ...\r\nContent-Length: ...\r\nConnection:
// close\r\n\r\n" (or "keep-alive") and the body.
std::string status_response(std::uint16_t status, std::string_view content_type, std::string_view body,
                            bool keep_alive = false);

// The reason phrase of a status ("Error" for a status without its own).
std::string_view reason_phrase(std::uint16_t status);

// The value of the first header with exactly this (lower-case) name.
const std::string* header_value(const OtlpHttpRequest& request, std::string_view name);

// A content-type value cut at its first ";", trimmed and ASCII-lower-cased.
std::string media_type(std::string_view content_type);

// The first position of a non-empty pattern, or none.
std::optional<std::size_t> find_bytes(std::string_view haystack, std::string_view pattern);

}  // namespace rdl::otlp_http
