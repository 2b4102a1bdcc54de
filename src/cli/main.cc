/*
 * Hands the process arguments to run(), whose result becomes the exit status.
 */
#include "cli/run.h"

int main(int argc, char** argv) { return netsift::run(argc, argv); }
