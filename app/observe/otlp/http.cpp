#include "app/observe/otlp/http.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>

#include "base/utf8.h"
#include "core/codec/codec.h"
#include "core/identity/identity.h"
#include "base/unicode.h"

namespace rdl::otlp_http {
namespace {

std::unexpected<HttpRefusal> refuse(std::uint16_t status, std::string_view message) {
  return std::unexpected(HttpRefusal{status, message});
}

std::string_view trim(std::string_view s) { return identity::trim_unicode_space(s); }

// Unsigned decimal (digits, an optional leading "+"), no overflow of 64 bits.
std::optional<std::uint64_t> parse_u64_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::uint64_t> parse_u64_hex(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    std::uint64_t d;
    if (c >= '0' && c <= '9') d = static_cast<std::uint64_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<std::uint64_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<std::uint64_t>(c - 'A' + 10);
    else return std::nullopt;
    if (v > (std::numeric_limits<std::uint64_t>::max() >> 4)) return std::nullopt;
    v = (v << 4) | d;
  }
  return v;
}

// Appends up to `max` bytes read from the stream; 0 at the end of the stream, none on error.
std::optional<std::size_t> read_into(Stream& stream, std::string& buf, std::size_t max) {
  const std::size_t old = buf.size();
  buf.resize(old + max);
  auto got = stream.read_some(buf.data() + old, max);
  buf.resize(old + (got ? *got : 0));
  return got;
}

// The gzip decoding of a body, bounded while it is produced.
std::expected<std::string, HttpRefusal> inflate_gzip(std::string_view data) {
  auto out = codec::gunzip(data, kMaxBody);
  if (out) return std::move(*out);
  // The decoder names the bound in its error when the output would pass it.
  if (out.error().message.find("inflates beyond") != std::string::npos) return refuse(413, "inflated body too large");
  return refuse(400, "gzip");
}

bool is_gzip_coding(std::string_view coding) { return coding == "gzip" || coding == "x-gzip"; }

// Reads a body of `length` bytes, `body` holding what came with the head. Never reads
// beyond the body's end.
std::expected<std::string, HttpRefusal> read_sized_body(Stream& stream, std::string body, std::uint64_t length) {
  while (body.size() < length) {
    const std::size_t want = std::min<std::uint64_t>(kHeadReadSize, length - body.size());
    auto got = read_into(stream, body, want);
    if (!got) return refuse(408, "read");
    if (*got == 0) return refuse(400, "truncated body");
  }
  body.resize(static_cast<std::size_t>(length));
  return body;
}

}  // namespace

bool FdStream::wait_readable() {
  const std::int64_t left = deadline_mono_ms_ - clock_->monotonic_ms();
  if (left <= 0) return false;
  const int wait_ms = left > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(left);
  if (wake_) {
    // No events: the wake or the deadline ended the wait.
    auto events = platform::poll_or_wake(fd_, POLLIN, *wake_, wait_ms);
    return events && *events != 0;
  }
  pollfd p{fd_, POLLIN, 0};
  int r;
  do r = ::poll(&p, 1, wait_ms);
  while (r < 0 && errno == EINTR);
  return r > 0;
}

std::optional<std::size_t> FdStream::read_some(char* buf, std::size_t max) {
  for (;;) {
    if (clock_ && !wait_readable()) return std::nullopt;
    const ssize_t n = ::recv(fd_, buf, max, clock_ ? MSG_DONTWAIT : 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR || (clock_ && (errno == EAGAIN || errno == EWOULDBLOCK))) continue;
    return std::nullopt;
  }
}

bool FdStream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::size_t> find_bytes(std::string_view haystack, std::string_view pattern) {
  if (pattern.empty()) return std::nullopt;
  const auto pos = haystack.find(pattern);
  if (pos == std::string_view::npos) return std::nullopt;
  return pos;
}

const std::string* header_value(const OtlpHttpRequest& request, std::string_view name) {
  for (const Header& h : request.headers)
    if (h.name == name) return &h.value;
  return nullptr;
}

std::string media_type(std::string_view content_type) {
  const auto semi = content_type.find(';');
  if (semi != std::string_view::npos) content_type = content_type.substr(0, semi);
  return base::ascii::lower(trim(content_type));
}

