// The asset server's cost per request on the front end built into this program: the page
// (with its policy header) and the largest script, each decompressed anew as in the program.
#include <benchmark/benchmark.h>

#include <string>

#include "app/ui/assets/asset_server.h"
#include "app/ui/assets/asset_table.h"

namespace {

const assets::AssetServer& server() {
  static const assets::AssetServer s(assets::embedded_table(),
                                     std::string("default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:"));
  return s;
}

std::string largest_script() {
  std::string best = "/index.html";
  std::size_t size = 0;
  for (const auto& [key, bytes] : assets::embedded_table().records()) {
    if (!key.ends_with(".js")) continue;
    const auto plain = assets::embedded_table().get(key);
    if (plain && plain->size() > size) {
      size = plain->size();
      best = std::string(key);
    }
  }
  return best;
}

void serve(benchmark::State& state, const std::string& path) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto a = server().serve(path);
    bytes = a->body.size();
    benchmark::DoNotOptimize(a);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetLabel(path + " (" + std::to_string(bytes) + " bytes)");
}

void BM_ServePage(benchmark::State& state) { serve(state, "/index.html"); }
void BM_ServeLargestScript(benchmark::State& state) { serve(state, largest_script()); }

BENCHMARK(BM_ServePage);
BENCHMARK(BM_ServeLargestScript);

}  // namespace

BENCHMARK_MAIN();
