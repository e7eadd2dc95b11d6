// Small contract indexes for the mapping tests.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "core/rdl/contract.h"

namespace rdl::mapping::testing {

struct AttrSpec {
  const char* key;
  const char* type;
  std::optional<double> minimum = std::nullopt;
  std::optional<std::vector<base::Json>> enum_values = std::nullopt;
};

inline contract::ContractIndex fixture_contract(std::initializer_list<const char*> types,
                                                std::initializer_list<AttrSpec> attrs) {
  contract::ContractIndex index;
  for (const char* t : types) index.event_types.emplace(t, contract::EventTypeEntry{});
  for (const auto& a : attrs) {
    contract::AttributeSchema schema;
    schema.type = a.type;
    schema.minimum = a.minimum;
    schema.enum_values = a.enum_values;
    index.attribute_schemas.emplace(a.key, std::move(schema));
  }
  return index;
}

}  // namespace rdl::mapping::testing
