// The output port's buffers by the three roads: layout, black paint, registration, release in
// every order, failure at every step with nothing leaked, and deinit of a partial population.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <set>

#include "tests/component/output_buffer_fixture.h"

namespace harlow::test {
namespace {

// The empty subclass gives these tests a suite name of their own. The fixture's SetUp starts the
// component and reads n_ and s_ from its output requirement before each test body runs.
class OutputBuffersTest : public OutputBufferFixture {};

TEST_F(OutputBuffersTest, AllocateRoadLaysEverySlotOutInOneRegion) {
  // Clearing the log here makes the request counts below cover the allocations alone, without
  // anything sent while the component was started.
  harlow::emu::clear_requests();
  // The byte count the client asks for is not looked at.
  std::vector<OMX_BUFFERHEADERTYPE*> hdrs;
  for (uint32_t i = 0; i < n_; ++i) {
    OMX_BUFFERHEADERTYPE* hdr = nullptr;
    // Even slots ask for 0x7FFFFFFF bytes and odd ones for 1, yet every header must come back with
    // nAllocLen equal to s_.
    ASSERT_EQ(out_peer::allocate(c(), &hdr, this, i % 2 ? 1u : 0x7FFFFFFFu), OMX_ErrorNone);
    hdrs.push_back(hdr);
  }
  // One aligned allocation against n_ registrations shows that the region is made once and then
  // handed out slot by slot.
  EXPECT_EQ(harlow::emu::request_count(PMEM_IOCTL_ALIGNED_ALLOCATION), 1u);
  EXPECT_EQ(harlow::emu::request_count(VDEC_IOCTL_SET_BUFFER), n_);

  VideoHeap* heap = out_peer::heap(c());
  ASSERT_NE(heap, nullptr);
  uint8_t* base = out_peer::record(c(), 0).buffer_address;
  EXPECT_EQ(heap->getBase(), base);
  EXPECT_EQ(heap->getSize(), static_cast<size_t>(n_) * s_);
  EXPECT_GT(heap->getHeapID(), 0);
  EXPECT_NE(heap->getHeapID(), out_peer::record(c(), 0).pmem_fd);  // its own duplicate
  EXPECT_STREQ(heap->getDevice(), PMEM_DEVICE_PATH);
  // Record 0 alone carries the size of the mapping, and the later records carry 0. With 4 buffers
  // of 4096 bytes the offsets are 0, 4096, 8192 and 12288, and the mapped sizes are 16384, 0, 0
  // and 0.
  EXPECT_EQ(out_peer::record(c(), 0).mapped_size, n_ * s_);

  for (uint32_t i = 0; i < n_; ++i) {
    SCOPED_TRACE(i);
    OMX_BUFFERHEADERTYPE* hdr = hdrs[i];
    ASSERT_EQ(hdr, &out_peer::headers(c())[i]);  // lowest free slot first
    const vdec_bufferinfo& rec = out_peer::record(c(), i);
    EXPECT_EQ(hdr->nSize, sizeof(OMX_BUFFERHEADERTYPE));
    EXPECT_EQ(hdr->nVersion.nVersion, 0x101u);
    EXPECT_EQ(hdr->nOutputPortIndex, 1u);
    EXPECT_EQ(hdr->nAllocLen, s_);
    EXPECT_EQ(hdr->pAppPrivate, this);
    EXPECT_EQ(hdr->pBuffer, base + static_cast<size_t>(s_) * i);
    EXPECT_EQ(rec.buffer_address, hdr->pBuffer);
    EXPECT_EQ(rec.buffer_length, s_);
    EXPECT_EQ(rec.pmem_offset, s_ * i);
    EXPECT_EQ(rec.pmem_fd, out_peer::record(c(), 0).pmem_fd);
    if (i > 0) {
      EXPECT_EQ(rec.mapped_size, 0u);
    }
    auto* list = static_cast<pmem_private_list*>(hdr->pPlatformPrivate);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->entry_count, 1u);
    EXPECT_EQ(list->entries->type, PMEM_PRIVATE_TYPE_PMEM);
    // On the allocate road this field holds the heap's address as an integer, not a descriptor.
    // Code that reads it has to know which road made the buffer, because plain use and EGL put a
    // real descriptor here.
    EXPECT_EQ(list->entries->info->pmem_fd, reinterpret_cast<intptr_t>(heap));
    EXPECT_EQ(list->entries->info->offset, s_ * i);
    auto* frame = static_cast<vdec_output_frame*>(hdr->pOutputPortPrivate);
    EXPECT_EQ(frame, &out_peer::frame(c(), i));
    // The frame points back at the record of its slot, so whoever gets a frame can reach the
    // buffer's registration without a search.
    EXPECT_EQ(frame->client_data, &rec);
  }

