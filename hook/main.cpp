// tarvik-hook: run by AI coding tools once per hook event. Never prints, always exits 0.
#include "hook/hook_main.h"

int main(int argc, char** argv) {
  try {
    tarvik_hook::main(argc, argv);
  } catch (...) {
    // Nothing the hook meets may change the AI tool's work.
  }
  return 0;
}
