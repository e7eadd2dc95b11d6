#include "cli/capture_shape/protobuf.h"

#include <string>

#include "base/utf8.h"

namespace capture_shape {

FieldSummary::FieldSummary() = default;
FieldSummary::FieldSummary(FieldSummary&&) noexcept = default;
FieldSummary& FieldSummary::operator=(FieldSummary&&) noexcept = default;
FieldSummary::~FieldSummary() = default;

namespace {

// Reads a varint at `pos`: at most 10 bytes, the 10th 0 or 1 (so the value fits 64 bits).
std::optional<std::uint64_t> read_varint(std::string_view b, std::size_t& pos) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < 10; ++i) {
    if (pos >= b.size()) return std::nullopt;
    const auto byte = static_cast<unsigned char>(b[pos++]);
    if (i == 9 && byte > 1) return std::nullopt;
    v |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) return v;
  }
  return std::nullopt;
}

std::uint64_t digits_of(std::uint64_t v) {
  std::uint64_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// Text: valid UTF-8 without control characters (below 32 or 127 to 159) other than tab,
// line feed and carriage return.
bool reads_as_text(std::string_view b) {
  if (!base::utf8::valid(b)) return false;
  std::size_t pos = 0;
  while (pos < b.size()) {
    const char32_t cp = base::utf8::decode(b, pos);
    if ((cp < 32 && cp != '\t' && cp != '\n' && cp != '\r') || (cp >= 127 && cp <= 159)) return false;
  }
  return true;
}

// One field's tag, wire type and payload bounds; the walk shared by the parser and the
// structure check at the depth limit.
struct Field {
  std::uint64_t number = 0;
  unsigned wire = 0;
  std::uint64_t varint = 0;      // wire type 0
  std::string_view payload;      // wire type 2
};

// Reads the next field at `pos`; none on any breach of the wire format.
std::optional<Field> next_field(std::string_view b, std::size_t& pos) {
  const auto tag = read_varint(b, pos);
  if (!tag || *tag < kTagMin || *tag > kTagMax) return std::nullopt;
  Field f;
  f.number = *tag >> 3;
  f.wire = static_cast<unsigned>(*tag & 7);
  switch (f.wire) {
    case 0: {
      const auto v = read_varint(b, pos);
      if (!v) return std::nullopt;
      f.varint = *v;
      return f;
    }
    case 1:
    case 5: {
      const std::size_t n = f.wire == 1 ? 8 : 4;
      if (b.size() - pos < n) return std::nullopt;
      pos += n;
      return f;
    }
    case 2: {
      const auto len = read_varint(b, pos);
      if (!len || *len > b.size() - pos) return std::nullopt;
      f.payload = b.substr(pos, static_cast<std::size_t>(*len));
      pos += static_cast<std::size_t>(*len);
      return f;
    }
    default: return std::nullopt;  // groups (3, 4) and undefined wire types
  }
}

bool structure_holds(std::string_view b) {
  std::size_t pos = 0;
  while (pos < b.size())
    if (!next_field(b, pos)) return false;
  return true;
}

}  // namespace

std::optional<MessageSummary> parse_protobuf(std::string_view bytes, std::size_t depth) {
  MessageSummary summary;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const auto f = next_field(bytes, pos);
    if (!f) return std::nullopt;
    FieldSummary& fs = summary.fields[f->number];
    switch (f->wire) {
      case 0: {
        fs.varint_seen = true;
        ++fs.varint_count;
        if (f->varint > kSmallVarintMax) {
          ++fs.large_count;
          fs.large_digits_max = std::max(fs.large_digits_max, digits_of(f->varint));
        } else if (depth == 1) {
          widen(fs.value_range, Range{f->varint, f->varint});
        } else {
          const auto d = digits_of(f->varint);
          widen(fs.digit_range, Range{d, d});
        }
        break;
      }
      case 1: ++fs.fixed64_count; break;
      case 5: ++fs.fixed32_count; break;
      case 2: {
        fs.len_seen = true;
        ++fs.len_count;
        const std::uint64_t n = f->payload.size();
        widen(fs.length_range, Range{n, n});
        if (f->payload.empty()) {
          fs.empty = true;
        } else if (reads_as_text(f->payload)) {
          fs.text = true;
        } else if (depth < kMessageDepth) {
          if (auto inner = parse_protobuf(f->payload, depth + 1)) {
            fs.message = true;
            if (!fs.nested) fs.nested = std::make_unique<MessageSummary>();
            merge_message_summary(*fs.nested, std::move(*inner));
          } else {
            fs.bytes = true;
          }
        } else if (structure_holds(f->payload)) {
          fs.message = true;
          if (!fs.nested) fs.nested = std::make_unique<MessageSummary>();
          fs.nested->depth_cut = true;
        } else {
          fs.bytes = true;
        }
        break;
      }
      default: return std::nullopt;
    }
  }
  return summary;
}

void merge_message_summary(MessageSummary& target, MessageSummary&& summary) {
  target.depth_cut |= summary.depth_cut;
  for (auto& [number, from] : summary.fields) {
    FieldSummary& to = target.fields[number];
    to.varint_seen |= from.varint_seen;
    to.varint_count += from.varint_count;
    widen(to.value_range, from.value_range);
    widen(to.digit_range, from.digit_range);
    to.large_count += from.large_count;
    to.large_digits_max = std::max(to.large_digits_max, from.large_digits_max);
    to.fixed32_count += from.fixed32_count;
    to.fixed64_count += from.fixed64_count;
    to.len_seen |= from.len_seen;
    to.len_count += from.len_count;
    widen(to.length_range, from.length_range);
    to.empty |= from.empty;
    to.text |= from.text;
    to.message |= from.message;
    to.bytes |= from.bytes;
    if (from.nested) {
      if (to.nested) merge_message_summary(*to.nested, std::move(*from.nested));
      else to.nested = std::move(from.nested);
    }
  }
}

