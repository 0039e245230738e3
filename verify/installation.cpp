/*
 * Runs the checks one after another against a single sink, announcing each step before it starts.
 * A sink that throws ends the sequence there; one that returns lets the remaining checks run.
 */
#include "verify/installation.h"

#include "verify/forbidden_entries.h"
#include "verify/install_dir.h"
#include "verify/known_names.h"
#include "verify/modules.h"
#include "verify/protected_files.h"
#include "verify/user_data.h"

void check_installation(const std::wstring& install_dir, const std::wstring& user_data_dir,
                        findings& found) {
  if (!install_dir.empty()) {
    found.entering(check_step::install_folder);
    check_install_dir(install_dir, found);
    // Filled by check_protected_files and read by scan_modules. With the two swapped the set would
    // be empty, and every DLL listed would be reported as foreign.
    known_names_set known_names;
    found.entering(check_step::protected_files);
    check_protected_files(install_dir, known_names, found);
    found.entering(check_step::forbidden_entries);
    check_forbidden_entries(install_dir, found);
    found.entering(check_step::modules);
    scan_modules(install_dir, known_names, found);
  }
  found.entering(check_step::user_data);
  if (user_data_dir.empty())
    scan_user_data(found);
  else
    scan_user_data_dir(user_data_dir, found);
}
