#include "app/agent/desktop/desktop.h"
#include "app/agent/windowed/windowed.h"

int main(int argc, char** argv) { return desktop::main_entry(argc, argv, windowed::make_shell); }
