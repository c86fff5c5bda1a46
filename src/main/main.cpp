// The program's entry point: the shell wires the application together and runs it.
#include "shell/run.h"

int main(int argc, char** argv) { return qly::shell::run(argc, argv); }
