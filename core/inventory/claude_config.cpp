#include "core/inventory/claude_config.h"

#include <charconv>
#include <optional>
#include <sstream>
#include <streambuf>
#include <vector>

#include "base/json.h"
#include "platform/read_file.h"

namespace inventory {

const ProjectMembers& scan_project_members() {
  static const ProjectMembers kMembers = {"mcpServers"};
  return kMembers;
}

const ProjectMembers& asset_project_members() {
  static const ProjectMembers kMembers = {"disabledMcpServers", "mcpServers"};
  return kMembers;
}

namespace {

using Json = base::Json;
using Outcome = ClaudeConfigRead::Outcome;

// The SAX handler. Frames follow the open containers: the top-level object, `projects`,
// one project, a kept value being built, or a skipped value (only its depth is tracked).
class Reducer {
 public:
  explicit Reducer(const ProjectMembers& members) : members_(members) {}

  bool null() { return scalar(nullptr, 4); }
  bool boolean(bool v) { return scalar(v, v ? 4 : 5); }
  bool number_integer(Json::number_integer_t v) { return scalar(v, digits(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(v, digits(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t& text) { return scalar(v, text.size()); }
  bool string(Json::string_t& v) {
    const std::size_t size = v.size() + 2;
    return scalar(std::move(v), size);
  }
  bool binary(Json::binary_t&) { return fail(Outcome::unreadable); }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& k) {
    Frame& f = frames_.back();
    switch (f.kind) {
      case Kind::top:
        if (k == "mcpServers" || k == "oauthAccount" || k == "projects") {
          if (result_.contains(k)) return fail(Outcome::unreadable);  // a duplicate name
          action_ = k == "projects" ? Action::projects : Action::keep;
        } else {
          action_ = Action::skip;
        }
        break;
      case Kind::projects:
        if (f.value->contains(k)) return fail(Outcome::unreadable);
        action_ = Action::project;
        break;
      case Kind::project:
        if (members_.contains(k)) {
          if (f.value->contains(k)) return fail(Outcome::unreadable);
          action_ = Action::keep;
        } else {
          action_ = Action::skip;
        }
        break;
      case Kind::keep:
        if (f.value->is_object() && f.value->contains(k)) return fail(Outcome::unreadable);
        action_ = Action::keep;
        break;
      case Kind::skip:
        return true;
    }
    if (action_ != Action::skip && !count(k.size() + 3)) return false;
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return fail(Outcome::unreadable);
  }

  std::optional<Outcome> failure() const { return failure_; }
  const Json& result() const { return result_; }

 private:
  enum class Kind { top, projects, project, keep, skip };
  enum class Action { keep, projects, project, skip };
  struct Frame {
    Kind kind;
    Json* value;  // the container being filled (none for skip frames)
  };

  template <class T>
  static std::size_t digits(T v) {
    char buf[24];
    return static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf);
  }

  bool fail(Outcome o) {
    if (!failure_) failure_ = o;
    return false;
  }

  bool count(std::size_t bytes) {
    kept_ += bytes;
    if (kept_ > kMaxClaudeConfigKeptBytes) return fail(Outcome::too_large);
    return true;
  }

  // Where a value arriving now goes: the place it is stored at, or nullptr when it is
  // skipped. A value where the shape demands an object fails the read.
  bool destination(Json&& value, Json*& placed) {
    placed = nullptr;
    if (frames_.empty()) {
      if (!value.is_object() || seen_top_) return fail(Outcome::unreadable);
      seen_top_ = true;
      return true;
    }
    Frame& f = frames_.back();
    switch (f.kind) {
      case Kind::skip:
        return true;
      case Kind::keep:
        if (f.value->is_array()) {
          f.value->push_back(std::move(value));
          placed = &f.value->back();
        } else {
          placed = &(*f.value)[key_];
          *placed = std::move(value);
        }
        return true;
      case Kind::top:
      case Kind::project:
        if (action_ == Action::skip) return true;
        if (action_ == Action::projects && !value.is_object()) return fail(Outcome::unreadable);
        placed = &(*f.value)[key_];
        *placed = std::move(value);
        return true;
      case Kind::projects:
        if (!value.is_object()) return fail(Outcome::unreadable);
        placed = &(*f.value)[key_];
        *placed = std::move(value);
        return true;
    }
    return true;
  }

  template <class V>
  bool scalar(V&& v, std::size_t size) {
    Json* placed = nullptr;
    if (!destination(Json(std::forward<V>(v)), placed)) return false;
    return placed ? count(size + 1) : true;
  }

  bool open(bool object) {
    if (++depth_ > kClaudeConfigMaxDepth) return fail(Outcome::unreadable);
    const bool top = frames_.empty();
    const Kind parent = top ? Kind::top : frames_.back().kind;
    const Action action = action_;
    Json* placed = nullptr;
    if (!destination(object ? Json::object() : Json::array(), placed)) return false;
    if (top) {
      frames_.push_back({Kind::top, &result_});
      return true;
    }
    if (!placed) {
      frames_.push_back({Kind::skip, nullptr});
      return true;
    }
    if (!count(3)) return false;
    Kind kind = Kind::keep;
    if (parent == Kind::top && action == Action::projects) kind = Kind::projects;
    if (parent == Kind::projects) kind = Kind::project;
    frames_.push_back({kind, placed});
    return true;
  }

  bool close() {
    --depth_;
    frames_.pop_back();
    return true;
  }

  const ProjectMembers& members_;
  Json result_ = Json::object();
  std::vector<Frame> frames_;
  Action action_ = Action::skip;
  std::string key_;
  std::size_t depth_ = 0;
  std::size_t kept_ = 0;
  bool seen_top_ = false;
  std::optional<Outcome> failure_;
};

// The file's bytes through one buffer of kClaudeConfigBufferBytes, at most
// kMaxClaudeConfigBytes of them (a file that grows while it is read is cut there and
// reported too large).
class FileBuffer final : public std::streambuf {
 public:
  explicit FileBuffer(int fd) : fd_(fd) {}
  bool read_failed() const { return read_failed_; }
  bool too_large() const { return too_large_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    auto n = platform::read_some(fd_, buf_, sizeof buf_);
    if (!n) {
      read_failed_ = true;
      return traits_type::eof();
    }
    if (*n == 0) return traits_type::eof();
    total_ += *n;
    if (total_ > kMaxClaudeConfigBytes) {
      too_large_ = true;
      return traits_type::eof();
    }
    setg(buf_, buf_, buf_ + *n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  int fd_;
  char buf_[kClaudeConfigBufferBytes];
  std::uint64_t total_ = 0;
  bool read_failed_ = false;
  bool too_large_ = false;
};

}  // namespace

ClaudeConfigRead reduce_claude_config(std::istream& in, const ProjectMembers& project_members) {
  Reducer reducer(project_members);
  bool ok = false;
  try {
    ok = Json::sax_parse(in, &reducer, nlohmann::detail::input_format_t::json, true);
  } catch (...) {
    ok = false;  // the reader reports through the handler; nothing is meant to throw
  }
  if (!ok) return {reducer.failure().value_or(Outcome::unreadable), {}};
  // nlohmann's lexer takes a NUL byte for the end of the input, so a parse that ends
  // before the stream does stopped at one: the text is not one JSON object.
  if (!in.eof()) return {Outcome::unreadable, {}};
  return {Outcome::reduced, base::dump_compact(reducer.result())};
}

ClaudeConfigRead reduce_claude_config(std::string_view text, const ProjectMembers& project_members) {
  std::istringstream in{std::string(text)};
  return reduce_claude_config(in, project_members);
}

ClaudeConfigRead read_claude_config(const std::filesystem::path& path, const ProjectMembers& project_members) {
  auto file = platform::open_regular_file(path);
  if (!file) {
    return {file.error() == platform::OpenFailure::missing ? Outcome::absent : Outcome::unreadable, {}};
  }
  if (file->size > kMaxClaudeConfigBytes) return {Outcome::too_large, {}};
  FileBuffer buffer(file->fd.get());
  std::istream in(&buffer);
  ClaudeConfigRead r = reduce_claude_config(in, project_members);
  if (buffer.too_large()) return {Outcome::too_large, {}};
  if (buffer.read_failed()) return {Outcome::unreadable, {}};
  return r;
}

}  // namespace inventory
