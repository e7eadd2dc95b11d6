#include "core/catalog/provider.h"

#include <array>
#include <utility>

#include "core/catalog/text.h"

namespace rdl::envelope {

std::optional<std::string> provider_name(std::string_view tool_slug) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kProviders{{
      {"codex", "openai"},
      {"chatgpt", "openai"},
      {"codex-cli", "openai"},
      {"claude", "anthropic"},
      {"claude-code", "anthropic"},
      {"claude-desktop", "anthropic"},
      {"gemini", "gcp.gemini"},
      {"gemini-cli", "gcp.gemini"},
  }};
  for (const auto& [slug, provider] : kProviders)
    if (slug == tool_slug) return std::string(provider);
  return std::nullopt;
}

}  // namespace rdl::envelope

namespace rdl::classify {
namespace {

struct PlanKind {
  std::string_view provider;
  std::string_view plan;
  std::string_view kind;
};

constexpr std::string_view kOrg = "organization";
constexpr std::string_view kInd = "individual";

constexpr std::array<PlanKind, 17> kPlans{{
    {"anthropic", "enterprise", kOrg},
    {"anthropic", "free", kInd},
    {"anthropic", "max", kInd},
    {"anthropic", "pro", kInd},
    {"anthropic", "team", kOrg},
    {"gcp.gemini", "enterprise", kOrg},
    {"gcp.gemini", "free", kInd},
    {"gcp.gemini", "pro", kInd},
    {"gcp.gemini", "ultra", kInd},
    {"gcp.gemini", "workspace", kOrg},
    {"openai", "business", kOrg},
    {"openai", "edu", kOrg},
    {"openai", "enterprise", kOrg},
    {"openai", "free", kInd},
    {"openai", "plus", kInd},
    {"openai", "pro", kInd},
    {"openai", "team", kOrg},
}};

}  // namespace

std::optional<std::string> account_kind_for_plan(std::string_view provider, std::string_view plan) {
  const std::string lowered = catalog::text::lower(catalog::text::trim(plan));
  for (const PlanKind& p : kPlans)
    if (p.provider == provider && p.plan == lowered) return std::string(p.kind);
  return std::nullopt;
}

}  // namespace rdl::classify

namespace catalog {

SnapshotAccountRow provider_fields_for_row(SnapshotAccountRow row, bool keep_details) {
  row.account_type.reset();
  if (!keep_details) {
    row.email.reset();
    row.org_ref.reset();
    row.org_name.reset();
    row.plan.reset();
    row.seat_tier.reset();
    row.billing_type.reset();
    return row;
  }
  if (row.plan) {
    if (auto provider = rdl::envelope::provider_name(row.tool))
      row.account_type = rdl::classify::account_kind_for_plan(*provider, *row.plan);
  }
  return row;
}

}  // namespace catalog
