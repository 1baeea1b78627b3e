// Input buffers: internal pmem headers registered with the driver, the client-visible headers of
// arbitrary-bytes allocations and client memory, and their release.
#include <cstdlib>
#include <cstring>

#include "buffers/free_slot.h"
#include "buffers/pmem_allocation.h"
#include "component/element_index.h"
#include "component/omx_vdec.h"
#include "component/vdec_log.h"
#include "driver/vdec_driver.h"
#include "platform/syscalls.h"

namespace {

// Builds and tears down the input port's population. The first allocation fixes the buffer count,
// size and input mode and creates the arrays; each slot then gets pmem that is registered with the
// driver and described by a record and an internal header. Arbitrary-bytes allocations and client
// memory add a second, client-visible header per slot, paired by index with the internal one, its
// twin. Twins that the framer may fill are put on the free ring, which m_framer_lock guards
// together with the framer's current buffers. A failed step undoes its own slot, and once the port
// is empty the whole population is dropped so that the next attempt starts from the current
// requirements.
constexpr uint32_t k_max_port_buffers = 32;  // one bit per slot in a 32-bit mask
constexpr OMX_U32 k_header_version = 0x101;

// What allocate_input_slot logs for each pmem step that can fail.
constexpr const char* k_pmem_failure_message[] = {
    nullptr,                                          // none
    "\n open failed for pmem/tarv for input buffer",  // open
    "\n align_pmem_buffers() failed",                 // align
    "\n Map Failed to allocate input buffer",         // map
};

// The descriptor of -1 marks a slot without pmem: free_input_buffer stops at it and
// empty_this_buffer_proxy refuses to send such a slot.
vdec_bufferinfo empty_record() { return vdec_bufferinfo{nullptr, 0, -1, 0, 0}; }

}  // namespace

bool omx_vdec::align_pmem_buffers(int pmem_fd, uint32_t buffer_size, uint32_t alignment) {
  return harlow::pmem_aligned_allocate(pmem_fd, buffer_size, alignment);
}

// A negative result means the pointer is not one of the array's headers; callers test for that
// before they use the index for a shift or a lookup.
long omx_vdec::input_index(const OMX_BUFFERHEADERTYPE* array, const void* hdr) const {
  return harlow::element_index(array, m_inp_count.load(), sizeof(OMX_BUFFERHEADERTYPE), hdr);
}

// Can be called before every allocation: whatever already exists is kept, and only a missing array
// is created. If one calloc fails the other array stays, and the callers clean up through
// release_empty_input_population.
OMX_ERRORTYPE omx_vdec::create_input_arrays() {
  if (m_inp_mem_ptr != nullptr && drv_ctx.m_inp_drv_buffers != nullptr) return OMX_ErrorNone;
  // Count and size are copied once per population. Later changes to drv_ctx.ip_buf have no effect
  // until free_input_buffer_header sets the count back to zero, so the arrays and the loops over
  // them keep agreeing on their length.
  if (m_inp_count == 0) {
    vdec_allocatorproperty req;
    {
      harlow::MutexLock lock(m_req_lock);
      req = drv_ctx.ip_buf;
    }
    // A mask bit per slot: more buffers than bits cannot be tracked.
    if (req.actual_count == 0 || req.actual_count > k_max_port_buffers || req.buffer_size == 0) {
      return OMX_ErrorInsufficientResources;
    }
    m_inp_count = req.actual_count;
    m_inp_size = req.buffer_size;
    // Remembers the mode the buffers were made for. empty_this_buffer and input_road_allowed
    // compare it with the current mode, and the release uses it to decide who owns the heap
    // blocks.
    m_inp_population_arbitrary = m_arbitrary_bytes;
  }
  VDEC_LOG("\n Allocate i/p buffer Header: Cnt(%d) Sz(%d)", static_cast<int>(m_inp_count),
           static_cast<int>(m_inp_size));
  if (m_inp_mem_ptr == nullptr) {
    m_inp_mem_ptr = static_cast<OMX_BUFFERHEADERTYPE*>(
        std::calloc(m_inp_count, sizeof(OMX_BUFFERHEADERTYPE)));
  }
  if (drv_ctx.m_inp_drv_buffers == nullptr) {
    drv_ctx.m_inp_drv_buffers =
        static_cast<vdec_bufferinfo*>(std::calloc(m_inp_count, sizeof(vdec_bufferinfo)));
    if (drv_ctx.m_inp_drv_buffers != nullptr) {
      for (uint32_t i = 0; i < m_inp_count; ++i) drv_ctx.m_inp_drv_buffers[i] = empty_record();
    }
  }
  if (m_inp_mem_ptr == nullptr || drv_ctx.m_inp_drv_buffers == nullptr) {
    return OMX_ErrorInsufficientResources;
  }
  return OMX_ErrorNone;
}

