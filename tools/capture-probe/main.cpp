// capture-probe: the capture shapes on their own, for development and the whole-program
// checks (not shipped).
//
//   capture-probe body-shape [--content-type V] [--content-encoding V] [--message-encoding V]
//                            [--truncated] < body        the body record as compact JSON
//   capture-probe schema-word SEPARATORS TEXT            "yes" or "no"
//   capture-probe render --out DIR < shape.json           capture.json and summary.md in DIR
//                                                         (the fixture form is in fixture.h)
//
// Bad input (an unreadable fixture, an unknown option) prints one line on standard error
// and exits 2; a failed write exits 1.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/capture/output.h"
#include "cli/capture_shape/body.h"
#include "cli/capture_shape/schema_word.h"
#include "tools/capture-probe/fixture.h"
#include "tools/subcommands/subcommands.h"

namespace {

int fail(std::string_view message, int code = 2) {
  std::fprintf(stderr, "capture-probe: %.*s\n", static_cast<int>(message.size()), message.data());
  return code;
}

std::string read_stdin() {
  std::string all;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) all.append(buf, n);
  return all;
}

int body_shape(const std::vector<std::string>& args) {
  std::optional<std::string> content_type, content_encoding, message_encoding;
  bool truncated = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::optional<std::string>* slot = a == "--content-type"       ? &content_type
                                       : a == "--content-encoding" ? &content_encoding
                                       : a == "--message-encoding" ? &message_encoding
                                                                   : nullptr;
    if (slot) {
      if (i + 1 == args.size()) return fail("option " + a + " needs a value");
      *slot = args[++i];
    } else if (a == "--truncated") {
      truncated = true;
    } else {
      return fail("unknown option " + a);
    }
  }
  const std::string body = read_stdin();
  const base::Json record = capture_shape::body_shape(content_type, content_encoding, message_encoding, body, truncated);
  std::printf("%s\n", base::dump_compact(record).c_str());
  return 0;
}

int schema_word(const std::vector<std::string>& args) {
  if (args.size() != 2) return fail("usage: capture-probe schema-word SEPARATORS TEXT");
  std::printf("%s\n", capture_shape::is_schema_word(args[1], args[0]) ? "yes" : "no");
  return 0;
}

int render(const std::vector<std::string>& args) {
  std::optional<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--out" && i + 1 < args.size()) out = args[++i];
    else return fail("unknown option " + args[i]);
  }
  if (!out) return fail("usage: capture-probe render --out DIR < shape.json");
  const auto shape = capture_probe::read_fixture(read_stdin());
  if (!shape) return fail("the fixture cannot be read: " + shape.error().message);
  if (auto w = capture::write_outputs(*out, *shape); !w) return fail(w.error().message, 1);
  return 0;
}

const subcommands::Registration kBodyShape("body-shape",
                                           "[--content-type V] [--content-encoding V] [--message-encoding V] [--truncated] < body",
                                           body_shape);
const subcommands::Registration kSchemaWord("schema-word", "SEPARATORS TEXT", schema_word);
const subcommands::Registration kRender("render", "--out DIR < shape.json", render);

}  // namespace

int main(int argc, char** argv) {
  return subcommands::dispatch(argc, argv, "capture-probe", "commands:\n", [](const char* what) { return fail(what); });
}