  // Every slot is taken by now, so this is call n_ + 1. It must leave the caller's pointer null as
  // well as return the error.
  OMX_BUFFERHEADERTYPE* extra = nullptr;
  EXPECT_EQ(out_peer::allocate(c(), &extra, this, s_), OMX_ErrorInsufficientResources);
  EXPECT_EQ(extra, nullptr);
  EXPECT_TRUE(harlow::log::captured_contains(
      "All the Output Buffers have been Allocated ; Returning Insufficient \n"));
}

TEST_F(OutputBuffersTest, NewBuffersArePaintedBlackWithinTheirSize) {
  const vdec_picsize pic = out_peer::resolution(c());
  // The luma plane is stride times scan lines. The clamp to s_ keeps p + luma inside the buffer
  // for the checks below, whatever the resolution says.
  const size_t luma = std::min<size_t>(static_cast<size_t>(pic.stride) * pic.scan_lines, s_);
  ASSERT_GT(luma, 0u);
  auto hdrs = allocate(2);
  // Black is 0x10 in the luma plane and 0x80 in the chroma after it. The second range runs to s_,
  // so any padding behind the picture has to be painted too.
  auto black = [&](OMX_BUFFERHEADERTYPE* hdr) {
    const uint8_t* p = hdr->pBuffer;
    return std::all_of(p, p + luma, [](uint8_t b) { return b == 0x10; }) &&
           std::all_of(p + luma, p + s_, [](uint8_t b) { return b == 0x80; });
  };
  EXPECT_TRUE(black(hdrs[0]));
  EXPECT_TRUE(black(hdrs[1]));

  // A freed slot is the next one out, painted and registered again; its neighbour is untouched.
  std::memset(hdrs[0]->pBuffer, 0x55, s_);
  // 0x55 and 0x66 differ from both paint values. A slot that was not repainted would therefore
  // fail the black check, and a neighbour painted by mistake would lose its 0x66.
  std::memset(hdrs[1]->pBuffer, 0x66, s_);
  harlow::emu::clear_requests();
  ASSERT_EQ(out_peer::release(c(), hdrs[0]), OMX_ErrorNone);
  OMX_BUFFERHEADERTYPE* again = nullptr;
  ASSERT_EQ(out_peer::allocate(c(), &again, this, s_), OMX_ErrorNone);
  EXPECT_EQ(again, hdrs[0]);
  EXPECT_TRUE(black(again));
  EXPECT_EQ(hdrs[1]->pBuffer[0], 0x66);
  EXPECT_EQ(harlow::emu::request_count(VDEC_IOCTL_FREE_BUFFER), 1u);
  EXPECT_EQ(harlow::emu::request_count(VDEC_IOCTL_SET_BUFFER), 1u);
}

TEST_F(OutputBuffersTest, RegionLivesUntilTheLastBufferAndAClientReferenceKeepsTheHeap) {
  const pmem_holdings before = holdings();
  auto hdrs = allocate(n_);
  auto* info = static_cast<pmem_private_list*>(hdrs[0]->pPlatformPrivate)->entries->info;
  // The private info holds the heap's address, and the strong pointer adds a reference of the
  // client's own. It has to be taken while the buffers exist, since the component drops its
  // reference with the last release.
  android::sp<android::MemoryHeapBase> client_ref(reinterpret_cast<VideoHeap*>(info->pmem_fd));
  const int heap_fd = client_ref->getHeapID();
  const int mapped = pmem_mapping_count();
  ASSERT_GT(mapped, before.mappings);

  // Freed in an order that starts neither at the first nor at the last slot.
  std::vector<uint32_t> order;
  // For n_ = 4 the order is 1, 2, 3, 0. Slot 0, whose record carries the size of the whole
  // mapping, goes last.
  for (uint32_t i = 1; i < n_; ++i) order.push_back(i);
  order.push_back(0);
  // The bound k + 1 < size holds the last entry back, so that its release, the one that takes the
  // region down, can be checked separately below.
  for (size_t k = 0; k + 1 < order.size(); ++k) {
    ASSERT_EQ(out_peer::release(c(), hdrs[order[k]]), OMX_ErrorNone);
    // The driver may still write into the buffers left: the region stays mapped.
    EXPECT_EQ(pmem_mapping_count(), mapped);
    EXPECT_NE(out_peer::heap(c()), nullptr);
  }
  ASSERT_EQ(out_peer::release(c(), hdrs[order.back()]), OMX_ErrorNone);
  EXPECT_FALSE(out_peer::has_arrays(c()));
  EXPECT_EQ(out_peer::heap(c()), nullptr);
  EXPECT_LT(pmem_mapping_count(), mapped);

  // The client's reference keeps the heap and its descriptor; the region is its own to map.
  EXPECT_EQ(client_ref->getStrongCount(), 1);
  EXPECT_GE(fcntl(heap_fd, F_GETFD), 0);
  void* view = harlow::sys::mmap(nullptr, s_, PROT_READ, MAP_SHARED, heap_fd, 0);
  ASSERT_NE(view, MAP_FAILED);
  // The first byte still has its luma paint, so the memory behind the descriptor outlived the
  // component's mapping of it.
  EXPECT_EQ(static_cast<uint8_t*>(view)[0], 0x10);
  harlow::sys::munmap(view, s_);
  // The view and the reference both have to go before the comparison, or the client's own mapping
  // and descriptor would be counted as a leak.
  client_ref.clear();
  EXPECT_EQ(holdings(), before);
  EXPECT_EQ(harlow::emu::latest_decoder()->registered(1), 0u);
}

// One step of a road made to fail.
struct failure_case {
  const char* name;
  harlow::sys::fault sys_fault;  // which == call::pipe means none
  unsigned long refused_request;  // emulator refusal, 0 for none
};

// Each entry fails one step later than the one before it, so there is more to undo each time:
// nothing after a failed open, but a descriptor and a mapping after a refused registration.
const failure_case k_allocate_failures[] = {
    {"open", {harlow::sys::call::open, PMEM_DEVICE_PATH}, 0},
    {"align", {harlow::sys::call::ioctl, nullptr, PMEM_IOCTL_ALIGNED_ALLOCATION}, 0},
    {"map", {harlow::sys::call::mmap}, 0},
    {"register", {harlow::sys::call::pipe}, VDEC_IOCTL_SET_BUFFER},
};

// Arms the system call fault, the emulator refusal or both. A case marked with call::pipe arms
// only the emulator. Callers clear both kinds afterwards so that no fault reaches the next case.
void inject(const failure_case& f) {
  if (f.sys_fault.which != harlow::sys::call::pipe) harlow::sys::inject(f.sys_fault);
  if (f.refused_request != 0) harlow::emu::refuse(f.refused_request);
}

TEST_F(OutputBuffersTest, EveryFailedFirstAllocationUndoesEverything) {
  for (const failure_case& f : k_allocate_failures) {
    SCOPED_TRACE(f.name);
    // The snapshot is taken anew for each case and before the fault is armed, so a leak is
    // reported under the step that caused it.
    const pmem_holdings before = holdings();
    inject(f);
    OMX_BUFFERHEADERTYPE* hdr = nullptr;
    EXPECT_EQ(out_peer::allocate(c(), &hdr, this, s_), OMX_ErrorInsufficientResources);
    EXPECT_EQ(hdr, nullptr);
    EXPECT_FALSE(out_peer::has_arrays(c()));
    EXPECT_EQ(out_peer::heap(c()), nullptr);
    EXPECT_EQ(out_peer::mask(c()), 0u);
    EXPECT_EQ(holdings(), before);
    harlow::sys::clear_faults();
    harlow::emu::clear_faults();
  }
  // Nothing stale is left in the way of a good population.
  auto hdrs = allocate(n_);
  // A full population has its n_ lowest bits set: n_ = 4 gives 16 - 1 = 15. Shifting a 32-bit
  // value by 32 is undefined, so that count starts from 0u, and 0u - 1u wraps to all ones.
  EXPECT_EQ(out_peer::mask(c()), (n_ == 32 ? 0u : (1u << n_)) - 1u);
}

TEST_F(OutputBuffersTest, FailedLaterAllocationKeepsThePopulation) {
  auto hdrs = allocate(1);
  // The refusal is not cleared before the retry below, so the test relies on one refusal being
  // spent on one request.
  harlow::emu::refuse(VDEC_IOCTL_SET_BUFFER);
  OMX_BUFFERHEADERTYPE* hdr = nullptr;
  EXPECT_EQ(out_peer::allocate(c(), &hdr, this, s_), OMX_ErrorInsufficientResources);
  EXPECT_EQ(hdr, nullptr);
  EXPECT_EQ(out_peer::mask(c()), 1u);
  // The slot that failed is the next one out.
  ASSERT_EQ(out_peer::allocate(c(), &hdr, this, s_), OMX_ErrorNone);
  EXPECT_EQ(hdr, &out_peer::headers(c())[1]);
}

TEST_F(OutputBuffersTest, DescriptorZeroFromTheDeviceIsNeverUsed) {
  harlow::sys::fault zero{harlow::sys::call::open, PMEM_DEVICE_PATH};
  zero.zero_fd = true;
  harlow::sys::inject(zero);
  auto hdrs = allocate(1);
  EXPECT_GT(out_peer::record(c(), 0).pmem_fd, 0);
  // This proves that the fault was really hit. Without it the test would also pass if the device
  // had simply handed out an ordinary descriptor.
  EXPECT_EQ(harlow::sys::faults_fired(), 1);
}

TEST_F(OutputBuffersTest, CountAboveOneMaskWordOrZeroIsRefused) {
  vdec_allocatorproperty req = out_peer::output_req(c());
  // The mask of used slots has 32 bits, so 33 is the first count that does not fit, and 0 would
  // make a population without any slot.
  for (uint32_t count : {0u, 33u}) {
    SCOPED_TRACE(count);
    vdec_allocatorproperty changed = req;
    changed.actual_count = count;
    out_peer::set_output_req(c(), changed);
    const pmem_holdings before = holdings();
    OMX_BUFFERHEADERTYPE* hdr = nullptr;
    EXPECT_EQ(out_peer::allocate(c(), &hdr, this, s_), OMX_ErrorInsufficientResources);
    // The client buffer is of full size, so use is refused for the count and not for a short
    // buffer.
    std::vector<OMX_U8> mem(s_);
    EXPECT_EQ(out_peer::use(c(), &hdr, this, s_, mem.data()), OMX_ErrorInsufficientResources);
    EXPECT_EQ(hdr, nullptr);
    EXPECT_FALSE(out_peer::has_arrays(c()));
    EXPECT_EQ(holdings(), before);
  }
  out_peer::set_output_req(c(), req);
}

TEST_F(OutputBuffersTest, PopulationKeepsItsCountAndSizeWhenRequirementsChange) {
  auto hdrs = allocate(1);
  vdec_allocatorproperty req = out_peer::output_req(c());
  vdec_allocatorproperty grown = req;
  grown.actual_count = req.actual_count + 4;
  grown.buffer_size = req.buffer_size * 2;
  // The change comes after the first buffer, when the region already exists. The old n_ and s_
  // must still hold: n_ - 1 more calls succeed and the next is refused, although the requirement
  // now allows four more.
  out_peer::set_output_req(c(), grown);
  // The rest of the population still comes from the region it was made with.
  for (uint32_t i = 1; i < n_; ++i) {
    OMX_BUFFERHEADERTYPE* hdr = nullptr;
    ASSERT_EQ(out_peer::allocate(c(), &hdr, this, s_), OMX_ErrorNone);
    EXPECT_EQ(hdr->nAllocLen, s_);
    hdrs.push_back(hdr);
  }
  OMX_BUFFERHEADERTYPE* hdr = nullptr;
  EXPECT_EQ(out_peer::allocate(c(), &hdr, this, s_), OMX_ErrorInsufficientResources);
  for (auto* h : hdrs) EXPECT_EQ(out_peer::release(c(), h), OMX_ErrorNone);
  EXPECT_FALSE(out_peer::has_arrays(c()));
  out_peer::set_output_req(c(), req);
}

TEST_F(OutputBuffersTest, PlainUseGivesEverySlotItsOwnPmem) {
  const pmem_holdings before = holdings();
  harlow::emu::clear_requests();
  auto hdrs = use(n_);
  std::set<int> fds;
  for (uint32_t i = 0; i < n_; ++i) {
    SCOPED_TRACE(i);
    const vdec_bufferinfo& rec = out_peer::record(c(), i);
    EXPECT_EQ(hdrs[i]->pBuffer, client_memory_[i].data());
    EXPECT_EQ(hdrs[i]->nAllocLen, s_);
    EXPECT_EQ(hdrs[i]->pAppPrivate, this);
    EXPECT_NE(rec.buffer_address, nullptr);
    // The header shows the client's memory while the record shows the component's pmem. These are
    // two separate areas, and the driver is given the second.
    EXPECT_NE(rec.buffer_address, hdrs[i]->pBuffer);
    EXPECT_EQ(rec.buffer_length, s_);
    EXPECT_EQ(rec.pmem_offset, 0u);
    EXPECT_EQ(rec.mapped_size, s_);
    auto* info = static_cast<pmem_private_list*>(hdrs[i]->pPlatformPrivate)->entries->info;
    // Here the field is a real descriptor, and there is no heap object, unlike on the allocate
    // road.
    EXPECT_EQ(info->pmem_fd, rec.pmem_fd);
    EXPECT_EQ(info->offset, 0u);
    fds.insert(rec.pmem_fd);
  }
  // The set drops duplicates, so a size of n_ means that no two slots share a descriptor.
  EXPECT_EQ(fds.size(), n_);
  EXPECT_EQ(out_peer::heap(c()), nullptr);
  int mapped = pmem_mapping_count();
  EXPECT_GT(mapped, before.mappings);
  // A plain-use buffer is not painted: the client's memory is the client's.
  EXPECT_EQ(client_memory_[0][0], 0);

  // Each release gives its slot's pmem back at once.
  for (uint32_t i = 0; i < n_; ++i) {
    // Slots are released from the last to the first, and the mapping count has to fall at every
    // step, not just at the end.
    ASSERT_EQ(out_peer::release(c(), hdrs[n_ - 1 - i]), OMX_ErrorNone);
    const int now = pmem_mapping_count();
    EXPECT_LT(now, mapped);
    mapped = now;
  }
  EXPECT_EQ(harlow::emu::request_count(VDEC_IOCTL_FREE_BUFFER), n_);
  EXPECT_FALSE(out_peer::has_arrays(c()));
  EXPECT_EQ(holdings(), before);
}

TEST_F(OutputBuffersTest, PlainUseRefusesABufferThatCannotHoldAPicture) {
  // One byte short of s_ is the largest size that must be refused. The refusal has to come before
  // anything is set up, as the unchanged holdings show.
  std::vector<OMX_U8> small(s_ - 1);
  OMX_BUFFERHEADERTYPE* hdr = nullptr;
  const pmem_holdings before = holdings();
  EXPECT_EQ(out_peer::use(c(), &hdr, this, s_ - 1, small.data()), OMX_ErrorBadParameter);
  EXPECT_EQ(hdr, nullptr);
  EXPECT_FALSE(out_peer::has_arrays(c()));
  EXPECT_EQ(holdings(), before);
}

const failure_case k_use_failures[] = {
    {"open", {harlow::sys::call::open, PMEM_DEVICE_PATH}, 0},
    {"align", {harlow::sys::call::ioctl, nullptr, PMEM_IOCTL_ALIGNED_ALLOCATION}, 0},
    {"map", {harlow::sys::call::mmap}, 0},
    {"register", {harlow::sys::call::pipe}, VDEC_IOCTL_SET_BUFFER},
};

TEST_F(OutputBuffersTest, EveryFailedUseUndoesItsSlot) {
  // With first set the port is empty, so a failure must also take the arrays down. Otherwise one
  // good buffer is there beforehand, and the arrays and mask bit 0 must survive the failure.
  for (bool first : {true, false}) {
    for (const failure_case& f : k_use_failures) {
      SCOPED_TRACE(std::string(f.name) + (first ? " first" : " later"));
      std::vector<OMX_BUFFERHEADERTYPE*> kept;
      if (!first) kept = use(1);
      // Taken after the kept buffer is registered, so its pmem counts on both sides of the
      // comparison.
      const pmem_holdings before = holdings();
      inject(f);
      std::vector<OMX_U8> mem(s_);
      OMX_BUFFERHEADERTYPE* hdr = nullptr;
      EXPECT_EQ(out_peer::use(c(), &hdr, this, s_, mem.data()), OMX_ErrorInsufficientResources);
      EXPECT_EQ(hdr, nullptr);
      EXPECT_EQ(holdings(), before);
      EXPECT_EQ(out_peer::has_arrays(c()), !first);
      EXPECT_EQ(out_peer::mask(c()), first ? 0u : 1u);
      harlow::sys::clear_faults();
      harlow::emu::clear_faults();
      for (auto* h : kept) ASSERT_EQ(out_peer::release(c(), h), OMX_ErrorNone);
    }
  }
}

TEST_F(OutputBuffersTest, APopulationTakesOneRoad) {
  auto allocated = allocate(1);
  std::vector<OMX_U8> mem(s_);
  OMX_BUFFERHEADERTYPE* hdr = nullptr;
  EXPECT_EQ(out_peer::use(c(), &hdr, this, s_, mem.data()), OMX_ErrorIncorrectStateOperation);
  // The image is a valid one, so the refusals can only come from the road already in use and not
  // from a bad argument.
  make_images(1);
  EXPECT_EQ(c().use_EGL_image(nullptr, &hdr, 1, this, &images_[0]),
            OMX_ErrorIncorrectStateOperation);
  EXPECT_EQ(hdr, nullptr);
  // Releasing the only buffer empties the port, which frees it to take another road.
  ASSERT_EQ(out_peer::release(c(), allocated[0]), OMX_ErrorNone);

  auto used = use(1);
  EXPECT_EQ(out_peer::allocate(c(), &hdr, this, s_), OMX_ErrorIncorrectStateOperation);
  EXPECT_EQ(c().use_EGL_image(nullptr, &hdr, 1, this, &images_[0]),
            OMX_ErrorIncorrectStateOperation);
  EXPECT_EQ(hdr, nullptr);
  ASSERT_EQ(out_peer::release(c(), used[0]), OMX_ErrorNone);
}

TEST_F(OutputBuffersTest, EglImagesFromEmulatorPmemAreRegisteredUnchanged) {
  make_images(n_);
  int app_value = 0;
  std::vector<OMX_BUFFERHEADERTYPE*> hdrs;
  for (uint32_t i = 0; i < n_; ++i) {
    OMX_BUFFERHEADERTYPE* hdr = nullptr;
    ASSERT_EQ(c().use_EGL_image(nullptr, &hdr, 1, &app_value, &images_[i]), OMX_ErrorNone);
    hdrs.push_back(hdr);
    const vdec_bufferinfo& rec = out_peer::record(c(), i);
    EXPECT_EQ(hdr->pAppPrivate, &app_value);  // the client's, not a description of the image
    // pBuffer is the address of the client's image description, not of pixels, so nothing may be
    // painted through it. The component keeps pointers into images_, which must not grow while the
    // buffers are registered.
    EXPECT_EQ(hdr->pBuffer, reinterpret_cast<OMX_U8*>(&images_[i]));
    EXPECT_EQ(hdr->nAllocLen, s_);
    EXPECT_EQ(rec.buffer_address, reinterpret_cast<uint8_t*>(&images_[i]));
    EXPECT_EQ(rec.pmem_fd, images_[i].pmem_fd);
    EXPECT_EQ(rec.pmem_offset, images_[i].offset);
    EXPECT_EQ(rec.mapped_size, s_);
    auto* info = static_cast<pmem_private_list*>(hdr->pPlatformPrivate)->entries->info;
    EXPECT_EQ(info->pmem_fd, images_[i].pmem_fd);
    EXPECT_EQ(info->offset, images_[i].offset);
  }
  EXPECT_TRUE(out_peer::egl_mode(c()));
  EXPECT_EQ(harlow::emu::latest_decoder()->registered(1), n_);
  // Plain use does not join an EGL population.
  std::vector<OMX_U8> mem(s_);
  OMX_BUFFERHEADERTYPE* other = nullptr;
  EXPECT_EQ(out_peer::use(c(), &other, this, s_, mem.data()), OMX_ErrorIncorrectStateOperation);

  // Taken while all images are registered. Equal holdings after the releases show that the
  // component neither closed a descriptor nor unmapped memory of the client's.
  const pmem_holdings before = holdings();
  for (auto* h : hdrs) ASSERT_EQ(out_peer::release(c(), h), OMX_ErrorNone);
  EXPECT_FALSE(out_peer::egl_mode(c()));
  EXPECT_EQ(harlow::emu::latest_decoder()->registered(1), 0u);
  // The images stay the client's: nothing of them was closed or unmapped.
  EXPECT_EQ(holdings(), before);
}

TEST_F(OutputBuffersTest, FailedEglImageLeavesThePortOutOfEglUse) {
  make_images(1);
  OMX_BUFFERHEADERTYPE* hdr = nullptr;
  egl_pmem_image bad{-1, 0};
  EXPECT_EQ(c().use_EGL_image(nullptr, &hdr, 1, this, &bad), OMX_ErrorInsufficientResources);
  EXPECT_TRUE(harlow::log::captured_contains("Improper pmem fd by EGL client -1  \n"));
  // Port 0, a null header pointer and a null image are bad parameters, while a descriptor of -1 in
  // a well-formed image counts as a lack of resources.
  EXPECT_EQ(c().use_EGL_image(nullptr, &hdr, 0, this, &images_[0]), OMX_ErrorBadParameter);
  EXPECT_EQ(c().use_EGL_image(nullptr, nullptr, 1, this, &images_[0]), OMX_ErrorBadParameter);
  EXPECT_EQ(c().use_EGL_image(nullptr, &hdr, 1, this, nullptr), OMX_ErrorBadParameter);
  harlow::emu::refuse(VDEC_IOCTL_SET_BUFFER);
  EXPECT_EQ(c().use_EGL_image(nullptr, &hdr, 1, this, &images_[0]),
            OMX_ErrorInsufficientResources);
  EXPECT_EQ(hdr, nullptr);
  EXPECT_FALSE(out_peer::egl_mode(c()));
  EXPECT_FALSE(out_peer::has_arrays(c()));
  // So plain use works as plain use again.
  auto used = use(1);
  // A different descriptor shows that the component opened pmem of its own and did not treat the
  // client's memory as an image.
  EXPECT_NE(out_peer::record(c(), 0).pmem_fd, images_[0].pmem_fd);
  ASSERT_EQ(out_peer::release(c(), used[0]), OMX_ErrorNone);
}

TEST_F(OutputBuffersTest, ForeignHeadersAreNotFreed) {
  auto hdrs = allocate(1);
  // The copy has the same content as a real header but another address, so it is refused only if
  // headers are recognised by where they lie.
  OMX_BUFFERHEADERTYPE foreign = *hdrs[0];
  harlow::emu::clear_requests();
  EXPECT_EQ(out_peer::release(c(), &foreign), OMX_ErrorBadPortIndex);
  EXPECT_EQ(out_peer::release(c(), nullptr), OMX_ErrorBadPortIndex);
  EXPECT_TRUE(harlow::log::captured_contains("Error: free_buffer , Port Index Invalid\n"));
  // A header past the population's count.
  EXPECT_EQ(out_peer::release(c(), hdrs[0] + n_), OMX_ErrorBadPortIndex);
  EXPECT_EQ(harlow::emu::request_count(VDEC_IOCTL_FREE_BUFFER), 0u);
  EXPECT_EQ(out_peer::mask(c()), 1u);
}

TEST_F(OutputBuffersTest, DeinitOfAPartialPopulationUnregistersEachBufferOnce) {
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "use" : "allocate");
    // The first pass uses the component from SetUp and destroys it at the end, so the second pass
    // has to start a new one.
    if (!component_) {
      start();
    }
    const int fds_before = base_fds_;
    auto hdrs = plain ? use(3) : allocate(3);
    // Freeing the middle one of three leaves slots 0 and 2 with a gap between them, so deinit has
    // to follow the slots in use and not a plain count.
    ASSERT_EQ(out_peer::release(c(), hdrs[1]), OMX_ErrorNone);
    harlow::emu::clear_requests();
    auto decoder = harlow::emu::latest_decoder();
    EXPECT_EQ(c().component_deinit(nullptr), OMX_ErrorNone);
    auto frees = harlow::emu::requests(VDEC_IOCTL_FREE_BUFFER);
    ASSERT_EQ(frees.size(), 2u);
    // Two requests with different addresses rule out one buffer being freed twice and the other
    // forgotten.
    EXPECT_NE(frees[0].reg.buffer.buffer_address, frees[1].reg.buffer.buffer_address);
    EXPECT_EQ(decoder->registered(1), 0u);
    EXPECT_FALSE(out_peer::has_arrays(c()));
    EXPECT_EQ(pmem_mapping_count(), 0);
    component_.reset();
    decoder_.reset();
    EXPECT_EQ(harlow::emu::open_pmem_fds(), 0u);
    EXPECT_TRUE(eventually([&] { return fd_count() == fds_before; }));
  }
}

