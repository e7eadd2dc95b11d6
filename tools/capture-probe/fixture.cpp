#include "tools/capture-probe/fixture.h"

#include "base/json.h"
#include "cli/capture_shape/headers.h"
#include "cli/capture_shape/heads.h"
#include "core/codec/codec.h"

namespace capture_probe {
namespace {

using base::Json;
using capture_shape::HeaderList;

struct Body {
  std::string bytes;
  bool truncated = false;
};

base::Result<std::string> optional_string(const Json& obj, std::string_view key, std::string fallback = {}) {
  const Json* v = base::find_member(obj, key);
  if (!v || v->is_null()) return fallback;
  if (!v->is_string()) return base::fail("\"" + std::string(key) + "\" must be a string");
  return v->get<std::string>();
}

base::Result<std::optional<std::string>> nullable_string(const Json& obj, std::string_view key) {
  const Json* v = base::find_member(obj, key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return base::fail("\"" + std::string(key) + "\" must be a string or null");
  return std::optional<std::string>(v->get<std::string>());
}

base::Result<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2) return base::fail("\"body_hex\" must have an even number of digits");
  std::string out;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return base::fail("\"body_hex\" holds a character that is no hexadecimal digit");
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

base::Result<HeaderList> headers_of(const Json& obj) {
  HeaderList out;
  const Json* h = base::find_member(obj, "headers");
  if (!h) return out;
  if (!h->is_array()) return base::fail("\"headers\" must be an array of [name, value] pairs");
  for (const auto& pair : *h) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      return base::fail("\"headers\" must be an array of [name, value] pairs");
    out.push_back(capture_shape::header_to_text(pair[0].get<std::string>(), pair[1].get<std::string>()));
  }
  return out;
}

base::Result<Body> body_of(const Json& obj) {
  Body b;
  auto text = optional_string(obj, "body");
  if (!text) return std::unexpected(text.error());
  b.bytes = *text;
  if (const std::string* hex = base::find_string(obj, "body_hex")) {
    auto bytes = from_hex(*hex);
    if (!bytes) return std::unexpected(bytes.error());
    b.bytes = *bytes;
  }
  auto compress = optional_string(obj, "compress");
  if (!compress) return std::unexpected(compress.error());
  if (*compress == "gzip") {
    auto packed = codec::gzip(b.bytes);
    if (!packed) return std::unexpected(packed.error());
    b.bytes = *packed;
  } else if (!compress->empty()) {
    return base::fail("\"compress\" must be \"gzip\"");
  }
  if (const Json* t = base::find_member(obj, "truncated")) {
    if (!t->is_boolean()) return base::fail("\"truncated\" must be true or false");
    b.truncated = t->get<bool>();
  }
  return b;
}

base::Result<capture_shape::ExchangeShape> exchange_of(const Json& e) {
  if (!e.is_object()) return base::fail("an exchange must be an object");
  auto method = optional_string(e, "method", "GET");
  auto target = optional_string(e, "target", "/");
  auto headers = headers_of(e);
  auto body = body_of(e);
  if (!method) return std::unexpected(method.error());
  if (!target) return std::unexpected(target.error());
  if (!headers) return std::unexpected(headers.error());
  if (!body) return std::unexpected(body.error());
  auto shape = capture_shape::exchange_entry(*method, *target, *headers, body->bytes, body->truncated);
  const Json* r = base::find_member(e, "response");
  if (!r || r->is_null()) return shape;
  if (!r->is_object()) return base::fail("\"response\" must be an object");
  const Json* status = base::find_member(*r, "status");
  if (!status || !status->is_number_unsigned() || status->get<std::uint64_t>() > 65535)
    return base::fail("\"status\" must be a number from 0 to 65535");
  auto rh = headers_of(*r);
  auto rb = body_of(*r);
  if (!rh) return std::unexpected(rh.error());
  if (!rb) return std::unexpected(rb.error());
  return capture_shape::response_entry(std::move(shape), static_cast<std::uint16_t>(status->get<std::uint64_t>()), *rh,
                                       rb->bytes, rb->truncated);
}

base::Result<capture_shape::ConnectionShape> connection_of(const Json& c) {
  if (!c.is_object()) return base::fail("a connection must be an object");
  capture_shape::ConnectionShape out;
  auto target = optional_string(c, "target");
  if (!target) return std::unexpected(target.error());
  out.target = *target;
  if (const Json* alpn = base::find_member(c, "client_alpn")) {
    if (!alpn->is_array()) return base::fail("\"client_alpn\" must be an array of strings");
    for (const auto& a : *alpn) {
      if (!a.is_string()) return base::fail("\"client_alpn\" must be an array of strings");
      out.client_alpn.push_back(a.get<std::string>());
    }
  }
  auto selected = nullable_string(c, "client_selected_alpn");
  auto upstream = nullable_string(c, "upstream_alpn");
  auto outcome = optional_string(c, "outcome", "accepted");
  if (!selected) return std::unexpected(selected.error());
  if (!upstream) return std::unexpected(upstream.error());
  if (!outcome) return std::unexpected(outcome.error());
  out.client_selected_alpn = *selected;
  out.upstream_alpn = *upstream;
  const auto o = capture_shape::outcome_from_name(*outcome);
  if (!o) return base::fail("unknown outcome \"" + *outcome + "\"");
  out.outcome = *o;
  if (const Json* ex = base::find_member(c, "exchanges")) {
    if (!ex->is_array()) return base::fail("\"exchanges\" must be an array");
    for (const auto& e : *ex) {
      auto shape = exchange_of(e);
      if (!shape) return std::unexpected(shape.error());
      out.exchanges.push_back(std::move(*shape));
    }
  }
  return out;
}

}  // namespace

base::Result<capture_shape::CaptureShape> read_fixture(std::string_view text) {
  auto doc = base::parse_strict(text);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return base::fail("the fixture must be a JSON object");
  capture_shape::CaptureShape shape;
  auto system = optional_string(*doc, "system", capture_shape::system_words());
  auto date = optional_string(*doc, "date");
  auto version = nullable_string(*doc, "agent_version");
  if (!system) return std::unexpected(system.error());
  if (!date) return std::unexpected(date.error());
  if (!version) return std::unexpected(version.error());
  shape.system = *system;
  shape.date = *date;
  shape.agent_version = *version;
  if (const Json* cs = base::find_member(*doc, "connections")) {
    if (!cs->is_array()) return base::fail("\"connections\" must be an array");
    for (const auto& c : *cs) {
      auto conn = connection_of(c);
      if (!conn) return std::unexpected(conn.error());
      shape.connections.push_back(std::move(*conn));
    }
  }
  return shape;
}

}  // namespace capture_probe