bool omx_vdec::create_input_heap_arrays() {
  // Must come first, because it sets m_inp_count, which sizes the two arrays below.
  if (create_input_arrays() != OMX_ErrorNone) return false;
  if (m_inp_heap_ptr == nullptr) {
    m_inp_heap_ptr = static_cast<OMX_BUFFERHEADERTYPE*>(
        std::calloc(m_inp_count, sizeof(OMX_BUFFERHEADERTYPE)));
  }
  if (m_inp_pmem_hdr == nullptr) {
    m_inp_pmem_hdr = static_cast<OMX_BUFFERHEADERTYPE**>(
        std::calloc(m_inp_count, sizeof(OMX_BUFFERHEADERTYPE*)));
  }
  return m_inp_heap_ptr != nullptr && m_inp_pmem_hdr != nullptr;
}

// An empty port accepts either kind of buffer, after leftovers are dropped. Otherwise the new
// buffer must match the existing ones: with one client buffer registered, m_inp_use_buffer is 1,
// so use == false is refused, and so is any request after the input mode has changed.
bool omx_vdec::input_road_allowed(bool use) {
  if (input_port_empty()) {
    release_empty_input_population();
    return true;
  }
  return (m_inp_use_buffer != 0) == use && m_inp_population_arbitrary == m_arbitrary_bytes;
}

// Does nothing while the port still holds buffers, so a failed allocation of slot 2 leaves slots 0
// and 1 untouched.
void omx_vdec::release_empty_input_population() {
  if (!input_port_empty()) return;
  if (m_inp_mem_ptr != nullptr || m_inp_heap_ptr != nullptr || m_inp_pmem_hdr != nullptr ||
      drv_ctx.m_inp_drv_buffers != nullptr || m_inp_count != 0) {
    free_input_buffer_header();
  }
}

