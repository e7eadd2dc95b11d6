// The carried event contract and its process-wide index.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/embed.h"
#include "core/rdl/contract.h"

TARVIK_EMBEDDED(tarvik_doc_rdl_events)

namespace rdl::contract {
namespace {

std::atomic<int> g_parses{0};

const ContractIndex& build_once() {
  static std::once_flag once;
  static ContractIndex* index = nullptr;
  std::call_once(once, [] {
    g_parses.fetch_add(1, std::memory_order_relaxed);
    auto built = build_index(document_text());
    if (!built) {
      // A correct build cannot carry a broken contract (the build validates it).
      std::fprintf(stderr, "rdl: the carried event contract is broken: %s\n", built.error().message.c_str());
      std::abort();
    }
    index = new ContractIndex(std::move(*built));
  });
  return *index;
}

}  // namespace

std::string_view document_text() { return tarvik_doc_rdl_events_view(); }

const ContractIndex& load() { return build_once(); }

int load_count() { return g_parses.load(std::memory_order_relaxed); }

}  // namespace rdl::contract
