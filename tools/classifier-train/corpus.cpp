#include "tools/classifier-train/corpus.h"

#include <cstdio>

namespace classifier_train {
namespace {

base::Result<std::string> unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i == s.size()) return base::fail("a backslash at the end of a prompt");
    switch (s[i]) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      default: return base::fail("an unknown escape in a prompt");
    }
  }
  return out;
}

}  // namespace

base::Result<std::vector<Example>> parse_corpus(std::string_view text, std::string_view intent,
                                                std::string_view origin) {
  std::vector<Example> out;
  std::size_t line_no = 0;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::string_view fields[4];
    for (int f = 0; f < 3; ++f) {
      const std::size_t tab = line.find('\t');
      if (tab == std::string_view::npos) {
        return base::fail(std::string(origin) + ":" + std::to_string(line_no) + ": fewer than four fields");
      }
      fields[f] = line.substr(0, tab);
      line.remove_prefix(tab + 1);
    }
    fields[3] = line;
    if (fields[0] != "t" && fields[0] != "h") {
      return base::fail(std::string(origin) + ":" + std::to_string(line_no) + ": the split is not t or h");
    }
    auto prompt = unescape(fields[3]);
    if (!prompt) return base::fail(std::string(origin) + ":" + std::to_string(line_no) + ": " + prompt.error().message);
    out.push_back({fields[0] == "h", std::string(intent), std::string(fields[1]), std::string(fields[2]),
                   std::move(*prompt)});
  }
  return out;
}

base::Result<std::vector<Example>> read_corpus_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return base::fail("cannot open " + path);
  std::string text;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return base::fail("cannot read " + path);
  std::string_view name = path;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (!name.ends_with(".tsv")) return base::fail(path + " is not a .tsv file");
  name.remove_suffix(4);
  return parse_corpus(text, name, path);
}

}  // namespace classifier_train
