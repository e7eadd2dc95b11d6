// Serving the embedded front end: request address → asset, content type and, for pages,
// the content security policy header with fresh nonces and the page's hash sources.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui/assets/asset_table.h"
#include "base/result.h"

namespace assets {

// The placeholders a page may hold where each occurrence gets a fresh nonce.
inline constexpr std::string_view kScriptNoncePlaceholder = "__TARVIK_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__TARVIK_STYLE_NONCE__";

struct Answer {
  int status = 200;
  std::string content_type;
  std::optional<std::string> csp;  // the Content-Security-Policy header, pages only
  std::string body;
};

// A random 64-bit number per call (the system's random source by default).
using NonceSource = std::function<std::uint64_t()>;

class AssetServer {
 public:
  // `csp`: the configured policy; none serves pages without a policy header.
  AssetServer(const AssetTable& table, std::optional<std::string> csp, NonceSource nonces = {});

  // The answer for a request address (a whole URL or a path; the query and fragment never
  // take part); an error when no asset fits, even after the fallbacks.
  base::Result<Answer> serve(std::string_view address) const;

 private:
  const AssetTable& table_;
  std::optional<std::string> csp_;
  NonceSource nonces_;
};

// The path part of a request address, percent-decoded, as the asset key it names ("/" and
// the path's components; "." and ".." are kept as written). Exposed for tests.
std::string request_key(std::string_view address);

// The content type for a requested path and the content found for it.
std::string content_type_for(std::string_view path, std::string_view content);

// The policy `csp` with `'self'`, one nonce source per nonce and the hash sources added to
// the directive `directive` (created when missing); unchanged when there is nothing to add,
// unless `always` asks for the directive with `'self'` in any case.
std::string add_sources(std::string_view csp, std::string_view directive, const std::vector<std::string>& sources,
                        bool always = false);

}  // namespace assets
