// The least a launcher can do to hash the nine files of a release (see
// release_hash.h). The folder comes as the command-line tail, so that the
// plain variant loads no shell library.
//   bench_bare_hash.exe Z:\path\to\installation
// Exit code 0 when every file was read and hashed, 1 otherwise.
#include <windows.h>

#include "bench/command_tail.h"
#include "bench/release_hash.h"
#include "bench/shell_start.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR tail, int) {
  shell_start();
  return bare::hash_release(command_tail_path(tail)) ? 0 : 1;
}
