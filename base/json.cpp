#include "base/json.h"

#include <vector>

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

}  // namespace

Result<Json> parse_strict(std::string_view text, std::size_t max_depth) {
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
