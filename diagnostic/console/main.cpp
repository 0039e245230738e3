/*
 * Hands the whole run to run_diagnostic, whose result becomes the process exit code.
 */
#include "diagnostic/console/run.h"

int wmain() { return run_diagnostic(); }
