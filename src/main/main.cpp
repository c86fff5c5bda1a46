// The program's entry point: composes the application (app.cpp) and runs it in the shell.
#include "app.h"

int main(int argc, char** argv) { return qly::run_application(argc, argv); }
