#include "cli/adapter_contract/contract_reader.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>
#include <utility>

#include <nlohmann/json.hpp>

namespace adapter_contract {
namespace {

using Json = nlohmann::json;

// An iterator over the text that tells how far the parser has read, so that an error
// found by the handler can name the line and column where the reader stood.
class TrackingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* p, const char** read_up_to) : p_(p), read_up_to_(read_up_to) {}

  reference operator*() const { return *p_; }
  TrackingIterator& operator++() {
    ++p_;
    if (read_up_to_ != nullptr && p_ > *read_up_to_) *read_up_to_ = p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) { return a.p_ == b.p_; }

 private:
  const char* p_ = nullptr;
  const char** read_up_to_ = nullptr;
};

enum class Frame : std::uint8_t { contract, adapters, adapter, body, strings };

// Fields of the three records, in the order in which a missing one is reported.
enum class Field : std::uint8_t {
  unknown,
  adapters,
  agent,
  adapterVersion,
  runtime,
  ca_lever,
  interceptHosts,
  bodySchema,
  pathPrefixes,
  responseFormat,
};

constexpr std::string_view field_name(Field f) {
  switch (f) {
    case Field::adapters: return "adapters";
    case Field::agent: return "agent";
    case Field::adapterVersion: return "adapterVersion";
    case Field::runtime: return "runtime";
    case Field::ca_lever: return "ca_lever";
    case Field::interceptHosts: return "interceptHosts";
    case Field::bodySchema: return "bodySchema";
    case Field::pathPrefixes: return "pathPrefixes";
    case Field::responseFormat: return "responseFormat";
    case Field::unknown: break;
  }
  return "";
}

constexpr std::string_view record_name(Frame f) {
  switch (f) {
    case Frame::contract: return "RawContract";
    case Frame::adapter: return "RawAdapter";
    case Frame::body: return "RawBodySchema";
    default: return "";
  }
}

Field field_of(Frame frame, std::string_view key) {
  switch (frame) {
    case Frame::contract:
      if (key == "adapters") return Field::adapters;
      break;
    case Frame::adapter:
      for (Field f : {Field::agent, Field::adapterVersion, Field::runtime, Field::ca_lever, Field::interceptHosts,
                      Field::bodySchema})
        if (key == field_name(f)) return f;
      break;
    case Frame::body:
      if (key == "pathPrefixes") return Field::pathPrefixes;
      if (key == "responseFormat") return Field::responseFormat;
      break;
    default: break;
  }
  return Field::unknown;
}

// The required fields of a record, in the order of its declaration.
std::vector<Field> required_fields(Frame frame) {
  switch (frame) {
    case Frame::contract: return {Field::adapters};
    case Frame::adapter:
      return {Field::agent, Field::adapterVersion, Field::runtime, Field::ca_lever, Field::interceptHosts, Field::bodySchema};
    case Frame::body: return {Field::pathPrefixes};
    default: return {};
  }
}

std::uint32_t bit(Field f) { return 1u << static_cast<unsigned>(f); }

class ContractSax {
 public:
  ContractSax(std::string_view text, const char* const* read_up_to) : text_(text), read_up_to_(read_up_to) {}

  bool null() { return scalar("null", Scalar::null, nullptr); }
  bool boolean(bool) { return scalar("boolean", Scalar::other, nullptr); }
  bool number_integer(Json::number_integer_t) { return scalar("integer", Scalar::other, nullptr); }
  bool number_unsigned(Json::number_unsigned_t) { return scalar("integer", Scalar::other, nullptr); }
  bool number_float(Json::number_float_t, const std::string&) { return scalar("floating point number", Scalar::other, nullptr); }
  bool string(std::string& v) { return scalar("string", Scalar::string, &v); }
  bool binary(Json::binary_t&) { return scalar("binary", Scalar::other, nullptr); }

  bool start_object(std::size_t) { return open(/*object=*/true); }
  bool start_array(std::size_t) { return open(/*object=*/false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    if (skip_depth_ > 0) return true;
    Level& top = stack_.back();
    const Field f = field_of(top.frame, k);
    if (f != Field::unknown) {
      if ((top.seen & bit(f)) != 0)
        return fail("duplicate field `" + k + "` in " + std::string(record_name(top.frame)));
      top.seen |= bit(f);
    }
    pending_ = f;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) {
      std::string what = ex.what();
      // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
      std::string detail = what;
      if (auto p = what.find(": "); p != std::string::npos && what.find("parse error") != std::string::npos)
        detail = what.substr(p + 2);
      if (auto tail = detail.find("; last read"); tail != std::string::npos) detail.resize(tail);
      fail(detail);
    }
    return false;
  }

  RawContract take() { return std::move(contract_); }
  const std::string& error() const { return error_; }

 private:
  enum class Scalar : std::uint8_t { null, string, other };

  struct Level {
    Frame frame;
    std::uint32_t seen = 0;
    std::vector<std::string>* strings = nullptr;  // Frame::strings: where the elements go
    Field list_field = Field::unknown;            // Frame::strings: which list it is
  };

  // What the next value must be, from the innermost container and the pending key.
  enum class Want : std::uint8_t { contract, adapters, adapter, body, string_list, string, string_or_null, element, skip };

  struct Expectation {
    Want want;
    Field field;
    Frame owner;
  };

