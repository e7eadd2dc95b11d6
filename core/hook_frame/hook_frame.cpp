#include "core/hook_frame/hook_frame.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/utf8.h"

namespace hook_wire {
namespace {

template <class Int>
void append_int(std::string& out, Int v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_escaped_valid(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t run = 0;  // start of the pending unescaped run
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const char* esc = nullptr;
    switch (c) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case '\b': esc = "\\b"; break;
      case '\t': esc = "\\t"; break;
      case '\n': esc = "\\n"; break;
      case '\f': esc = "\\f"; break;
      case '\r': esc = "\\r"; break;
      default:
        if (c >= 0x20) continue;
    }
    out.append(s.substr(run, i - run));
    if (esc) {
      out += esc;
    } else {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
    run = i + 1;
  }
  out.append(s.substr(run));
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  if (base::utf8::valid(text)) {
    append_escaped_valid(out, text);
  } else {
    append_escaped_valid(out, base::utf8::lossy(text));
  }
  out += '"';
}

void append_float(std::string& out, double value) {
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // The scientific form gives the shortest round-trip digits and their exponent.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  int exponent = 0;
  {
    std::string_view e = sci.substr(e_pos + 1);
    if (!e.empty() && e.front() == '+') e.remove_prefix(1);
    std::from_chars(e.data(), e.data() + e.size(), exponent);
  }
  if (negative) out += '-';
  const double magnitude = std::fabs(value);
  const auto n = static_cast<int>(digits.size());
  if (magnitude >= 1e-5 && magnitude < 1e16) {
    const int point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (point >= n) {
      out += digits;
      out.append(static_cast<std::size_t>(point - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(point));
      out += '.';
      out.append(digits, static_cast<std::size_t>(point));
    }
    return;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  append_int(out, exponent);
}

void append_json(std::string& out, const base::Json& value) {
  using T = base::Json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded:
    case T::binary:
      out += "null";
      return;
    case T::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case T::number_integer:
      append_int(out, value.get<std::int64_t>());
      return;
    case T::number_unsigned:
      append_int(out, value.get<std::uint64_t>());
      return;
    case T::number_float: {
      const double d = value.get<double>();
      if (std::isfinite(d)) {
        append_float(out, d);
      } else {
        out += "null";
      }
      return;
    }
    case T::string:
      append_json_string(out, value.get_ref<const std::string&>());
      return;
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value.get_ref<const base::Json::array_t&>()) {
        if (!first) out += ',';
        first = false;
        append_json(out, item);
      }
      out += ']';
      return;
    }
    case T::object: {
      // The object keeps its members in byte order of their keys.
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.get_ref<const base::Json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, key);
        out += ':';
        append_json(out, item);
      }
      out += '}';
      return;
    }
  }
}

std::optional<std::string> build_frame(std::string_view runtime, std::int64_t at_ms,
                                       const base::Json& record, std::optional<double> hook_ms) {
  std::string out;
  out.reserve(128);
  out += "{\"at_ms\":";
  append_int(out, at_ms);
  if (hook_ms && std::isfinite(*hook_ms)) {
    out += ",\"hook_ms\":";
    append_float(out, *hook_ms);
  }
  out += ",\"record\":";
  append_json(out, record);
  out += ",\"runtime\":";
  append_json_string(out, runtime);
  out += ",\"v\":1}";
  if (out.size() >= kMaxFrameLine) return std::nullopt;
  out += '\n';
  return out;
}

}  // namespace hook_wire
