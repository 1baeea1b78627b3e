#include "buffers/video_heap.h"

#include "driver/pmem.h"
#include "platform/syscalls.h"

VideoHeap::VideoHeap(int fd, unsigned int size, void* base) {
  // A failed init leaves an empty heap; the client then sees descriptor -1.
  (void)init(harlow::sys::dup(fd), base, size, 0, PMEM_DEVICE_PATH);
}

VideoHeap::~VideoHeap() {}