std::vector<std::string> transfer_codings(std::string_view value) {
  std::vector<std::string> out;
  while (true) {
    const auto comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    if (auto semi = item.find(';'); semi != std::string_view::npos) item = item.substr(0, semi);
    item = trim(item);
    if (!item.empty()) out.push_back(base::ascii::lower(item));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return out;
}

std::expected<std::string, HttpRefusal> read_chunked_body(Stream& stream, std::string& raw) {
  std::string body;
  std::size_t pos = 0;  // consumed bytes at the front of `raw`
  auto held = [&] { return raw.size() - pos; };
  auto read_more = [&]() -> std::optional<HttpRefusal> {
    auto got = read_into(stream, raw, kChunkedReadSize);
    if (!got) return HttpRefusal{408, "read"};
    if (*got == 0) return HttpRefusal{400, "truncated chunked body"};
    if (held() > kMaxRawChunked) return HttpRefusal{413, "body too large"};
    return std::nullopt;
  };
  for (;;) {
    if (pos > 65'536) {
      raw.erase(0, pos);
      pos = 0;
    }
    std::size_t searched = pos;
    std::optional<std::size_t> eol;
    while (!(eol = find_bytes(std::string_view(raw).substr(searched), "\r\n"))) {
      // Only the last byte may begin a "\r\n" that the next read completes.
      searched = std::max(pos, raw.empty() ? std::size_t{0} : raw.size() - 1);
      if (auto r = read_more()) return std::unexpected(*r);
    }
    const std::size_t line_end = searched + *eol;
    std::string_view line(raw.data() + pos, line_end - pos);
    if (!base::utf8::valid(line)) return refuse(400, "chunk");
    if (auto semi = line.find(';'); semi != std::string_view::npos) line = line.substr(0, semi);
    auto size = parse_u64_hex(trim(line));
    if (!size) return refuse(400, "chunk size");
    pos = line_end + 2;
    if (*size == 0) {
      raw.erase(0, pos);
      return body;
    }
    if (*size > kMaxBody - body.size()) return refuse(413, "body too large");
    const std::size_t n = static_cast<std::size_t>(*size);
    while (held() < n + 2)
      if (auto r = read_more()) return std::unexpected(*r);
    body.append(raw, pos, n);
    pos += n + 2;  // the two bytes after the data are not examined
  }
}

std::expected<OtlpHttpRequest, HttpRefusal> read_request(Stream& stream) {
  // 1. The head.
  std::string buf;
  std::size_t head_end = 0;
  std::size_t searched = 0;
  for (;;) {
    if (auto at = find_bytes(std::string_view(buf).substr(searched), "\r\n\r\n")) {
      head_end = searched + *at;
      break;
    }
    searched = buf.size() >= 3 ? buf.size() - 3 : 0;
    if (buf.size() > kMaxHead) return refuse(431, "head too large");
    auto got = read_into(stream, buf, kHeadReadSize);
    if (!got) return refuse(408, "read");
    if (*got == 0) return refuse(400, "truncated head");
  }
  const std::string_view head(buf.data(), head_end);

  // 2. Encoding and lines.
  if (!base::utf8::valid(head)) return refuse(400, "head encoding");
  std::vector<std::string_view> lines;
  for (std::string_view rest = head;;) {
    const auto at = rest.find("\r\n");
    lines.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 2);
  }

  // 3. Request line: split at single spaces; a fourth piece and beyond are ignored.
  OtlpHttpRequest req;
  {
    std::string_view pieces[3];
    std::string_view rest = lines.front();
    for (int i = 0; i < 3; ++i) {
      const auto sp = rest.find(' ');
      pieces[i] = rest.substr(0, sp);
      if (sp == std::string_view::npos) {
        if (i < 2) return refuse(400, "request line");
        break;
      }
      rest.remove_prefix(sp + 1);
    }
    const std::string_view version = pieces[2];
    if (pieces[0].empty() || pieces[1].empty() || version.size() <= 6 || !version.starts_with("HTTP/1."))
      return refuse(400, "request line");
    req.method = std::string(pieces[0]);
    req.path = std::string(pieces[1]);
  }

  // 4. Header lines.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (req.headers.size() >= kMaxHeaders) return refuse(431, "too many headers");
    const auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) return refuse(400, "header");
    req.headers.push_back(
        Header{base::ascii::lower(trim(lines[i].substr(0, colon))), std::string(trim(lines[i].substr(colon + 1)))});
  }

  // 5. Only a POST without Origin has its body read.
  if (req.method != "POST" || header_value(req, "origin")) return req;

  // 6. Body.
  std::string body = buf.substr(head_end + 4);
  buf.clear();
  buf.shrink_to_fit();
  if (const std::string* expect = header_value(req, "expect"); expect && base::ascii::iequal(*expect, "100-continue"))
    (void)stream.write_all("HTTP/1.1 100 Continue\r\n\r\n");

  std::vector<std::string> codings;
  if (const std::string* te = header_value(req, "transfer-encoding")) codings = transfer_codings(*te);
  std::erase(codings, "identity");
  for (const std::string& c : codings)
    if (c != "chunked" && !is_gzip_coding(c)) return refuse(415, "transfer-encoding");
  const auto chunked = std::count(codings.begin(), codings.end(), "chunked");

  if (chunked > 0) {
    // Chunked must be the final coding, and appear once.
    if (chunked > 1 || codings.back() != "chunked") return refuse(400, "transfer-encoding");
    auto decoded = read_chunked_body(stream, body);
    if (!decoded) return std::unexpected(decoded.error());
    body = std::move(*decoded);
    codings.pop_back();
    for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
      auto inflated = inflate_gzip(body);
      if (!inflated) return std::unexpected(inflated.error());
      body = std::move(*inflated);
    }
  } else {
    const std::string* cl = header_value(req, "content-length");
    if (!cl) return refuse(411, "length required");
    // A transfer coding without chunked leaves the body's length undetermined.
    if (!codings.empty()) return refuse(400, "transfer-encoding");
    auto length = parse_u64_decimal(*cl);
    if (!length) return refuse(400, "content-length");
    if (*length > kMaxBody) return refuse(413, "body too large");
    auto sized = read_sized_body(stream, std::move(body), *length);
    if (!sized) return std::unexpected(sized.error());
    body = std::move(*sized);
  }

  if (const std::string* ce = header_value(req, "content-encoding")) {
    const std::string coding = base::ascii::lower(*ce);
    if (coding.empty() || coding == "identity") {
    } else if (coding == "gzip") {
      auto inflated = inflate_gzip(body);
      if (!inflated) return std::unexpected(inflated.error());
      body = std::move(*inflated);
    } else {
      return refuse(415, "content-encoding");
    }
  }
  req.body = std::move(body);
  return req;
}

