#include "app/agent/desktop/desktop.h"

int main(int argc, char** argv) { return desktop::main_entry(argc, argv); }
