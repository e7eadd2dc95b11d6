// tarvik-asset-pack: the build's packer of the application context and the web front end.
//
//   tarvik-asset-pack context --config <config.json> --out <file> --image-hosts "<a> <b> <c>"
//                             --feed-url <https address> --pubkey <152 Base64 characters>
//     fills the configuration's deployment values, checks the result with the program's
//     own reader and writes it (a refused document fails the build, exit 1).
//
//   tarvik-asset-pack assets --dist <folder> --out-cpp <file> --out-blob <file>
//     stores every regular file below <folder> brotli-compressed (identical files once) in
//     <blob>, and writes the sorted index with the pages' hash sources as C++ source.
//
// Outputs are written only when their bytes change, so an unchanged front end rebuilds
// nothing. Exit 2 for bad arguments.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "core/app_config/app_config.h"
#include "core/device_key/crypto_util.h"

namespace fs = std::filesystem;

namespace {

int usage() {
  std::cerr << "usage: tarvik-asset-pack context --config FILE --out FILE --image-hosts \"A B C\" --feed-url URL "
               "--pubkey KEY\n"
               "       tarvik-asset-pack assets --dist DIR --out-cpp FILE --out-blob FILE\n";
  return 2;
}

std::optional<std::string> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (!in.good() && !in.eof()) return std::nullopt;
  return s.str();
}

bool write_if_changed(const fs::path& p, const std::string& bytes) {
  if (auto old = read_all(p); old && *old == bytes) return true;
  const fs::path tmp = p.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(tmp, p, ec);
  return !ec;
}

std::map<std::string, std::string> options(int argc, char** argv, int from) {
  std::map<std::string, std::string> o;
  for (int i = from; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (!k.starts_with("--")) return {};
    o[k.substr(2)] = argv[i + 1];
  }
  if ((argc - from) % 2 != 0) return {};
  return o;
}

std::vector<std::string> split_words(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

int pack_context(const std::map<std::string, std::string>& o) {
  for (const char* k : {"config", "out", "image-hosts", "feed-url", "pubkey"})
    if (!o.contains(k)) return usage();
  auto text = read_all(o.at("config"));
  if (!text) {
    std::cerr << "tarvik-asset-pack: cannot read " << o.at("config") << "\n";
    return 1;
  }
  app_config::DeploymentValues values{split_words(o.at("image-hosts")), o.at("feed-url"), o.at("pubkey")};
  auto filled = app_config::fill_deployment_values(*text, values);
  if (!filled) {
    std::cerr << "tarvik-asset-pack: " << filled.error().message << "\n";
    return 1;
  }
  if (auto checked = app_config::parse_config(*filled); !checked) {
    std::cerr << "tarvik-asset-pack: " << checked.error().message << "\n";
    return 1;
  }
  if (!write_if_changed(o.at("out"), *filled)) {
    std::cerr << "tarvik-asset-pack: cannot write " << o.at("out") << "\n";
    return 1;
  }
  return 0;
}

std::optional<std::string> brotli(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return std::nullopt;
  out.resize(size);
  return out;
}

struct Hash {
  bool script;
  std::string source;
};

// The hash sources of a page's inline scripts and style sheets (a <script> with a src
// attribute loads a file and needs none).
std::vector<Hash> inline_hashes(const std::string& page) {
  std::vector<Hash> out;
  const std::string low = base::ascii::lower(page);
  for (const auto& [tag, script] : {std::pair<std::string, bool>{"script", true}, {"style", false}}) {
    std::size_t at = 0;
    while ((at = low.find("<" + tag, at)) != std::string::npos) {
      const std::size_t after = at + 1 + tag.size();
      if (after < low.size() && low[after] != '>' && low[after] != ' ' && low[after] != '\t' && low[after] != '\n' &&
          low[after] != '\r' && low[after] != '/') {
        at = after;
        continue;
      }
      const std::size_t open_end = low.find('>', after);
      if (open_end == std::string::npos) break;
      const std::string attrs = low.substr(after, open_end - after);
      const std::size_t close = low.find("</" + tag, open_end + 1);
      if (close == std::string::npos) break;
      const bool has_src = script && (attrs.find(" src=") != std::string::npos || attrs.find("\tsrc=") != std::string::npos ||
                                      attrs.find("\nsrc=") != std::string::npos);
      if (!has_src) {
        const std::string body = page.substr(open_end + 1, close - open_end - 1);
        const auto digest = crypto_util::sha256(body);
        out.push_back({script, "'sha256-" + crypto_util::base64_encode(digest) + "'"});
      }
      at = close;
    }
  }
  return out;
}

std::string cpp_literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f || c == '?') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

