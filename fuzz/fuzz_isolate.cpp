// Linked into every fuzz target: the target runs against an empty game-data
// folder that is also its home, so an input costs what its parser costs and
// never a load of the shipped pictures, and nothing is written beside the
// real game data. The folder goes when the fuzzer exits.
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

char folder[] = "/tmp/rt_fuzz_XXXXXX";

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void remove_folder() { nftw(folder, remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!mkdtemp(folder)) return 0;
  setenv("RT_HOME", folder, 1);
  setenv("XDG_DATA_HOME", folder, 1);
  atexit(remove_folder);
  return 0;
}