  Expectation expectation() const {
    if (stack_.empty()) return {Want::contract, Field::unknown, Frame::contract};
    const Level& top = stack_.back();
    switch (top.frame) {
      case Frame::adapters: return {Want::adapter, Field::adapters, Frame::contract};
      case Frame::strings: return {Want::element, top.list_field, Frame::strings};
      default: break;
    }
    switch (pending_) {
      case Field::unknown: return {Want::skip, Field::unknown, top.frame};
      case Field::adapters: return {Want::adapters, pending_, top.frame};
      case Field::bodySchema: return {Want::body, pending_, top.frame};
      case Field::interceptHosts:
      case Field::pathPrefixes: return {Want::string_list, pending_, top.frame};
      case Field::responseFormat: return {Want::string_or_null, pending_, top.frame};
      default: return {Want::string, pending_, top.frame};
    }
  }

  static std::string_view wanted_text(Want w) {
    switch (w) {
      case Want::contract: return "struct RawContract";
      case Want::adapter: return "struct RawAdapter";
      case Want::body: return "struct RawBodySchema";
      case Want::adapters:
      case Want::string_list: return "a sequence";
      case Want::string_or_null: return "a string or null";
      default: return "a string";
    }
  }

  bool type_error(std::string_view found, const Expectation& e) {
    std::string msg = "invalid type: " + std::string(found) + ", expected " + std::string(wanted_text(e.want));
    if (e.want == Want::element) {
      msg += " in the list `" + std::string(field_name(e.field)) + "`";
    } else if (e.want != Want::contract && e.want != Want::adapter) {
      msg += " for `" + std::string(field_name(e.field)) + "` in " + std::string(record_name(e.owner));
    } else if (e.want == Want::adapter) {
      msg += " in the list `adapters`";
    }
    return fail(msg);
  }

  bool scalar(std::string_view found, Scalar kind, std::string* value) {
    if (skip_depth_ > 0) return true;
    const Expectation e = expectation();
    switch (e.want) {
      case Want::skip: return true;
      case Want::string:
        if (kind != Scalar::string) return type_error(found, e);
        *string_slot(e.field) = std::move(*value);
        return true;
      case Want::string_or_null:
        if (kind == Scalar::null) return true;
        if (kind != Scalar::string) return type_error(found, e);
        current_adapter().bodySchema.responseFormat = std::move(*value);
        return true;
      case Want::element:
        if (kind != Scalar::string) return type_error(found, e);
        stack_.back().strings->push_back(std::move(*value));
        return true;
      default: return type_error(found, e);
    }
  }

  bool open(bool object) {
    if (stack_.size() + skip_depth_ + 1 > kMaxContractDepth)
      return fail("recursion limit exceeded (more than " + std::to_string(kMaxContractDepth) + " levels)");
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    const Expectation e = expectation();
    const std::string_view found = object ? "map" : "sequence";
    switch (e.want) {
      case Want::skip: skip_depth_ = 1; return true;
      case Want::contract:
        if (!object) return type_error(found, e);
        stack_.push_back({Frame::contract});
        return true;
      case Want::adapters:
        if (object) return type_error(found, e);
        stack_.push_back({Frame::adapters});
        return true;
      case Want::adapter:
        if (!object) return type_error(found, e);
        contract_.adapters.emplace_back();
        stack_.push_back({Frame::adapter});
        return true;
      case Want::body:
        if (!object) return type_error(found, e);
        stack_.push_back({Frame::body});
        return true;
      case Want::string_list: {
        if (object) return type_error(found, e);
        RawAdapter& a = current_adapter();
        auto* list = e.field == Field::interceptHosts ? &a.interceptHosts : &a.bodySchema.pathPrefixes;
        stack_.push_back({Frame::strings, 0, list, e.field});
        return true;
      }
      default: return type_error(found, e);
    }
  }

  bool close() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    const Level top = stack_.back();
    for (Field f : required_fields(top.frame))
      if ((top.seen & bit(f)) == 0)
        return fail("missing field `" + std::string(field_name(f)) + "` in " + std::string(record_name(top.frame)));
    stack_.pop_back();
    pending_ = Field::unknown;
    return true;
  }

  RawAdapter& current_adapter() { return contract_.adapters.back(); }

  std::string* string_slot(Field f) {
    RawAdapter& a = current_adapter();
    switch (f) {
      case Field::agent: return &a.agent;
      case Field::adapterVersion: return &a.adapterVersion;
      case Field::runtime: return &a.runtime;
      default: return &a.ca_lever;
    }
  }

  // The line and column of the last byte read (both from 1; the column counts bytes).
  std::string where() const {
    const std::size_t read = static_cast<std::size_t>(*read_up_to_ - text_.data());
    const std::string_view seen = text_.substr(0, std::min(read, text_.size()));
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(seen.begin(), seen.end(), '\n'));
    const std::size_t nl = seen.rfind('\n');
    const std::size_t column = nl == std::string_view::npos ? seen.size() : seen.size() - nl - 1;
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
  }

  bool fail(const std::string& msg) {
    if (error_.empty()) error_ = msg + where();
    return false;
  }

  std::string_view text_;
  const char* const* read_up_to_;
  RawContract contract_;
  std::vector<Level> stack_;
  Field pending_ = Field::unknown;
  std::size_t skip_depth_ = 0;
  std::string error_;
};

}  // namespace

base::Result<RawContract> read_raw_contract(std::string_view text) {
  const char* read_up_to = text.data();
  ContractSax sax(text, &read_up_to);
  bool ok = false;
  try {
    TrackingIterator first(text.data(), &read_up_to), last(text.data() + text.size(), nullptr);
    ok = Json::sax_parse(first, last, &sax, nlohmann::detail::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return base::fail(sax.error().empty() ? std::string("the text is not JSON") : sax.error());
  return sax.take();
}

}  // namespace adapter_contract
