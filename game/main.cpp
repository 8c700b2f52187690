/*
 * Hands the command line to program_run and returns its result.
 */
#include "game/startup.h"

int main(int argc, char** argv) { return program_run(argc, argv); }