base::Json protobuf_summary(const FieldSummary& f) {
  base::Json out = base::Json::object();
  if (f.fixed32_count) out["fixed32"] = {{"count", f.fixed32_count}};
  if (f.fixed64_count) out["fixed64"] = {{"count", f.fixed64_count}};
  if (f.len_seen) {
    base::Json len = {{"count", f.len_count}};
    if (f.length_range) length_keys(len, *f.length_range);
    base::Json as = base::Json::array();
    if (f.bytes) as.push_back("bytes");
    if (f.empty) as.push_back("empty");
    if (f.message) as.push_back("message");
    if (f.text) as.push_back("text");
    len["as"] = std::move(as);
    if (f.nested) len["message"] = message_value(*f.nested);
    out["len"] = std::move(len);
  }
  if (f.varint_seen) {
    base::Json v = {{"count", f.varint_count}};
    if (f.value_range) {
      if (f.value_range->min == f.value_range->max) {
        v["value"] = f.value_range->min;
      } else {
        v["value_min"] = f.value_range->min;
        v["value_max"] = f.value_range->max;
      }
    }
    if (f.digit_range) {
      v["digits_min"] = f.digit_range->min;
      v["digits_max"] = f.digit_range->max;
    }
    if (f.large_count) {
      v["large"] = f.large_count;
      v["large_digits_max"] = f.large_digits_max;
    }
    out["varint"] = std::move(v);
  }
  return out;
}

base::Json message_value(const MessageSummary& summary) {
  if (summary.depth_cut) return base::Json{{"depth_cut", true}};
  base::Json fields = base::Json::object();
  std::size_t listed = 0;
  for (const auto& [number, f] : summary.fields) {
    if (listed == kFieldsListed) break;
    fields[std::to_string(number)] = protobuf_summary(f);
    ++listed;
  }
  base::Json out = {{"fields", std::move(fields)}};
  if (summary.fields.size() > kFieldsListed)
    out["omitted_fields"] = static_cast<std::uint64_t>(summary.fields.size() - kFieldsListed);
  return out;
}

std::expected<base::Json, Unreadable> protobuf_body(std::string_view bytes, std::string_view coding) {
  auto decoded = decode_body(coding, bytes);
  if (!decoded) return std::unexpected(decoded.error());
  auto summary = parse_protobuf(decoded->bytes(), 1);
  if (!summary) return std::unexpected(Unreadable::not_protobuf);
  return message_value(*summary);
}

std::pair<base::Json, std::uint64_t> frames_shape(std::string_view bytes, bool protobuf_carrying,
                                                  std::optional<std::string_view> message_encoding) {
  std::uint64_t count = 0, unreadable = 0;
  base::Json sizes = base::Json::array();
  base::Json messages = base::Json::array();
  const std::optional<std::string> coding =
      message_encoding ? std::optional<std::string>(coding_name(*message_encoding)) : std::nullopt;
  std::size_t pos = 0;
  while (bytes.size() - pos >= 5) {
    const auto flag = static_cast<unsigned char>(bytes[pos]);
    std::uint64_t len = 0;
    for (std::size_t i = 1; i <= 4; ++i) len = len << 8 | static_cast<unsigned char>(bytes[pos + i]);
    if (len > bytes.size() - pos - 5) break;  // the frame is incomplete
    const std::string_view payload = bytes.substr(pos + 5, static_cast<std::size_t>(len));
    pos += 5 + static_cast<std::size_t>(len);
    ++count;
    if (sizes.size() == kFramesDescribed) continue;
    sizes.push_back(len);
    if (!protobuf_carrying) continue;
    base::Json frame = base::Json::object();
    if (flag & 1) frame["compressed"] = true;
    std::expected<base::Json, Unreadable> read = std::unexpected(Unreadable::encoding);
    if (flag & 0x82) {
      read = std::unexpected(Unreadable::end_of_stream);
    } else if (flag > 3) {
      read = std::unexpected(Unreadable::not_protobuf);
    } else if (flag & 1) {
      if (coding && (*coding == "br" || *coding == "gzip" || *coding == "x-gzip" || *coding == "deflate"))
        read = protobuf_body(payload, *coding);
    } else {
      read = protobuf_body(payload, "identity");
    }
    if (read) {
      frame["message"] = std::move(*read);
    } else {
      frame["unreadable"] = std::string(unreadable_name(read.error()));
      if (read.error() != Unreadable::end_of_stream) ++unreadable;
    }
    messages.push_back(std::move(frame));
  }
  base::Json out = {{"count", count}, {"sizes", std::move(sizes)}};
  if (count > kFramesDescribed) out["sizes_omitted"] = count - kFramesDescribed;
  if (pos < bytes.size()) out["trailing_bytes"] = static_cast<std::uint64_t>(bytes.size() - pos);
  if (protobuf_carrying) {
    if (coding) out["message_encoding"] = *coding;
    if (count > messages.size()) out["messages_omitted"] = count - messages.size();
    out["messages"] = std::move(messages);
    out["unreadable"] = unreadable;
  }
  return {std::move(out), count};
}

}  // namespace capture_shape
