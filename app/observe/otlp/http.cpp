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


struct BodyPlan {
  bool chunked = false;
  std::uint64_t length = 0;            // sized bodies
  std::vector<std::string> codings;    // transfer codings before chunked, in order
};

// How the body of a POST without Origin is delimited.
std::expected<BodyPlan, HttpRefusal> body_plan(const OtlpHttpRequest& req) {
  BodyPlan plan;
  if (const std::string* te = header_value(req, "transfer-encoding")) plan.codings = transfer_codings(*te);
  std::erase(plan.codings, "identity");
  for (const std::string& c : plan.codings)
    if (c != "chunked" && !is_gzip_coding(c)) return refuse(415, "transfer-encoding");
  const auto chunked = std::count(plan.codings.begin(), plan.codings.end(), "chunked");
  if (chunked > 0) {
    // Chunked must be the final coding, and appear once.
    if (chunked > 1 || plan.codings.back() != "chunked") return refuse(400, "transfer-encoding");
    plan.codings.pop_back();
    plan.chunked = true;
    return plan;
  }
  const std::string* cl = header_value(req, "content-length");
  if (!cl) return refuse(411, "length required");
  // A transfer coding without chunked leaves the body's length undetermined.
  if (!plan.codings.empty()) return refuse(400, "transfer-encoding");
  auto length = parse_u64_decimal(*cl);
  if (!length) return refuse(400, "content-length");
  if (*length > kMaxBody) return refuse(413, "body too large");
  plan.length = *length;
  return plan;
}

bool wants_body(const OtlpHttpRequest& req) { return req.method == "POST" && !header_value(req, "origin"); }

bool asks_continue(const OtlpHttpRequest& req) {
  const std::string* expect = header_value(req, "expect");
  return expect && base::ascii::iequal(*expect, "100-continue");
}

