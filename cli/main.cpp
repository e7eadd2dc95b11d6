#include "cli/exec/dispatch.h"

int main(int argc, char** argv) { return exec::main(argc, argv); }
