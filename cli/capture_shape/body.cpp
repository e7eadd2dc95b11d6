#include "cli/capture_shape/body.h"

#include <unordered_map>

#include "cli/capture_shape/protobuf.h"
#include "cli/capture_shape/schema_word.h"
#include "core/response_meter/json_from_bytes.h"

namespace capture_shape {
namespace {

std::optional<std::string_view> first_content_type(const HeaderList& headers) { return find_header(headers, "content-type"); }

bool is_framed(std::string_view m) {
  return m == "application/grpc" || m.starts_with("application/grpc+") || m.starts_with("application/grpc-web") ||
         m.starts_with("application/connect+");
}

bool is_protobuf_carrying(std::string_view m) {
  return m == "application/grpc" || m == "application/grpc+proto" || m == "application/grpc-web" ||
         m == "application/grpc-web+proto" || m == "application/connect+proto";
}

bool is_protobuf_type(std::string_view m) {
  return m == "application/x-protobuf" || m == "application/protobuf" || m == "application/proto";
}

bool is_json_type(std::string_view m) { return m == "application/json" || (m.size() >= 5 && m.ends_with("+json")); }

void add_form(SseEvents& out, std::unordered_map<std::string, std::size_t>& by_text, const base::Json& value) {
  JsonNode node = summarize_json(value, false, 0);
  std::string text = json_form_text(node);
  if (auto it = by_text.find(text); it != by_text.end()) {
    EventForm& form = out.forms[it->second];
    merge_json_node(form.node, std::move(node));
    ++form.count;
    return;
  }
  if (out.forms.size() == kEventForms) {
    ++out.forms_omitted;
    return;
  }
  by_text.emplace(text, out.forms.size());
  out.forms.push_back(EventForm{std::move(node), std::move(text), 1});
}

}  // namespace

std::string media_type_of(std::string_view value) {
  const std::size_t semi = value.find(';');
  const std::string m = ascii_lower(trim_white(value.substr(0, semi)));
  const std::size_t slash = m.find('/');
  if (slash == std::string::npos) return "other";
  const std::string_view type = std::string_view(m).substr(0, slash);
  const std::string_view subtype = std::string_view(m).substr(slash + 1);
  if (is_schema_word(type, kMediaTypeSeparators) && is_schema_word(subtype, kMediaTypeSeparators)) return m;
  return "other";
}

std::optional<std::string_view> message_encoding_header(std::string_view m) {
  if (m.starts_with("application/connect+")) return "connect-content-encoding";
  if (m == "application/grpc" || m.starts_with("application/grpc+") || m.starts_with("application/grpc-web"))
    return "grpc-encoding";
  return std::nullopt;
}

void body_header_keys(base::Json& head, const HeaderList& headers) {
  if (const auto ct = first_content_type(headers)) head["content_type"] = media_type_of(*ct);
  if (const auto ce = find_header(headers, "content-encoding")) head["content_encoding"] = coding_name(*ce);
}

base::Json describe_body(const HeaderList& headers, std::string_view bytes, bool truncated) {
  const auto content_type = first_content_type(headers);
  std::optional<std::string_view> message_encoding;
  if (content_type) {
    if (const auto name = message_encoding_header(media_type_of(*content_type)))
      message_encoding = find_header(headers, *name);
  }
  return body_shape(content_type, find_header(headers, "content-encoding"), message_encoding, bytes, truncated);
}

base::Json body_shape(std::optional<std::string_view> content_type, std::optional<std::string_view> content_encoding,
                      std::optional<std::string_view> message_encoding, std::string_view bytes, bool truncated) {
  base::Json record = base::Json::object();
  const std::optional<std::string> media = content_type ? std::optional(media_type_of(*content_type)) : std::nullopt;
  record["media_type"] = media ? base::Json(*media) : base::Json(nullptr);
  record["size_bytes"] = static_cast<std::uint64_t>(bytes.size());
  if (truncated || bytes.size() > kBodyLimit) {
    record["truncated"] = true;
    if (media && is_protobuf_type(*media) && bytes.size() > kBodyLimit) record["unreadable"] = "too_large";
    return record;
  }
  if (!media) return record;
  const std::string coding = content_encoding ? coding_name(*content_encoding) : std::string("identity");
  if (is_framed(*media)) {
    if (coding != "identity") return record;
    auto [frames, count] = frames_shape(bytes, is_protobuf_carrying(*media), message_encoding);
    if (count > 0) {
      record["format"] = "frames";
      record["frames"] = std::move(frames);
    }
    return record;
  }
  if (is_protobuf_type(*media)) {
    auto message = protobuf_body(bytes, coding);
    if (message) {
      record["format"] = "protobuf";
      record["message"] = std::move(*message);
    } else {
      record["unreadable"] = std::string(unreadable_name(message.error()));
    }
    return record;
  }
  if (is_json_type(*media)) {
    const auto decoded = decode_body(coding, bytes);
    if (!decoded) return record;
    // A body that is not exactly one JSON value (a duplicate key, a byte order mark, a
    // second value) gets no partial shape.
    const auto value = response_meter::json_from_bytes(decoded->bytes());
    if (!value) return record;
    record["format"] = "json";
    record["shape"] = json_shape(summarize_json(*value, false, 0));
    return record;
  }
  if (*media == "text/event-stream") {
    const auto decoded = decode_body(coding, bytes);
    if (!decoded) return record;
    const SseEvents ev = sse_events(decoded->bytes());
    base::Json events = base::Json::array();
    for (const auto& form : ev.forms) events.push_back({{"count", form.count}, {"shape", json_shape(form.node)}});
    record["format"] = "sse";
    record["events"] = std::move(events);
    if (ev.forms_omitted > 0) record["forms_omitted"] = ev.forms_omitted;
    if (ev.non_json_events > 0) record["non_json_events"] = ev.non_json_events;
  }
  return record;
}

SseEvents sse_events(std::string_view bytes) {
  SseEvents out;
  std::unordered_map<std::string, std::size_t> by_text;
  std::vector<std::string_view> data;
  auto end_event = [&] {
    if (data.empty()) return;
    std::string joined;
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (i) joined += '\n';
      joined += data[i];
    }
    if (auto value = response_meter::json_from_bytes(joined)) {
      add_form(out, by_text, *value);
    } else if (data.size() == 1) {
      ++out.non_json_events;
    } else {
      for (auto d : data) {
        if (auto one = response_meter::json_from_bytes(d)) add_form(out, by_text, *one);
        else ++out.non_json_events;
      }
    }
    data.clear();
  };
  std::size_t pos = 0;
  for (;;) {
    const std::size_t lf = bytes.find('\n', pos);
    std::string_view line = bytes.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) {
      end_event();
    } else if (line.size() >= 5 && line.starts_with("data:")) {
      std::string_view value = line.substr(5);
      if (value.starts_with(' ')) value.remove_prefix(1);
      data.push_back(value);
    }
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  end_event();
  return out;
}

}  // namespace capture_shape
