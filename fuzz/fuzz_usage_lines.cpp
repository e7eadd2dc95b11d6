// The usage line readers on any bytes, line by line as the log scan hands them over (only
// lines of valid UTF-8). The skim that the readers parse with accepts exactly the objects
// the strict JSON reader accepts and keeps the named members as it reads them; the readers
// never count a line the strict reader refuses. The marker search over the whole input
// finds what a plain search finds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/utf8.h"
#include "core/usage/find.h"
#include "core/usage/readers.h"
#include "core/usage/skim.h"
#include "fuzz/fuzz_check.h"

namespace {

const std::vector<usage::Keep> kKeep = {
    {"type", {}}, {"timestamp", {}}, {"message", {{"id", {}}, {"usage", {}}}}, {"payload", {{"info", {}}}}};

base::Json reduce(const base::Json& full, const std::vector<usage::Keep>& keep) {
  base::Json out = base::Json::object();
  for (const auto& k : keep) {
    const base::Json* v = base::find_member(full, k.name);
    if (!v) continue;
    out[std::string(k.name)] = !k.whole() && v->is_object() ? reduce(*v, k.members) : *v;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto tool : {usage::UsageTool::claude_code, usage::UsageTool::codex_cli, usage::UsageTool::gemini}) {
    const auto markers = usage::line_markers(tool);
    std::size_t first = std::string_view::npos;
    for (const auto m : markers) {
      FUZZ_CHECK(usage::find_bytes(text, m) == text.find(m));
      first = std::min(first, text.find(m));
    }
    // Any marker found lies in the first line that holds one.
    const std::size_t any = usage::AnyOf(markers).find(text);
    FUZZ_CHECK((any == std::string_view::npos) == (first == std::string_view::npos));
    if (any != std::string_view::npos) FUZZ_CHECK(text.rfind('\n', any) == text.rfind('\n', first));
  }
  usage::CodexState codex = usage::new_codex_state();
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t nl = std::min(text.find('\n', pos), text.size());
    const std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!base::utf8::valid(line)) continue;
    const auto full = base::parse_strict(line);
    const bool object = full && full->is_object();
    const auto skim = usage::skim_object(line, kKeep);
    FUZZ_CHECK(skim.has_value() == object);
    if (skim) FUZZ_CHECK(base::json_equal(*skim, reduce(*full, kKeep)));
    const auto claude = usage::parse_claude_line(line);
    const auto gemini = usage::parse_gemini_line(line);
    (void)usage::parse_gemini_session_header(line);
    const auto codex_record = usage::parse_codex_line(codex, line);
    if (!object) FUZZ_CHECK(!claude && !gemini && !codex_record);
  }
  return 0;
}
