#include "app/agent/desktop/desktop.h"
#include "app/agent/desktop/windowed_module.h"

int main(int argc, char** argv) {
  return desktop::main_entry(argc, argv, [] { return desktop::windowed_shell_from_module(); });
}