// The size of a chunk-size line (extensions cut off).
std::expected<std::uint64_t, HttpRefusal> chunk_size(std::string_view line) {
  if (!base::utf8::valid(line)) return refuse(400, "chunk");
  if (auto semi = line.find(';'); semi != std::string_view::npos) line = line.substr(0, semi);
  auto size = parse_u64_hex(trim(line));
  if (!size) return refuse(400, "chunk size");
  return *size;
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
    auto size = chunk_size(std::string_view(raw.data() + pos, line_end - pos));
    if (!size) return std::unexpected(size.error());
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

std::expected<OtlpHttpRequest, HttpRefusal> parse_head(std::string_view head) {
  // Encoding and lines.
  if (!base::utf8::valid(head)) return refuse(400, "head encoding");
  std::vector<std::string_view> lines;
  for (std::string_view rest = head;;) {
    const auto at = rest.find("\r\n");
    lines.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 2);
  }

  // Request line: split at single spaces; a fourth piece and beyond are ignored.
  OtlpHttpRequest req;
  std::string_view version;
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
    version = pieces[2];
    if (pieces[0].empty() || pieces[1].empty() || version.size() <= 6 || !version.starts_with("HTTP/1."))
      return refuse(400, "request line");
    req.method = std::string(pieces[0]);
    req.path = std::string(pieces[1]);
  }

  // Header lines.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (req.headers.size() >= kMaxHeaders) return refuse(431, "too many headers");
    const auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) return refuse(400, "header");
    req.headers.push_back(
        Header{base::ascii::lower(trim(lines[i].substr(0, colon))), std::string(trim(lines[i].substr(colon + 1)))});
  }

  // Persistence: the tokens of every Connection header.
  bool close = false, keep_alive = false;
  for (const Header& h : req.headers) {
    if (h.name != "connection") continue;
    for (const std::string& token : transfer_codings(h.value)) {
      close = close || token == "close";
      keep_alive = keep_alive || token == "keep-alive";
    }
  }
  req.persistent = !close && (version != "HTTP/1.0" || keep_alive);
  return req;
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

  // 2. to 4. Request line and headers.
  auto parsed = parse_head(std::string_view(buf.data(), head_end));
  if (!parsed) return parsed;
  OtlpHttpRequest req = std::move(*parsed);

  // 5. Only a POST without Origin has its body read.
  if (!wants_body(req)) return req;

  // 6. Body.
  std::string body = buf.substr(head_end + 4);
  buf.clear();
  buf.shrink_to_fit();
  if (asks_continue(req)) (void)stream.write_all("HTTP/1.1 100 Continue\r\n\r\n");

  auto plan = body_plan(req);
  if (!plan) return std::unexpected(plan.error());
  if (plan->chunked) {
    auto decoded = read_chunked_body(stream, body);
    if (!decoded) return std::unexpected(decoded.error());
    body = std::move(*decoded);
    for (auto it = plan->codings.rbegin(); it != plan->codings.rend(); ++it) {
      auto inflated = inflate_gzip(body);
      if (!inflated) return std::unexpected(inflated.error());
      body = std::move(*inflated);
    }
  } else {
    auto sized = read_sized_body(stream, std::move(body), plan->length);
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

std::optional<std::size_t> MemoryStream::read_some(char* buf, std::size_t max) {
  if (bytes_.empty()) {
    if (end_is_error_) return std::nullopt;
    return 0;
  }
  const std::size_t n = std::min(max, bytes_.size());
  std::copy_n(bytes_.data(), n, buf);
  bytes_.remove_prefix(n);
  return n;
}

bool RequestFrame::finish(std::size_t end) {
  state_ = State::done;
  end_ = end;
  return true;
}

bool RequestFrame::advance(std::string_view b) {
  for (;;) {
    switch (state_) {
      case State::done:
        return true;
      case State::head: {
        const auto at = b.find("\r\n\r\n", searched_);
        if (at == std::string_view::npos) {
          searched_ = b.size() >= 3 ? b.size() - 3 : 0;
          // The reader takes the head in reads of its own size and stops past the limit.
          if (b.size() > kMaxHead + kHeadReadSize) return finish(b.size());
          return false;
        }
        pos_ = at + 4;
        auto req = parse_head(b.substr(0, at));
        if (!req || !wants_body(*req)) return finish(pos_);
        wants_continue_ = asks_continue(*req);
        auto plan = body_plan(*req);
        if (!plan) return finish(pos_);
        if (plan->chunked) {
          state_ = State::chunk_line;
        } else {
          need_ = pos_ + static_cast<std::size_t>(plan->length);
          state_ = State::sized;
        }
        break;
      }
      case State::sized:
        if (b.size() < need_) return false;
        return finish(need_);
      case State::chunk_line:
      case State::trailer: {
        const auto eol = b.find("\r\n", pos_);
        if (eol == std::string_view::npos) {
          if (b.size() - pos_ > kMaxRawChunked) return finish(b.size());
          return false;
        }
        const std::string_view line = b.substr(pos_, eol - pos_);
        pos_ = eol + 2;
        if (state_ == State::trailer) {
          // Trailer lines up to the blank one that ends the request.
          if (line.empty()) return finish(pos_);
          break;
        }
        auto size = chunk_size(line);
        if (!size) return finish(pos_);
        if (*size == 0) {
          state_ = State::trailer;
          break;
        }
        if (*size > kMaxBody - body_total_) return finish(pos_);
        body_total_ += *size;
        need_ = pos_ + static_cast<std::size_t>(*size) + 2;
        state_ = State::chunk_data;
        break;
      }
      case State::chunk_data:
        if (b.size() < need_) return false;
        pos_ = need_;
        state_ = State::chunk_line;
        break;
    }
  }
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

std::string status_response(std::uint16_t status, std::string_view content_type, std::string_view body,
                            bool keep_alive) {
  std::string out = "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += reason_phrase(status);
  out += "\r\nContent-Type: ";
  out += content_type;
  out += "\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += keep_alive ? "\r\nConnection: keep-alive\r\n\r\n" : "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

std::string success_response(bool protobuf, bool keep_alive) {
  return protobuf ? status_response(200, "application/x-protobuf", "", keep_alive)
                  : status_response(200, "application/json", "{}", keep_alive);
}

}  // namespace rdl::otlp_http