TEST_F(OutputBuffersTest, EmptyingThePortInstallsAPendingReconfiguration) {
  auto hdrs = allocate(2);
  vdec_allocatorproperty shadow = out_peer::output_req(c());
  shadow.actual_count += 1;
  out_peer::set_reconfig(c(), shadow);
  ASSERT_EQ(out_peer::release(c(), hdrs[0]), OMX_ErrorNone);
  // One buffer is still out, so the new requirement has to wait. It is installed only by the
  // release that empties the port.
  EXPECT_TRUE(out_peer::in_reconfig(c()));
  harlow::emu::clear_requests();
  ASSERT_EQ(out_peer::release(c(), hdrs[1]), OMX_ErrorNone);
  EXPECT_FALSE(out_peer::in_reconfig(c()));
  EXPECT_EQ(out_peer::output_req(c()).actual_count, shadow.actual_count);
  auto sent = harlow::emu::requests(VDEC_IOCTL_SET_BUFFER_REQ);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].req.actual_count, shadow.actual_count);
}

TEST_F(OutputBuffersTest, RefusedReconfigurationAfterTheLastReleaseReachesTheClient) {
  auto hdrs = allocate(1);
  out_peer::set_reconfig(c(), out_peer::output_req(c()));
  harlow::emu::refuse(VDEC_IOCTL_SET_BUFFER_REQ);
  // The release itself succeeds, since the buffer is gone either way. The refused requirement
  // shows up separately as one hardware error event, which is polled for because it need not have
  // arrived when the call returns.
  ASSERT_EQ(out_peer::release(c(), hdrs[0]), OMX_ErrorNone);
  EXPECT_TRUE(eventually([&] { return hardware_errors() == 1; }));
}

}  // namespace
}  // namespace harlow::test
