/*
 * Prints the member and the thread it is bound to on stderr, then aborts the process.
 */
#include "component/thread_checks.h"

#include <cstdio>
#include <cstdlib>

namespace harlow {

void thread_check_failed(const char* thread, const char* function) {
  std::fprintf(stderr, "omx_vdec::%s is bound to %s and was called from another thread\n",
               function, thread);
  std::abort();
}

}  // namespace harlow