int pack_assets(const std::map<std::string, std::string>& o) {
  for (const char* k : {"dist", "out-cpp", "out-blob"})
    if (!o.contains(k)) return usage();
  const fs::path dist = o.at("dist");
  std::error_code ec;
  if (!fs::is_directory(dist, ec)) {
    std::cerr << "tarvik-asset-pack: " << dist.string() << " is not a folder\n";
    return 1;
  }
  std::vector<std::pair<std::string, fs::path>> files;
  for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(status)) {
      std::cerr << "tarvik-asset-pack: " << it->path().string() << " is a symbolic link; the front end must be plain files\n";
      return 1;
    }
    if (!fs::is_regular_file(status)) continue;
    std::string key = "/" + fs::relative(it->path(), dist).generic_string();
    files.emplace_back(std::move(key), it->path());
  }
  if (ec) {
    std::cerr << "tarvik-asset-pack: cannot list " << dist.string() << ": " << ec.message() << "\n";
    return 1;
  }
  std::sort(files.begin(), files.end());
  if (files.empty() || !std::binary_search(files.begin(), files.end(), std::pair<std::string, fs::path>{"/index.html", {}},
                                           [](const auto& a, const auto& b) { return a.first < b.first; })) {
    std::cerr << "tarvik-asset-pack: " << dist.string() << " has no index.html\n";
    return 1;
  }

  std::string blob;
  std::map<std::string, std::uint32_t> by_plain;  // plain bytes → content index
  struct Content {
    std::uint64_t offset;
    std::uint32_t size;
    std::uint32_t plain;
  };
  std::vector<Content> contents;
  std::vector<std::pair<std::string, std::uint32_t>> entries;
  std::vector<std::pair<std::string, std::vector<Hash>>> pages;
  for (const auto& [key, path] : files) {
    auto plain = read_all(path);
    if (!plain || plain->size() > 0xFFFFFFFFu) {
      std::cerr << "tarvik-asset-pack: cannot read " << path.string() << "\n";
      return 1;
    }
    if (key.ends_with(".html")) pages.emplace_back(key, inline_hashes(*plain));
    auto found = by_plain.find(*plain);
    if (found == by_plain.end()) {
      auto packed = brotli(*plain);
      if (!packed) {
        std::cerr << "tarvik-asset-pack: cannot compress " << path.string() << "\n";
        return 1;
      }
      contents.push_back({blob.size(), static_cast<std::uint32_t>(packed->size()), static_cast<std::uint32_t>(plain->size())});
      blob += *packed;
      found = by_plain.emplace(std::move(*plain), static_cast<std::uint32_t>(contents.size() - 1)).first;
    }
    entries.emplace_back(key, found->second);
  }

  std::ostringstream cpp;
  cpp << "// Generated by tarvik-asset-pack from the built front end; do not edit.\n"
         "#include \"app/ui/assets/asset_table.h\"\n#include \"base/embed.h\"\n\n"
         "TARVIK_EMBEDDED(tarvik_assets_blob)\n\nnamespace assets {\nnamespace {\n\n"
         "constexpr IndexEntry kEntries[] = {\n";
  for (const auto& [key, content] : entries) cpp << "    {" << cpp_literal(key) << ", " << content << "},\n";
  cpp << "};\n\nconstexpr StoredContent kContents[] = {\n";
  for (const auto& c : contents) cpp << "    {" << c.offset << "u, " << c.size << "u, " << c.plain << "u},\n";
  cpp << "};\n\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (pages[i].second.empty()) continue;
    cpp << "constexpr HashSource kPage" << i << "[] = {\n";
    for (const auto& h : pages[i].second)
      cpp << "    {HashKind::" << (h.script ? "script" : "style") << ", " << cpp_literal(h.source) << "},\n";
    cpp << "};\n";
  }
  cpp << "\nconst PageHashes kPages[] = {\n";
  for (std::size_t i = 0; i < pages.size(); ++i)
    cpp << "    {" << cpp_literal(pages[i].first) << ", "
        << (pages[i].second.empty() ? std::string("{}") : "kPage" + std::to_string(i)) << "},\n";
  cpp << "};\n\n}  // namespace\n\n"
         "const AssetTable& embedded_table() {\n"
         "  // The host injects no script of its own into the pages, so there are no global hash sources.\n"
         "  static const AssetTable table(TableData{kEntries, kContents, tarvik_assets_blob_view(), {}, kPages});\n"
         "  return table;\n}\n\n}  // namespace assets\n";
  if (!write_if_changed(o.at("out-blob"), blob) || !write_if_changed(o.at("out-cpp"), cpp.str())) {
    std::cerr << "tarvik-asset-pack: cannot write the outputs\n";
    return 1;
  }
  std::cerr << "tarvik-asset-pack: " << entries.size() << " assets, " << contents.size() << " distinct contents, "
            << blob.size() << " bytes compressed\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  const auto o = options(argc, argv, 2);
  if (o.empty()) return usage();
  if (mode == "context") return pack_context(o);
  if (mode == "assets") return pack_assets(o);
  return usage();
}