// The allocation bit is set last, after the driver has accepted the buffer, so each failure leaves
// the slot free for another try. The slot must also be clear in m_inp_alloc_mask, even when the
// caller picked it from a different mask or counter.
OMX_ERRORTYPE omx_vdec::allocate_input_slot(uint32_t slot, OMX_PTR appData,
                                            OMX_BUFFERHEADERTYPE** out) {
  if (slot >= m_inp_count || (m_inp_alloc_mask.load() & (1u << slot)) != 0) {
    VDEC_LOG("\nERROR:Input Buffer Index not found");
    return OMX_ErrorInsufficientResources;
  }
  harlow::pmem_mapping map;
  const harlow::pmem_step failed = harlow::pmem_allocate(m_inp_size, port_alignment(0), &map);
  if (failed != harlow::pmem_step::none) {
    VDEC_LOG("%s", k_pmem_failure_message[static_cast<int>(failed)]);
    return OMX_ErrorInsufficientResources;
  }
  vdec_bufferinfo& record = drv_ctx.m_inp_drv_buffers[slot];
  record = vdec_bufferinfo{map.base, m_inp_size, map.fd, 0, m_inp_size};

  // The command carries its own copy of the record, so the record has to be filled in before this
  // line.
  vdec_bufferreg_cmd reg{VDEC_BUFFER_TYPE_INPUT, record};
  vdec_ioctl_args args = {&reg, nullptr};
  if (harlow::sys::ioctl(drv_ctx.video_driver_fd.get(), VDEC_IOCTL_SET_BUFFER, &args) < 0) {
    VDEC_LOG("\n Set Buffers Failed");
    harlow::pmem_release(map.fd, map.base, map.size);
    record = empty_record();
    return OMX_ErrorInsufficientResources;
  }

  OMX_BUFFERHEADERTYPE* header = &m_inp_mem_ptr[slot];
  header->nSize = sizeof(OMX_BUFFERHEADERTYPE);
  header->nVersion.nVersion = k_header_version;
  header->pBuffer = map.base;
  header->nAllocLen = m_inp_size;
  header->pAppPrivate = appData;
  // The header points into the record array, and empty_this_buffer_proxy checks for exactly this
  // address. The array must therefore stay in place as long as the headers are in use.
  header->pInputPortPrivate = &record;
  header->nInputPortIndex = 0;
  m_inp_alloc_mask.fetch_or(1u << slot);
  *out = header;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_vdec::allocate_input_buffer(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE** bufferHdr,
                                              OMX_U32, OMX_PTR appData, OMX_U32) {
  if (bufferHdr == nullptr) return OMX_ErrorBadParameter;
  OMX_ERRORTYPE result = create_input_arrays();
  if (result == OMX_ErrorNone) {
    const long slot = harlow::lowest_free_slot(m_inp_alloc_mask.load(), m_inp_count);
    if (slot < 0) {
      VDEC_LOG("\nERROR:Input Buffer Index not found");
      result = OMX_ErrorInsufficientResources;
    } else {
      result = allocate_input_slot(static_cast<uint32_t>(slot), appData, bufferHdr);
    }
  }
  if (result != OMX_ErrorNone) release_empty_input_population();
  return result;
}

OMX_ERRORTYPE omx_vdec::allocate_input_heap_buffer(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE** bufferHdr,
                                                   OMX_U32, OMX_PTR appData, OMX_U32) {
  if (bufferHdr == nullptr) return OMX_ErrorBadParameter;
  if (m_inp_count == 0) {
    harlow::MutexLock lock(m_req_lock);
    // Answers a count of zero with OMX_ErrorBadParameter, where create_input_arrays would report
    // insufficient resources. The lock ends with this block, before create_input_arrays takes it
    // again.
    if (drv_ctx.ip_buf.actual_count == 0) return OMX_ErrorBadParameter;
  }
  if (!create_input_heap_arrays()) {
    VDEC_LOG("\n m_inp_heap_ptr Allocation failed ");
    release_empty_input_population();
    return OMX_ErrorInsufficientResources;
  }
  // With four buffers and a mask of binary 101, slot 1 is taken. The twin uses the same number, so
  // both masks have to agree on which slots are free.
  const long found = harlow::lowest_free_slot(m_heap_alloc_mask, m_inp_count);
  if (found < 0) return OMX_ErrorBadParameter;
  const uint32_t slot = static_cast<uint32_t>(found);
  auto* block = static_cast<OMX_U8*>(std::malloc(m_inp_size));
  if (block == nullptr) {
    release_empty_input_population();
    return OMX_ErrorInsufficientResources;
  }
  OMX_BUFFERHEADERTYPE* visible = &m_inp_heap_ptr[slot];
  OMX_BUFFERHEADERTYPE* twin = nullptr;
  OMX_ERRORTYPE result = allocate_input_slot(slot, appData, &twin);
  // On failure offer_to_framer has already released the twin and cleared its bit, so only the heap
  // block is left to free here.
  if (result == OMX_ErrorNone) result = offer_to_framer(slot, twin);
  if (result != OMX_ErrorNone) {
    // The client-visible slot goes back with its twin, so header i always pairs with twin i.
    std::free(block);
    release_empty_input_population();
    return result;
  }
  m_inp_pmem_hdr[slot] = twin;
  visible->nSize = sizeof(OMX_BUFFERHEADERTYPE);
  visible->nVersion.nVersion = k_header_version;
  visible->pBuffer = block;
  visible->nAllocLen = m_inp_size;
  visible->pAppPrivate = appData;
  visible->nInputPortIndex = 0;
  m_heap_alloc_mask |= 1u << slot;
  *bufferHdr = visible;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_vdec::use_input_heap_buffers(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE** bufferHdr,
                                               OMX_U32, OMX_PTR appData, OMX_U32 bytes,
                                               OMX_U8* buffer) {
  if (bufferHdr == nullptr) return OMX_ErrorBadParameter;
  if (!create_input_heap_arrays()) {
    VDEC_LOG("Insufficent memory");
    release_empty_input_population();
    return OMX_ErrorInsufficientResources;
  }
  if (m_inp_use_count >= m_inp_count) {
    VDEC_LOG("All i/p buffers have been set!");
    return OMX_ErrorInsufficientResources;
  }
  // Client buffers fill the slots in order, and the count moves on only after success, so a failed
  // call tries the same slot again.
  const uint32_t slot = m_inp_use_count;
  OMX_BUFFERHEADERTYPE* twin = nullptr;
  OMX_ERRORTYPE result = allocate_input_slot(slot, appData, &twin);
  // Only the framer takes internal headers off the free ring; frame mode copies each frame into
  // the slot's own twin instead.
  if (result == OMX_ErrorNone && m_arbitrary_bytes) result = offer_to_framer(slot, twin);
  if (result != OMX_ErrorNone) {
    release_empty_input_population();
    return result;
  }
  // Set only once a slot has succeeded. From here client_input_slot looks headers up in the heap
  // array, and the release leaves pBuffer to the client.
  m_inp_use_buffer = 1;
  OMX_BUFFERHEADERTYPE* visible = &m_inp_heap_ptr[slot];
  std::memset(visible, 0, sizeof(*visible));
  visible->nSize = sizeof(OMX_BUFFERHEADERTYPE);
  visible->nVersion.nVersion = k_header_version;
  visible->pBuffer = buffer;
  visible->nAllocLen = bytes;
  visible->pAppPrivate = appData;
  visible->nInputPortIndex = 0;
  visible->nOutputPortIndex = 0x7FFFFFFF;
  m_inp_pmem_hdr[slot] = twin;
  VDEC_LOG("\n Heap buffer(%p) Pmem buffer(%p)", static_cast<void*>(visible),
           static_cast<void*>(twin));
  ++m_inp_use_count;
  *bufferHdr = visible;
  return OMX_ErrorNone;
}

// The lock is held across the undo as well, because free_input_buffer also goes through the ring.
// The twin's address is the entry's first value, which forget_free_input searches for.
OMX_ERRORTYPE omx_vdec::offer_to_framer(uint32_t slot, OMX_BUFFERHEADERTYPE* twin) {
  harlow::MutexLock framer(m_framer_lock);
  if (m_input_free_q.insert_entry(reinterpret_cast<uintptr_t>(twin), 0, 0)) return OMX_ErrorNone;
  VDEC_LOG("\nERROR:Free_q is full");
  (void)free_input_buffer(twin);  // a slot of the arrays: cannot be refused
  m_inp_alloc_mask.fetch_and(~(1u << slot));
  return OMX_ErrorInsufficientResources;
}

// A header outside the array or a slot already released answers OMX_ErrorNone, so a repeated
// release is harmless. The allocation bit is not touched here; offer_to_framer and
// free_input_buffer_header clear it themselves.
OMX_ERRORTYPE omx_vdec::free_input_buffer(OMX_BUFFERHEADERTYPE* bufferHdr) {
  if (bufferHdr == nullptr || m_inp_mem_ptr == nullptr) return OMX_ErrorBadParameter;
  const long index = input_index(m_inp_mem_ptr, bufferHdr);
  if (index < 0 || drv_ctx.m_inp_drv_buffers == nullptr) return OMX_ErrorNone;
  vdec_bufferinfo& record = drv_ctx.m_inp_drv_buffers[index];
  if (record.pmem_fd <= 0) return OMX_ErrorNone;
  vdec_bufferreg_cmd reg{VDEC_BUFFER_TYPE_INPUT, record};
  vdec_ioctl_args args = {&reg, nullptr};
  const int rc = harlow::sys::ioctl(drv_ctx.video_driver_fd.get(), VDEC_IOCTL_FREE_BUFFER, &args);
  // A refusal by the driver is only logged; the pmem is released either way.
  if (rc < 0) VDEC_LOG("\nVDEC_IOCTL_FREE_BUFFER returned error %d", rc);
  harlow::pmem_release(record.pmem_fd, record.buffer_address, record.mapped_size);
  record = empty_record();
  // Without this the framer could later take a header off the ring whose memory is gone.
  forget_free_input(bufferHdr);
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_vdec::free_input_buffer(unsigned int bufferindex,
                                          OMX_BUFFERHEADERTYPE* pmem_bufferHdr) {
  if (bufferindex >= m_inp_count) return OMX_ErrorNone;
  // The heap block belongs to an arbitrary-bytes allocation only; client memory stays the
  // client's.
  if (m_inp_heap_ptr != nullptr && !m_inp_use_buffer && m_inp_population_arbitrary) {
    std::free(m_inp_heap_ptr[bufferindex].pBuffer);
    // The null makes a second release of the same index free nothing, which matters because
    // free_input_buffer_header visits every slot again.
    m_inp_heap_ptr[bufferindex].pBuffer = nullptr;
  }
  // Refused only without the header array: then there is no pmem to release.
  if (pmem_bufferHdr != nullptr) (void)free_input_buffer(pmem_bufferHdr);
  return OMX_ErrorNone;
}

// Turns the ring once, dropping the twin and keeping the order: A, B, C without B becomes A, C.
// The entry count is read before the loop, since the entries put back would otherwise be visited
// again.
void omx_vdec::forget_free_input(const OMX_BUFFERHEADERTYPE* twin) {
  if (m_arb_dst_buffer == twin) m_arb_dst_buffer = nullptr;
  const uint32_t entries = m_input_free_q.size();
  uintptr_t p1 = 0, p2 = 0, id = 0;
  // Each entry goes back where one was just taken off: the ring cannot be full.
  for (uint32_t i = 0; i < entries && m_input_free_q.pop_entry(&p1, &p2, &id); ++i) {
    if (p1 != reinterpret_cast<uintptr_t>(twin)) (void)m_input_free_q.insert_entry(p1, p2, id);
  }
}

void omx_vdec::free_input_buffer_header() {
  harlow::MutexLock framer(m_framer_lock);
  // Slots nobody freed (a partial population at deinit) lose their heap block and pmem here;
  // the index form of the release always answers OMX_ErrorNone.
  for (uint32_t i = 0; i < m_inp_count; ++i) {
    (void)free_input_buffer(i, m_inp_mem_ptr != nullptr ? &m_inp_mem_ptr[i] : nullptr);
  }
  // Cleared only after the loop, which reads this flag to tell the component's heap blocks from
  // client memory.
  m_inp_use_buffer = 0;
  m_inp_use_count = 0;
  m_input_free_q.clear();
  m_arb_dst_buffer = nullptr;
  m_arb_src_buffer = nullptr;
  std::free(m_inp_heap_ptr);
  m_inp_heap_ptr = nullptr;
  std::free(m_inp_pmem_hdr);
  m_inp_pmem_hdr = nullptr;
  std::free(m_inp_mem_ptr);
  m_inp_mem_ptr = nullptr;
  std::free(drv_ctx.m_inp_drv_buffers);
  drv_ctx.m_inp_drv_buffers = nullptr;
  m_inp_alloc_mask.store(0);
  m_heap_alloc_mask = 0;
  m_inp_in_driver.store(0);
  m_inp_away.store(0);
  m_inp_with_component.store(0);
  // Zero makes the next create_input_arrays read the port's requirements afresh.
  m_inp_count = 0;
  m_inp_size = 0;
  m_inp_population_arbitrary = 0;
}
