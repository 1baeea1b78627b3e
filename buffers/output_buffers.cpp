// The output port's buffers: the header array and its side records, the shared output region
// of the allocate road with its heap, a pmem buffer of the component's own per slot for plain
// use, the client's EGL images registered unchanged, and how all of it is given back.
//
// Client threads run all of this; m_out_buf_lock keeps two of them from building or releasing
// the same population at once. The message and driver-event threads read the arrays only while
// buffers circulate, and the arrays go only when no buffer is left.
#include <OMX_Core.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "buffers/free_slot.h"
#include "component/element_index.h"
#include "buffers/pmem_allocation.h"
#include "component/omx_records.h"
#include "component/omx_vdec.h"
#include "component/vdec_log.h"
#include "platform/syscalls.h"
#include "vexa_pmem.h"

namespace {

constexpr uint32_t k_max_output_buffers = 32;  // one mask word
constexpr uint8_t k_black_luma = 0x10;
constexpr uint8_t k_black_chroma = 0x80;

// What the client sees of a header before the road fills in its memory.
void init_header(OMX_BUFFERHEADERTYPE& hdr) {
  hdr.nSize = sizeof(OMX_BUFFERHEADERTYPE);
  hdr.nVersion.nVersion = harlow::k_omx_version;
  hdr.nOutputPortIndex = 1;
}

}  // namespace

int omx_vdec::output_slot(const void* hdr) const {
  return static_cast<int>(harlow::element_index(m_out_mem_ptr.load(), m_out_count.load(),
                                                sizeof(OMX_BUFFERHEADERTYPE), hdr));
}

bool omx_vdec::make_output_arrays(uint32_t count, uint32_t size) {
  // The three description arrays share one block: list, then entry, then info.
  const size_t block = count * (sizeof(pmem_private_list) + sizeof(pmem_private_entry) +
                                sizeof(pmem_private_info));
  OMX_BUFFERHEADERTYPE* headers =
      static_cast<OMX_BUFFERHEADERTYPE*>(std::calloc(count, sizeof(OMX_BUFFERHEADERTYPE)));
  void* privates = std::calloc(1, block);
  vdec_bufferinfo* records = static_cast<vdec_bufferinfo*>(std::calloc(count, sizeof(vdec_bufferinfo)));
  vdec_output_frame* frames =
      static_cast<vdec_output_frame*>(std::calloc(count, sizeof(vdec_output_frame)));
  if (headers == nullptr || privates == nullptr || records == nullptr || frames == nullptr) {
    VDEC_LOG("Output buf mem alloc failed[0x%x][0x%x]\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(headers)),
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(privates)));
    std::free(headers);
    std::free(privates);
    std::free(records);
    std::free(frames);
    return false;
  }
  uint8_t* at = static_cast<uint8_t*>(privates);
  m_out_pmem_private.list = reinterpret_cast<pmem_private_list*>(at);
  at += count * sizeof(pmem_private_list);
  m_out_pmem_private.entry = reinterpret_cast<pmem_private_entry*>(at);
  at += count * sizeof(pmem_private_entry);
  m_out_pmem_private.info = reinterpret_cast<pmem_private_info*>(at);
  m_out_mem_ptr = headers;
  drv_ctx.m_out_drv_buffers = records;
  drv_ctx.m_out_frame_records = frames;
  m_out_count = count;
  m_out_size = size;
  m_out_registered = 0;
  return true;
}

void omx_vdec::link_output_slots() {
  for (uint32_t i = 0; i < m_out_count; ++i) {
    OMX_BUFFERHEADERTYPE& hdr = m_out_mem_ptr[i];
    init_header(hdr);
    m_out_pmem_private.list[i] = pmem_private_list{1, &m_out_pmem_private.entry[i]};
    m_out_pmem_private.entry[i] = pmem_private_entry{PMEM_PRIVATE_TYPE_PMEM,
                                                     &m_out_pmem_private.info[i]};
    hdr.pPlatformPrivate = &m_out_pmem_private.list[i];
    hdr.pOutputPortPrivate = &drv_ctx.m_out_frame_records[i];
    drv_ctx.m_out_frame_records[i].client_data = &drv_ctx.m_out_drv_buffers[i];
  }
}

