#include "base/json.h"

#include <algorithm>
#include <vector>

#include "base/utf8.h"

namespace base {
namespace {

// Builds the DOM while refusing duplicate keys and excessive nesting.
class StrictSax {
 public:
  explicit StrictSax(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return fail_with("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    Json& obj = *stack_.back();
    if (obj.contains(k)) return fail_with("duplicate member name \"" + k + "\"");
    pending_key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) {
      std::string what = ex.what();
      // nlohmann's text reads "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
      auto colon = what.find("parse error");
      std::string detail = colon == std::string::npos ? std::string() : what.substr(colon);
      // The parser quotes what it last read ("; last read: '...'"): that may be a secret
      // of the document, so it never reaches an error text.
      if (auto tail = detail.find("; last read"); tail != std::string::npos) detail.resize(tail);
      error_ = "invalid JSON at byte " + std::to_string(position) + (detail.empty() ? std::string() : ": " + detail);
    }
    return false;
  }

  Json take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  bool fail_with(std::string msg) {
    if (error_.empty()) error_ = std::move(msg);
    return false;
  }

  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_object()) {
      auto [it, inserted] = top.get_ref<Json::object_t&>().emplace(std::move(pending_key_), std::move(v));
      (void)inserted;
      return &it->second;
    }
    auto& arr = top.get_ref<Json::array_t&>();
    arr.push_back(std::move(v));
    return &arr.back();
  }

  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }

  bool open(Json&& container) {
    if (stack_.size() + 1 > max_depth_)
      return fail_with("JSON nesting deeper than " + std::to_string(max_depth_) + " levels");
    stack_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  std::size_t max_depth_;
  Json root_;
  std::vector<Json*> stack_;
  std::string pending_key_;
  std::string error_;
};

bool numbers_equal(const Json& a, const Json& b) {
  const bool af = a.is_number_float(), bf = b.is_number_float();
  if (af != bf) return false;
  if (af) return a.get<double>() == b.get<double>();
  const bool au = a.is_number_unsigned(), bu = b.is_number_unsigned();
  if (au == bu) return au ? a.get<std::uint64_t>() == b.get<std::uint64_t>() : a.get<std::int64_t>() == b.get<std::int64_t>();
  // One signed, one unsigned.
  const Json& s = au ? b : a;
  const Json& u = au ? a : b;
  const auto sv = s.get<std::int64_t>();
  return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
}

// The value of the four hexadecimal digits at text[pos], when there are four.
std::optional<unsigned> hex4(std::string_view text, std::size_t pos) {
  if (pos + 4 > text.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = pos; i < pos + 4; ++i) {
    const char c = text[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    v = v << 4 | d;
  }
  return v;
}

bool is_high_surrogate(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

Result<Json> parse_once(std::string_view text, std::size_t max_depth) {
  // The parser ends its input at a NUL byte (for C strings), so "{} <NUL> x" would read as
  // {}. A NUL byte is never part of a JSON text.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
    return fail("invalid JSON at byte " + std::to_string(nul) + ": a NUL byte");
  StrictSax sax(max_depth);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception& ex) {
    return fail(std::string("invalid JSON: ") + ex.what());
  }
  if (!ok) return fail(sax.error().empty() ? "invalid JSON" : sax.error());
  return sax.take();
}

}  // namespace

Result<Json> parse_strict(std::string_view text, std::size_t max_depth, InvalidText invalid_text) {
  auto parsed = parse_once(text, max_depth);
  // Well-formed text, the common case, is read once; only a refused text is looked at
  // again for something to replace.
  if (parsed || invalid_text == InvalidText::refuse) return parsed;
  const auto replaced = replace_invalid_text(text);
  if (!replaced) return parsed;
  return parse_once(*replaced, max_depth);
}

std::optional<std::string> replace_invalid_text(std::string_view text) {
  // Every backslash is taken as the start of an escape, as a string's reader takes it:
  // outside a string a backslash is an error anyway, and no replacement below changes
  // that. The text is walked in runs up to the next backslash; a backslash is ASCII and
  // so never inside a maximal ill-formed subpart, which makes the runs' replacements
  // those of the whole text.
  std::string out;
  out.reserve(text.size() + 16);
  bool replaced = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t slash = std::min(text.find('\\', pos), text.size());
    const std::string_view run = text.substr(pos, slash - pos);
    if (utf8::valid(run)) {
      out.append(run);
    } else {
      out += utf8::lossy(run);
      replaced = true;
    }
    pos = slash;
    if (pos == text.size()) break;
    // An escape at text[pos].
    if (pos + 1 == text.size()) {
      out += '\\';
      break;
    }
    const char kind = text[pos + 1];
    if (kind != 'u') {
      // A two-byte escape (or a broken one, which the reader refuses). A byte that is not
      // ASCII after the backslash belongs to the next run.
      const std::size_t n = static_cast<unsigned char>(kind) < 0x80 ? 2 : 1;
      out.append(text.substr(pos, n));
      pos += n;
      continue;
    }
    const auto unit = hex4(text, pos + 2);
    if (!unit) {
      out.append(text.substr(pos, 2));
      pos += 2;
      continue;
    }
    if (is_high_surrogate(*unit) && pos + 12 <= text.size() && text[pos + 6] == '\\' && text[pos + 7] == 'u') {
      if (const auto low = hex4(text, pos + 8); low && is_low_surrogate(*low)) {
        out.append(text.substr(pos, 12));  // a pair: one character
        pos += 12;
        continue;
      }
    }
    if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
      out += "\\ufffd";
      replaced = true;
    } else {
      out.append(text.substr(pos, 6));
    }
    pos += 6;
  }
  if (!replaced) return std::nullopt;
  return out;
}

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

bool json_equal(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) return numbers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::object: {
      const auto& ao = a.get_ref<const Json::object_t&>();
      const auto& bo = b.get_ref<const Json::object_t&>();
      if (ao.size() != bo.size()) return false;
      for (auto ai = ao.begin(), bi = bo.begin(); ai != ao.end(); ++ai, ++bi) {
        if (ai->first != bi->first || !json_equal(ai->second, bi->second)) return false;
      }
      return true;
    }
    case Json::value_t::array: {
      const auto& aa = a.get_ref<const Json::array_t&>();
      const auto& ba = b.get_ref<const Json::array_t&>();
      if (aa.size() != ba.size()) return false;
      for (std::size_t i = 0; i < aa.size(); ++i)
        if (!json_equal(aa[i], ba[i])) return false;
      return true;
    }
    default:
      return a == b;
  }
}

const Json* find_member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto& o = obj.get_ref<const Json::object_t&>();
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

const std::string* find_string(const Json& obj, std::string_view key) {
  const Json* v = find_member(obj, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

}  // namespace base
