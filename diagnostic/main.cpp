/*
 * Runs the diagnostic and returns its result as the exit code.
 */
#include "diagnostic/run.h"

int wmain() { return run_diagnostic(); }