bool omx_vdec::register_output_slot(uint32_t slot) {
  vdec_bufferreg_cmd reg = {VDEC_BUFFER_TYPE_OUTPUT, drv_ctx.m_out_drv_buffers[slot]};
  vdec_ioctl_args args = {&reg, nullptr};
  if (harlow::sys::ioctl(drv_ctx.video_driver_fd.get(), VDEC_IOCTL_SET_BUFFER, &args) < 0) {
    VDEC_LOG("\n Set output buffer failed");
    return false;
  }
  m_out_registered |= 1u << slot;
  return true;
}

void omx_vdec::drop_empty_output_population() {
  // A population that never handed out a buffer is not kept: a later call may find other
  // requirements, and every array and region must match the population that uses it.
  if (m_out_mem_ptr != nullptr && m_out_alloc_mask.load() == 0) free_output_buffer_header();
}

OMX_ERRORTYPE omx_vdec::allocate_output_buffer(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE** bufferHdr,
                                               OMX_U32, OMX_PTR appData, OMX_U32) {
  if (bufferHdr == nullptr) return OMX_ErrorBadParameter;
  harlow::MutexLock guard(m_out_buf_lock);
  if (m_out_mem_ptr != nullptr && m_out_road != output_road::allocate) {
    VDEC_LOG("\n Output port holds buffers of another kind");
    return OMX_ErrorIncorrectStateOperation;
  }

  if (m_out_mem_ptr == nullptr) {
    VDEC_LOG("\n Allocate o/p buffer case - Header List allocation");
    vdec_allocatorproperty req;
    {
      harlow::MutexLock lock(m_req_lock);
      req = drv_ctx.op_buf;
    }
    const uint32_t count = req.actual_count;
    const uint32_t size = req.buffer_size;
    const uint64_t total = static_cast<uint64_t>(count) * size;
    if (count == 0 || count > k_max_output_buffers || size == 0 || total > UINT32_MAX) {
      VDEC_LOG("All the Output Buffers have been Allocated ; Returning Insufficient \n");
      return OMX_ErrorInsufficientResources;
    }
    harlow::pmem_mapping region;
    switch (harlow::pmem_allocate(static_cast<uint32_t>(total), req.alignment, &region)) {
      case harlow::pmem_step::none:
        break;
      case harlow::pmem_step::open:
        VDEC_LOG("\nERROR:pmem fd for output buffer %d", static_cast<int>(size));
        return OMX_ErrorInsufficientResources;
      case harlow::pmem_step::align:
        VDEC_LOG("\n align_pmem_buffers() failed");
        return OMX_ErrorInsufficientResources;
      case harlow::pmem_step::map:
        VDEC_LOG("\n MMAP failed for Size %d", static_cast<int>(size));
        return OMX_ErrorInsufficientResources;
    }
    if (!make_output_arrays(count, size)) {
      harlow::pmem_release(region.fd, region.base, region.size);
      return OMX_ErrorInsufficientResources;
    }
    m_out_heap = new VideoHeap(region.fd, region.size, region.base);
    m_out_road = output_road::allocate;
    link_output_slots();
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t offset = size * i;  // below total, which fits 32 bits
      m_out_mem_ptr[i].nAllocLen = size;
      m_out_mem_ptr[i].pAppPrivate = appData;
      m_out_pmem_private.info[i] = pmem_private_info{0, offset};
      drv_ctx.m_out_drv_buffers[i] =
          vdec_bufferinfo{region.base + offset, 0, region.fd, offset, 0};
    }
    // Record 0 describes the whole region: it is what the release unmaps.
    drv_ctx.m_out_drv_buffers[0].mapped_size = region.size;
  }

  const long found = harlow::lowest_free_slot(m_out_alloc_mask.load(), m_out_count);
  if (found < 0) {
    VDEC_LOG("All the Output Buffers have been Allocated ; Returning Insufficient \n");
    return OMX_ErrorInsufficientResources;
  }
  const uint32_t slot = static_cast<uint32_t>(found);
  vdec_bufferinfo& record = drv_ctx.m_out_drv_buffers[slot];
  m_out_pmem_private.info[slot] =
      pmem_private_info{reinterpret_cast<intptr_t>(m_out_heap.get()), record.pmem_offset};
  record.buffer_length = m_out_size;

  // A buffer the client shows before the first picture comes shows black, whatever the layout.
  vdec_picsize picture;
  {
    harlow::MutexLock lock(m_req_lock);
    picture = drv_ctx.video_resolution;
  }
  const uint64_t luma = static_cast<uint64_t>(picture.stride) * picture.scan_lines;
  const uint32_t luma_bytes = luma < m_out_size ? static_cast<uint32_t>(luma) : m_out_size;
  std::memset(record.buffer_address, k_black_luma, luma_bytes);
  std::memset(record.buffer_address + luma_bytes, k_black_chroma, m_out_size - luma_bytes);

  if (!register_output_slot(slot)) {
    drop_empty_output_population();
    return OMX_ErrorInsufficientResources;
  }
  OMX_BUFFERHEADERTYPE* hdr = &m_out_mem_ptr[slot];
  hdr->pBuffer = record.buffer_address;
  hdr->pAppPrivate = appData;
  hdr->nFilledLen = 0;
  hdr->nOffset = 0;
  hdr->nFlags = 0;
  *bufferHdr = hdr;
  m_out_alloc_mask.fetch_or(1u << slot);
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_vdec::allocate_output_headers() {
  if (m_out_mem_ptr != nullptr) return OMX_ErrorInsufficientResources;
  VDEC_LOG("\n Use o/p buffer case - Header List allocation");
  vdec_allocatorproperty req;
  {
    harlow::MutexLock lock(m_req_lock);
    req = drv_ctx.op_buf;
  }
  if (req.actual_count == 0 || req.actual_count > k_max_output_buffers || req.buffer_size == 0) {
    return OMX_ErrorInsufficientResources;
  }
  if (!make_output_arrays(req.actual_count, req.buffer_size)) {
    return OMX_ErrorInsufficientResources;
  }
  link_output_slots();
  for (uint32_t i = 0; i < m_out_count; ++i) {
    m_out_pmem_private.info[i] = pmem_private_info{0, 0};
    drv_ctx.m_out_drv_buffers[i] = vdec_bufferinfo{nullptr, 0, -1, 0, 0};
  }
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_vdec::use_output_buffer(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE** bufferHdr,
                                          OMX_U32, OMX_PTR appData, OMX_U32 bytes,
                                          OMX_U8* buffer, const pmem_private_list* egl) {
  if (bufferHdr == nullptr) return OMX_ErrorBadParameter;
  const output_road road = egl != nullptr ? output_road::egl : output_road::use;
  harlow::MutexLock guard(m_out_buf_lock);
  if (m_out_mem_ptr != nullptr && m_out_road != road) {
    VDEC_LOG("\n Output port holds buffers of another kind");
    return OMX_ErrorIncorrectStateOperation;
  }
  if (m_out_mem_ptr == nullptr) {
    const OMX_ERRORTYPE made = allocate_output_headers();
    if (made != OMX_ErrorNone) return made;
    m_out_road = road;
    m_use_egl_image = road == output_road::egl;
    // The driver writes into the slot's own pmem; the client reads its own buffer.
    m_out_copy_to_client = road == output_road::use;
  }
  const long found = harlow::lowest_free_slot(m_out_alloc_mask.load(), m_out_count);
  if (found < 0) {
    drop_empty_output_population();
    return OMX_ErrorInsufficientResources;
  }
  const uint32_t slot = static_cast<uint32_t>(found);
  const uint32_t size = m_out_size;
  vdec_bufferinfo& record = drv_ctx.m_out_drv_buffers[slot];

  if (road == output_road::egl) {
    if (bytes == 0 || buffer == nullptr) {
      VDEC_LOG("\n Bad parameters for use buffer in EGL image case");
      drop_empty_output_population();
      return OMX_ErrorBadParameter;
    }
    const pmem_private_entry* entry = egl->entries;
    if (egl->entry_count == 0 || entry == nullptr || entry->info == nullptr ||
        entry->type != PMEM_PRIVATE_TYPE_PMEM || entry->info->pmem_fd < 0 ||
        entry->info->pmem_fd > INT32_MAX || entry->info->offset > UINT32_MAX - size) {
      VDEC_LOG("\n Pmem info not valid in use buffer");
      drop_empty_output_population();
      return OMX_ErrorBadParameter;
    }
    record = vdec_bufferinfo{buffer, size, static_cast<int>(entry->info->pmem_fd),
                             entry->info->offset, size};
  } else {
    if (bytes < size) {
      // Every picture is copied into this buffer; it must hold one.
      VDEC_LOG("\n Client buffer of %u bytes below the output size %u",
               static_cast<unsigned>(bytes), size);
      drop_empty_output_population();
      return OMX_ErrorBadParameter;
    }
    harlow::pmem_mapping own;
    const harlow::pmem_step failed = harlow::pmem_allocate(size, port_alignment(1), &own);
    if (failed != harlow::pmem_step::none) {
      if (failed == harlow::pmem_step::align) VDEC_LOG("\n align_pmem_buffers() failed");
      drop_empty_output_population();
      return OMX_ErrorInsufficientResources;
    }
    record = vdec_bufferinfo{own.base, size, own.fd, 0, size};
  }
  m_out_pmem_private.info[slot] = pmem_private_info{record.pmem_fd, record.pmem_offset};

  if (!register_output_slot(slot)) {
    if (road == output_road::use) harlow::pmem_release(record.pmem_fd, record.buffer_address,
                                                       record.mapped_size);
    record = vdec_bufferinfo{nullptr, 0, -1, 0, 0};
    m_out_pmem_private.info[slot] = pmem_private_info{0, 0};
    drop_empty_output_population();
    return OMX_ErrorInsufficientResources;
  }
  OMX_BUFFERHEADERTYPE* hdr = &m_out_mem_ptr[slot];
  hdr->nAllocLen = size;
  hdr->nFilledLen = 0;
  hdr->nOffset = 0;
  hdr->nFlags = 0;
  hdr->pBuffer = buffer;
  hdr->pAppPrivate = appData;
  *bufferHdr = hdr;
  m_out_alloc_mask.fetch_or(1u << slot);
  return OMX_ErrorNone;
}

void omx_vdec::release_output_memory(uint32_t slot) {
  vdec_bufferinfo* records = drv_ctx.m_out_drv_buffers;
  switch (m_out_road) {
    case output_road::use:
      // Each plain-use slot owns its pmem.
      harlow::pmem_release(records[slot].pmem_fd, records[slot].buffer_address,
                           records[slot].mapped_size);
      records[slot].pmem_fd = -1;
      records[slot].buffer_address = nullptr;
      break;
    case output_road::allocate:
      // The region, described by record 0, lives as long as any buffer of it is registered:
      // the driver may still write into the others.
      if (m_out_registered == 0 && records[0].pmem_fd > 0) {
        harlow::pmem_release(records[0].pmem_fd, records[0].buffer_address,
                             records[0].mapped_size);
        for (uint32_t i = 0; i < m_out_count; ++i) records[i].pmem_fd = -1;
        m_out_heap.clear();
      }
      break;
    case output_road::egl:
    case output_road::none:
      // The client's images stay the client's.
      break;
  }
}

OMX_ERRORTYPE omx_vdec::free_output_buffer(OMX_BUFFERHEADERTYPE* bufferHdr) {
  if (bufferHdr == nullptr || m_out_mem_ptr == nullptr) return OMX_ErrorBadParameter;
  const int found = output_slot(bufferHdr);
  if (found < 0 || drv_ctx.m_out_drv_buffers == nullptr) return OMX_ErrorNone;
  const uint32_t slot = static_cast<uint32_t>(found);
  if ((m_out_registered & (1u << slot)) == 0) return OMX_ErrorNone;
  vdec_bufferreg_cmd reg = {VDEC_BUFFER_TYPE_OUTPUT, drv_ctx.m_out_drv_buffers[slot]};
  vdec_ioctl_args args = {&reg, nullptr};
  if (harlow::sys::ioctl(drv_ctx.video_driver_fd.get(), VDEC_IOCTL_FREE_BUFFER, &args) < 0) {
    VDEC_LOG("\nRelease output buffer failed in VCD");
  }
  m_out_registered &= ~(1u << slot);
  release_output_memory(slot);
  return OMX_ErrorNone;
}

void omx_vdec::free_output_buffer_header() {
  VDEC_LOG("\n ALL output buffers are freed/released");
  vdec_bufferinfo* records = drv_ctx.m_out_drv_buffers;
  if (records != nullptr) {
    // Whatever a failed or abandoned population still holds.
    if (m_out_road == output_road::allocate && records[0].pmem_fd > 0) {
      harlow::pmem_release(records[0].pmem_fd, records[0].buffer_address,
                           records[0].mapped_size);
    } else if (m_out_road == output_road::use) {
      for (uint32_t i = 0; i < m_out_count; ++i) {
        if (records[i].pmem_fd > 0) {
          harlow::pmem_release(records[i].pmem_fd, records[i].buffer_address,
                               records[i].mapped_size);
        }
      }
    }
  }
  m_out_heap.clear();
  m_out_copy_to_client = 0;
  m_use_egl_image = 0;
  std::free(m_out_mem_ptr);
  m_out_mem_ptr = nullptr;
  std::free(drv_ctx.m_out_frame_records);
  drv_ctx.m_out_frame_records = nullptr;
  std::free(drv_ctx.m_out_drv_buffers);
  drv_ctx.m_out_drv_buffers = nullptr;
  std::free(m_out_pmem_private.list);
  m_out_pmem_private = out_pmem_private{nullptr, nullptr, nullptr};
  m_out_count = 0;
  m_out_size = 0;
  m_out_registered = 0;
  m_out_road = output_road::none;
  m_out_alloc_mask.store(0);
  m_out_with_component.store(0);
  m_out_in_driver.store(0);
}

OMX_ERRORTYPE omx_vdec::free_output_port_buffer(OMX_BUFFERHEADERTYPE* bufferHdr) {
  {
    harlow::MutexLock guard(m_out_buf_lock);
    const int found = output_slot(bufferHdr);
    if (found < 0) {
      VDEC_LOG("Error: free_buffer , Port Index Invalid\n");
      return OMX_ErrorBadPortIndex;
    }
    m_out_alloc_mask.fetch_and(~(1u << static_cast<uint32_t>(found)));
    m_out_populated.store(0);
    // The header was found among the port's slots, which free_output_buffer never refuses.
    (void)free_output_buffer(bufferHdr);
    if (m_out_alloc_mask.load() == 0) free_output_buffer_header();
  }
  if (output_port_empty()) install_reconfig_after_release();
  return OMX_ErrorNone;
}

void omx_vdec::install_reconfig_after_release() {
  {
    harlow::MutexLock lock(m_req_lock);
    if (m_in_reconfig.load() == 0) return;
    drv_ctx.op_buf = m_new_out_buf_req;
    m_in_reconfig.store(0);
  }
  if (set_buffer_req(&drv_ctx.op_buf) != OMX_ErrorNone) {
    VDEC_LOG("set_buffer_req failed after the output buffers were freed");
    // The error reaches the client from the message thread, as every error does; a full ring
    // drops it with its own message, and this thread has no other road to the client.
    (void)post_event(0, 0, OMX_COMPONENT_GENERATE_HARDWARE_ERROR);
  }
}
