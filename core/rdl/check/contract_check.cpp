// Build step: refuses an event contract that does not validate.
//   rdl_contract_check <rdl-events.json>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/rdl/contract_audit.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rdl_contract_check <rdl-events.json>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "rdl_contract_check: cannot read %s\n", argv[1]);
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  auto status = rdl::contract::audit_document(text.str());
  if (!status) {
    std::fprintf(stderr, "rdl_contract_check: %s: %s\n", argv[1], status.error().message.c_str());
    return 1;
  }
  return 0;
}
