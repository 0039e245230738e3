#include "launcher/run.h"

#include <string>

#include "launcher/options.h"
#include "launcher/start_client.h"
#include "launcher/warning.h"
#include "verify/install_dir.h"
#include "verify/installation.h"
#include "verify/integrity_failure.h"

int run_launcher() noexcept {
  const run_flags flags = read_options();
  try {
    findings& found = fail_at_first_finding;
    const std::wstring install_dir = program_folder(found);
    check_installation(install_dir, std::wstring(), found);
    if (!flags.verify_only) start_client(install_dir, flags.use_opengl);
    return 0;
  } catch (...) {
    // Whatever was raised, a failed check or exhausted memory, ends the run the same way.
    if (!flags.silent) show_warning();
    return 1;
  }
}
