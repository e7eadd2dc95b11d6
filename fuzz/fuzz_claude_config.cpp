// The streamed `.claude.json` reducer on any bytes, for both sets of kept project members.
// When the whole text reads as strict JSON, the reducer's answer is exactly the kept part
// of that value (or unreadable when `projects` is not an object of objects), and the MCP
// rows of the reduced text equal those of the whole text. What the reducer keeps is
// strict JSON, valid UTF-8, a fixed point of the reducer, and never more than was read;
// a text the reducer keeps is JSON at all (duplicate names may hide only in skipped parts).
// Every row's JSON form reads back, its texts are valid UTF-8 and its names and commands
// stay within their bound. The configuration scan's rows of the reduced text are sorted,
// distinct and among those of the whole text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/utf8.h"
#include "core/assets/mcp_servers.h"
#include "core/inventory/claude_config.h"
#include "core/inventory/mcp_entries.h"
#include "fuzz/fuzz_check.h"

namespace {

using base::Json;
using inventory::ClaudeConfigRead;
using Outcome = ClaudeConfigRead::Outcome;

// The kept part of a whole value, built from the strict reader's result: nullopt when the
// reducer must refuse the shape.
std::optional<Json> expected_reduction(const Json& whole, const inventory::ProjectMembers& members) {
  if (!whole.is_object()) return std::nullopt;
  Json out = Json::object();
  for (const auto& [key, value] : whole.items()) {
    if (key == "mcpServers" || key == "oauthAccount") out[key] = value;
    if (key != "projects") continue;
    if (!value.is_object()) return std::nullopt;
    Json projects = Json::object();
    for (const auto& [path, project] : value.items()) {
      if (!project.is_object()) return std::nullopt;
      Json kept = Json::object();
      for (const auto& [member, v] : project.items()) {
        if (members.contains(member)) kept[member] = v;
      }
      projects[path] = std::move(kept);
    }
    out[key] = std::move(projects);
  }
  return out;
}

// A stream buffer that hands out its text one byte per refill.
class OneByteBuffer final : public std::streambuf {
 public:
  explicit OneByteBuffer(std::string_view text) : text_(text) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (pos_ >= text_.size()) return traits_type::eof();
    byte_ = text_[pos_++];
    setg(&byte_, &byte_, &byte_ + 1);
    return traits_type::to_int_type(byte_);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  char byte_ = 0;
};

bool within(const std::optional<std::string>& s) {
  return !s || (base::utf8::valid(*s) && base::utf8::count_scalars(*s) <= assets::kMaxMcpText);
}

void check_rows(const std::vector<assets::McpServerRow>& rows) {
  for (const auto& row : rows) {
    const std::string json = assets::write_mcp_server_row(row);
    FUZZ_CHECK(base::utf8::valid(json));
    auto back = base::parse_strict(json);
    FUZZ_CHECK(back.has_value() && back->is_object());
    FUZZ_CHECK(within(row.name) && within(row.command) && within(row.package));
    FUZZ_CHECK(row.client == "claude-code");
    FUZZ_CHECK(row.scope == "user" || row.scope == "local");
    FUZZ_CHECK((row.scope == "local") == row.project_hash.has_value());
    FUZZ_CHECK((row.scope == "local") == row.enabled.has_value());
    if (row.url_host) {
      for (char c : *row.url_host) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
    }
  }
}

// A package name, or "@" scope "/" name.
bool valid_package(std::string_view p) {
  if (!p.starts_with('@')) return inventory::is_valid_package_name(p);
  const std::size_t slash = p.find('/');
  return slash != std::string_view::npos && inventory::is_valid_package_name(p.substr(1, slash - 1)) &&
         inventory::is_valid_package_name(p.substr(slash + 1));
}

// The configuration scan's rows: sorted and distinct, hosts lower-case DNS names, packages
// valid names (an npm scope too); those of the reduced text are among those of the whole text.
void check_scan_rows(std::string_view text, const std::string& reduced, bool whole_read) {
  const auto rows = inventory::mcp_rows_from_json("Claude Code", reduced);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) FUZZ_CHECK(rows[i - 1] < rows[i]);
    if (rows[i].host) {
      FUZZ_CHECK(!rows[i].host->empty());
      for (char c : *rows[i].host) FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-');
    }
    if (rows[i].package) FUZZ_CHECK(valid_package(*rows[i].package));
  }
  if (!whole_read) return;
  const auto all = inventory::mcp_rows_from_json("Claude Code", text);
  for (const auto& row : rows) FUZZ_CHECK(std::binary_search(all.begin(), all.end(), row));
}

void check_members(std::string_view text, const inventory::ProjectMembers& members,
                   const base::Result<Json>& whole, const path_salt::PathSalt& salt) {
  const ClaudeConfigRead r = inventory::reduce_claude_config(text, members);
  FUZZ_CHECK(r.outcome == Outcome::reduced || r.outcome == Outcome::unreadable);
  // Read through a stream that hands out one byte at a time: the same answer.
  {
    OneByteBuffer buffer(text);
    std::istream in(&buffer);
    const ClaudeConfigRead s = inventory::reduce_claude_config(in, members);
    FUZZ_CHECK(s.outcome == r.outcome && s.text == r.text);
  }
  if (whole) {
    const auto expected = expected_reduction(*whole, members);
    FUZZ_CHECK(expected.has_value() == (r.outcome == Outcome::reduced));
    if (expected) FUZZ_CHECK(base::dump_compact(*expected) == r.text);
  }
  if (r.outcome != Outcome::reduced) {
    FUZZ_CHECK(r.text.empty());
    return;
  }
  FUZZ_CHECK(text.find('\0') == std::string_view::npos);
  FUZZ_CHECK(Json::accept(std::string(text)));
  FUZZ_CHECK(base::utf8::valid(r.text));
  auto kept = base::parse_strict(r.text);
  FUZZ_CHECK(kept.has_value() && kept->is_object());
  const ClaudeConfigRead again = inventory::reduce_claude_config(r.text, members);
  FUZZ_CHECK(again.outcome == Outcome::reduced && again.text == r.text);

  if (&members != &inventory::asset_project_members()) {
    check_scan_rows(text, r.text, whole.has_value());
    return;
  }
  const auto reduced_rows = assets::mcp_rows_from_claude_config(r.text, salt);
  check_rows(reduced_rows);
  if (whole) FUZZ_CHECK(assets::mcp_rows_from_claude_config(text, salt) == reduced_rows);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const path_salt::PathSalt salt = path_salt::salt_from_bytes("0123456789abcdef0123456789abcdef");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto whole = base::parse_strict(text, inventory::kClaudeConfigMaxDepth);
  check_members(text, inventory::scan_project_members(), whole, salt);
  check_members(text, inventory::asset_project_members(), whole, salt);
  return 0;
}
