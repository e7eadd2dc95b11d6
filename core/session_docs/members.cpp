#include "core/session_docs/members.h"

#include <limits>
#include <utility>

namespace session_docs {
namespace {

// Reads one top-level object into its members; nested values become JSON trees.
class MemberSax {
 public:
  explicit MemberSax(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return put(base::Json(nullptr)); }
  bool boolean(bool v) { return put(base::Json(v)); }
  bool number_integer(base::Json::number_integer_t v) { return put(base::Json(v)); }
  bool number_unsigned(base::Json::number_unsigned_t v) { return put(base::Json(v)); }
  bool number_float(base::Json::number_float_t v, const std::string&) { return put(base::Json(v)); }
  bool string(std::string& v) { return put(base::Json(std::move(v))); }
  bool binary(base::Json::binary_t&) { return fail_with("binary values are not JSON"); }

  bool start_object(std::size_t) {
    if (!started_) {
      started_ = true;
      return true;
    }
    return open(base::Json::object());
  }
  bool start_array(std::size_t) {
    if (!started_) return fail_with("the document is not a JSON object");
    return open(base::Json::array());
  }
  bool end_object() {
    if (stack_.empty()) {
      closed_ = true;
      return true;
    }
    stack_.pop_back();
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }

  bool key(std::string& k) {
    if (stack_.empty()) {
      members_.push_back(Member{std::move(k), base::Json()});
    } else {
      pending_key_ = std::move(k);
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) {
      // The library's text ends with the input last read ("; last read: '...'"), which may
      // be part of a token: it is cut off so that no error text carries a secret.
      std::string what = ex.what();
      if (auto tail = what.find("; last read"); tail != std::string::npos) what.resize(tail);
      auto at = what.find("parse error");
      error_ = "invalid JSON at byte " + std::to_string(position) +
               (at == std::string::npos ? std::string() : ": " + what.substr(at));
    }
    return false;
  }

  std::vector<Member> take() { return std::move(members_); }
  const std::string& error() const { return error_; }
  bool closed() const { return closed_; }

 private:
  bool fail_with(std::string msg) {
    if (error_.empty()) error_ = std::move(msg);
    return false;
  }

  // Where the next value goes: the value of the last top-level member, the next element
  // of the innermost array, or the pending key of the innermost object (last one wins).
  base::Json* place(base::Json&& v) {
    if (stack_.empty()) {
      members_.back().value = std::move(v);
      return &members_.back().value;
    }
    base::Json& top = *stack_.back();
    if (top.is_object()) {
      auto& obj = top.get_ref<base::Json::object_t&>();
      auto [it, inserted] = obj.insert_or_assign(std::move(pending_key_), std::move(v));
      (void)inserted;
      return &it->second;
    }
    auto& arr = top.get_ref<base::Json::array_t&>();
    arr.push_back(std::move(v));
    return &arr.back();
  }

  bool put(base::Json&& v) {
    if (!started_) return fail_with("the document is not a JSON object");
    place(std::move(v));
    return true;
  }

  bool open(base::Json&& container) {
    // The top-level object is level 1.
    if (stack_.size() + 2 > max_depth_)
      return fail_with("JSON nesting deeper than " + std::to_string(max_depth_) + " levels");
    stack_.push_back(place(std::move(container)));
    return true;
  }

  std::size_t max_depth_;
  bool started_ = false;
  bool closed_ = false;
  std::vector<Member> members_;
  std::vector<base::Json*> stack_;
  std::string pending_key_;
  std::string error_;
};

}  // namespace

base::Result<std::vector<Member>> read_object_members(std::string_view text, std::size_t max_depth) {
  MemberSax sax(max_depth);
  bool ok = false;
  try {
    ok = base::Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception& ex) {
    return base::fail(std::string("invalid JSON: ") + ex.what());
  }
  if (!ok) return base::fail(sax.error().empty() ? "invalid JSON" : sax.error());
  if (!sax.closed()) return base::fail("the document is not a JSON object");
  return sax.take();
}

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }
std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string invalid_type(std::string_view key, std::string_view expected) {
  return "invalid type for field `" + std::string(key) + "`: expected " + std::string(expected);
}

base::Result<std::string> text_field(const Member& m) {
  if (!m.value.is_string()) return base::fail(invalid_type(m.key, "a string"));
  return m.value.get<std::string>();
}

base::Result<std::optional<std::string>> optional_text_field(const Member& m) {
  if (m.value.is_null()) return std::optional<std::string>();
  if (!m.value.is_string()) return base::fail(invalid_type(m.key, "a string or null"));
  return std::optional<std::string>(m.value.get<std::string>());
}

base::Result<std::optional<std::string>> nullable_text_field(const Member& m) { return optional_text_field(m); }

base::Result<std::int64_t> i64_field(const Member& m) {
  const base::Json& v = m.value;
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return base::fail(invalid_type(m.key, "a signed 64-bit integer"));
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return base::fail(invalid_type(m.key, "a signed 64-bit integer"));
}

base::Result<std::uint64_t> u64_field(const Member& m) {
  const base::Json& v = m.value;
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // "-0" is read as the signed integer 0.
  if (v.is_number_integer() && v.get<std::int64_t>() == 0) return std::uint64_t{0};
  return base::fail(invalid_type(m.key, "an unsigned 64-bit integer"));
}

base::Result<bool> bool_field(const Member& m) {
  if (!m.value.is_boolean()) return base::fail(invalid_type(m.key, "a boolean"));
  return m.value.get<bool>();
}

base::Result<std::optional<bool>> optional_bool_field(const Member& m) {
  if (m.value.is_null()) return std::optional<bool>();
  if (!m.value.is_boolean()) return base::fail(invalid_type(m.key, "a boolean or null"));
  return std::optional<bool>(m.value.get<bool>());
}

base::Result<std::optional<std::vector<std::string>>> optional_text_list_field(const Member& m) {
  if (m.value.is_null()) return std::optional<std::vector<std::string>>();
  if (!m.value.is_array()) return base::fail(invalid_type(m.key, "a list of strings or null"));
  std::vector<std::string> out;
  out.reserve(m.value.size());
  for (const base::Json& el : m.value) {
    if (!el.is_string()) return base::fail(invalid_type(m.key, "a list of strings or null"));
    out.push_back(el.get<std::string>());
  }
  return std::optional<std::vector<std::string>>(std::move(out));
}

std::optional<base::Json> optional_json_field(const Member& m) {
  if (m.value.is_null()) return std::nullopt;
  return m.value;
}

base::Status SeenFields::mark(unsigned index, std::string_view key) {
  const std::uint64_t bit = std::uint64_t{1} << index;
  if (bits_ & bit) return base::fail(duplicate_field(key));
  bits_ |= bit;
  return {};
}

}  // namespace session_docs
