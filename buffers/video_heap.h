// The shared-memory heap over the one pmem region that holds every output buffer the component
// allocates. The client reaches the region (descriptor, base, size) through this object.
#ifndef HARLOW_BUFFERS_VIDEO_HEAP_H
#define HARLOW_BUFFERS_VIDEO_HEAP_H

#include "platform/memory_heap.h"

class VideoHeap : public android::MemoryHeapBase {
 public:
  // Describes the region `base` of `size` bytes over a duplicate of `fd`; the heap closes that
  // duplicate when it goes away, the caller keeps `fd` and the mapping.
  VideoHeap(int fd, unsigned int size, void* base);
  ~VideoHeap() override;
};

#endif  // HARLOW_BUFFERS_VIDEO_HEAP_H