std::expected<OtlpRoute, HttpRefusal> validate_request(const OtlpHttpRequest& request, std::uint16_t port) {
  if (request.headers.empty()) return refuse(400, "host required");
  if (header_value(request, "origin")) return refuse(403, "browser request");
  for (const Header& h : request.headers)
    if (h.name.starts_with("sec-fetch-")) return refuse(403, "browser request");
  const std::string* host = header_value(request, "host");
  if (!host) return refuse(400, "host required");
  const std::string p = std::to_string(port);
  if (!base::ascii::iequal(*host, "127.0.0.1:" + p) && !base::ascii::iequal(*host, "localhost:" + p)) return refuse(403, "host");

  std::string_view path = request.path;
  path = path.substr(0, path.find_first_of("?#"));
  OtlpRoute route;
  if (path == "/v1/logs") route.route = Route::logs;
  else if (path == "/v1/traces") route.route = Route::traces;
  else if (path == "/v1/metrics") route.route = Route::metrics;
  else return refuse(404, "path");

  if (request.method != "POST") return refuse(405, "method");
  const std::string* ct = header_value(request, "content-type");
  if (!ct) return refuse(415, "content-type");
  const std::string media = media_type(*ct);
  if (media == "application/x-protobuf" || media == "application/protobuf") route.protobuf = true;
  else if (media == "application/json") route.protobuf = false;
  else return refuse(415, "content-type");
  return route;
}

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

std::string status_response(std::uint16_t status, std::string_view content_type, std::string_view body) {
  std::string out = "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += reason_phrase(status);
  out += "\r\nContent-Type: ";
  out += content_type;
  out += "\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

std::string success_response(bool protobuf) {
  return protobuf ? status_response(200, "application/x-protobuf", "") : status_response(200, "application/json", "{}");
}

}  // namespace rdl::otlp_http
