/*
 * Program entry: passes the arguments on and returns Main's exit code.
 */
#include "cli/Cli.h"

int main(int argc, char** argv) { return zelbrin::cli::Main(argc, argv); }
