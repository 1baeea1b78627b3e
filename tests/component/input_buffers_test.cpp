// Input buffers: the three allocation roads, their failures and releases.
#include <fcntl.h>

#include "buffers/pmem_allocation.h"
#include "driver/pmem.h"
#include "tests/component/input_fixture.h"

namespace harlow::test {
namespace {

using InputBuffers = InputFixture;

// Pure arithmetic, so no component is needed. 0x1001 goes up to 0x2000 and 0x3000 to 0x4000, while
// 0, 1 and 0x800 are lifted to the 0x1000 minimum. 0x80000001 gives 0 because the next power of
// two, 2^32, does not fit in 32 bits.
TEST(PmemAlignment, RoundsUpToAPowerOfTwoOfAtLeastAPage) {
  struct {
    uint32_t driver;
    uint32_t sent;
  } const cases[] = {{0x2000, 0x2000}, {0x800, 0x1000}, {0x1001, 0x2000},
                     {0x3000, 0x4000}, {0, 0x1000},     {1, 0x1000},
                     {0x80000000u, 0x80000000u}, {0x80000001u, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(harlow::pmem_request_alignment(c.driver), c.sent) << std::hex << c.driver;
  }
}

TEST_F(InputBuffers, AllocatedBuffersAreRegisteredPmemOfTheDriversSize) {
  open("OMX.vexa.video.decoder.avc");
  // Drops what open() sent, so that the request lists below line up with the slots: entry i
  // belongs to buffer i.
  harlow::emu::clear_requests();
  populate(false);
  // At least n_, not exactly: the emulator's own pmem mappings show up in the same count.
  EXPECT_GE(map_count(), static_cast<int>(n_)) << "each buffer is mapped";
  auto regs = harlow::emu::requests(VDEC_IOCTL_SET_BUFFER);
  ASSERT_EQ(regs.size(), n_);
  auto pmem = harlow::emu::requests(PMEM_IOCTL_ALIGNED_ALLOCATION);
  ASSERT_EQ(pmem.size(), n_);
  for (uint32_t i = 0; i < n_; ++i) {
    OMX_BUFFERHEADERTYPE* h = headers_[i];
    // On this road the client is handed the internal header itself; there is no separate client
    // header with a twin behind it.
    EXPECT_EQ(h, &omx_vdec_input_peer::internal(*component_)[i]);
    EXPECT_EQ(h->nSize, sizeof(OMX_BUFFERHEADERTYPE));
    EXPECT_EQ(h->nVersion.nVersion, 0x101u);
    EXPECT_EQ(h->nAllocLen, s_) << "the size asked for (100) is not used";
    EXPECT_EQ(h->pAppPrivate, this);
    EXPECT_EQ(h->nInputPortIndex, 0u);
    // Refers into the component's own record array, which is gone after the last buffer is freed,
    // so it must not be used past to_loaded().
    const vdec_bufferinfo& rec = omx_vdec_input_peer::record(*component_, i);
    EXPECT_EQ(h->pInputPortPrivate, &rec);
    EXPECT_EQ(h->pBuffer, rec.buffer_address);
    EXPECT_GT(rec.pmem_fd, 0);
    EXPECT_EQ(harlow::emu::pmem_size(rec.pmem_fd), static_cast<long long>(s_));
    EXPECT_EQ(regs[i].reg.buffer_type, VDEC_BUFFER_TYPE_INPUT);
    EXPECT_EQ(regs[i].reg.buffer.pmem_fd, rec.pmem_fd);
    EXPECT_EQ(regs[i].reg.buffer.buffer_length, s_);
    EXPECT_EQ(pmem[i].pmem.size, s_);
    EXPECT_EQ(pmem[i].pmem.alignment, harlow::pmem_request_alignment(
                                          omx_vdec_test_peer::drv(*component_).ip_buf.alignment));
  }
  // All n_ slots are taken, so one more request has to fail and leave the caller's pointer null.
  OMX_BUFFERHEADERTYPE* extra = nullptr;
  EXPECT_EQ(component_->allocate_buffer(nullptr, &extra, 0, this, 100),
            OMX_ErrorInsufficientResources);
  EXPECT_EQ(extra, nullptr);
  EXPECT_TRUE(harlow::log::captured_contains("\nERROR:Input Buffer Index not found"));
  to_loaded();
  EXPECT_EQ(harlow::emu::request_count(VDEC_IOCTL_FREE_BUFFER), n_);
  // The header and record arrays go away with the last buffer, not only at deinit.
  EXPECT_FALSE(omx_vdec_input_peer::has_arrays(*component_));
  EXPECT_EQ(harlow::emu::open_pmem_fds(), 0u);
  EXPECT_EQ(map_count(), base_maps_);
}

// Each step of one allocation fails once: nothing is handed out, nothing leaks, and the next
// call takes the same slot.
TEST_F(InputBuffers, EveryFailedStepIsUndone) {
  // The lambdas capture nothing, so they convert to plain function pointers. Each call arms one
  // fault, which the next matching operation uses up.
  struct step_fault {
    const char* what;
    void (*inject)();
  } const cases[] = {
      {"open", [] { harlow::sys::inject({harlow::sys::call::open, PMEM_DEVICE_PATH}); }},
      {"pmem allocation",
       [] {
         harlow::sys::fault f;
         f.which = harlow::sys::call::ioctl;
         f.request = PMEM_IOCTL_ALIGNED_ALLOCATION;
         harlow::sys::inject(f);
       }},
      {"map",
       [] {
         harlow::sys::fault f;
         f.which = harlow::sys::call::mmap;
         harlow::sys::inject(f);
       }},
      {"registration", [] { harlow::emu::refuse(VDEC_IOCTL_SET_BUFFER); }},
  };
  open("OMX.vexa.video.decoder.avc");
  // Taken after open(), so that only descriptors left behind by a failed allocation change the
  // count.
  const int fds = fd_count();
  ASSERT_EQ(base_maps_, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both roads go through the same four steps, so each fault is armed again for use_buffer.
    for (bool use : {false, true}) {
      c.inject();
      OMX_BUFFERHEADERTYPE* h = nullptr;
      std::vector<OMX_U8> memory(s_);
      const OMX_ERRORTYPE r =
          use ? component_->use_buffer(nullptr, &h, 0, this, s_, memory.data())
              : component_->allocate_buffer(nullptr, &h, 0, this, s_);
      // The client sees the same error whichever step failed; the checks below show that the steps
      // before it were undone.
      EXPECT_EQ(r, OMX_ErrorInsufficientResources);
      EXPECT_EQ(h, nullptr);
      EXPECT_EQ(harlow::emu::latest_decoder()->registered(0), 0u);
      EXPECT_EQ(fd_count(), fds);
      EXPECT_EQ(harlow::emu::open_pmem_fds(), 0u);
      EXPECT_EQ(map_count(), base_maps_);
      // The failed call was for the first buffer, so the arrays created for it must go as well.
      EXPECT_FALSE(omx_vdec_input_peer::has_arrays(*component_));
      // The same slot works next time.
      ASSERT_EQ(use ? component_->use_buffer(nullptr, &h, 0, this, s_, memory.data())
                    : component_->allocate_buffer(nullptr, &h, 0, this, s_),
                OMX_ErrorNone);
      // use_buffer returns a client header, so its slot is found through the twin; allocate_buffer
      // returns the internal header directly. Either way it has to be element 0, which shows that
      // the failure did not use up the slot.
      const OMX_BUFFERHEADERTYPE* first =
          use ? omx_vdec_input_peer::twin(*component_, 0) : h;
      EXPECT_EQ(first, &omx_vdec_input_peer::internal(*component_)[0]);
      // Empties the port again, so the next round also starts with the creation of the arrays.
      EXPECT_EQ(component_->free_buffer(nullptr, 0, h), OMX_ErrorNone);
      EXPECT_FALSE(omx_vdec_input_peer::has_arrays(*component_));
      EXPECT_EQ(harlow::emu::open_pmem_fds(), 0u);
    }
  }
}

TEST_F(InputBuffers, DescriptorZeroIsKeptAndTheDeviceOpenedAgain) {
  open("OMX.vexa.video.decoder.avc");
  harlow::sys::fault f;
  f.which = harlow::sys::call::open;
  f.path = PMEM_DEVICE_PATH;
  // Makes one open of the pmem device yield descriptor 0. The record must still end up with a
  // descriptor above 0, which takes a second open.
  f.zero_fd = true;
  harlow::sys::inject(f);
  OMX_BUFFERHEADERTYPE* h = nullptr;
  ASSERT_EQ(component_->allocate_buffer(nullptr, &h, 0, this, s_), OMX_ErrorNone);
  // Proves that the zero descriptor was really handed out; without this the test could pass on an
  // ordinary open.
  EXPECT_EQ(harlow::sys::faults_fired(), 1);
  EXPECT_GT(omx_vdec_input_peer::record(*component_, 0).pmem_fd, 0);
  EXPECT_EQ(component_->free_buffer(nullptr, 0, h), OMX_ErrorNone);
}

TEST_F(InputBuffers, ClientMemoryGetsAPmemTwinPerSlot) {
  open("OMX.vexa.video.decoder.avc");
  populate(true);
  for (uint32_t i = 0; i < n_; ++i) {
    OMX_BUFFERHEADERTYPE* h = headers_[i];
    EXPECT_EQ(h->pBuffer, client_memory_[i].data());
    // The client's own size is kept, here s_ + 64 from populate(), unlike allocated buffers, which
    // report s_.
    EXPECT_EQ(h->nAllocLen, client_memory_[i].size());
    EXPECT_EQ(h->nOutputPortIndex, 0x7FFFFFFFu);
    // The client header carries no driver record; the pmem behind the slot is reached through its
    // twin.
    EXPECT_EQ(h->pInputPortPrivate, nullptr);
    EXPECT_EQ(omx_vdec_input_peer::twin(*component_, i),
              &omx_vdec_input_peer::internal(*component_)[i]);
    EXPECT_EQ(omx_vdec_input_peer::twin(*component_, i)->pAppPrivate, this);
  }
  EXPECT_EQ(harlow::emu::latest_decoder()->registered(0), n_);
  // Frame mode copies into the slot's own twin: the framer's ring stays empty.
  EXPECT_EQ(omx_vdec_input_peer::free_queue_size(*component_), 0u);
  OMX_BUFFERHEADERTYPE* extra = nullptr;
  std::vector<OMX_U8> memory(s_);
  // A full port refuses the same road for lack of resources, while the other road below is refused
  // as an incorrect state operation.
  EXPECT_EQ(component_->use_buffer(nullptr, &extra, 0, this, s_, memory.data()),
            OMX_ErrorInsufficientResources);
  EXPECT_TRUE(harlow::log::captured_contains("All i/p buffers have been set!"));
  // Another road on a port that holds buffers.
  EXPECT_EQ(component_->allocate_buffer(nullptr, &extra, 0, this, s_),
            OMX_ErrorIncorrectStateOperation);
  // Freed in reverse order; the client's memory is left alone.
  std::reverse(headers_.begin(), headers_.end());
  // to_loaded() frees in the order of headers_, so the reversal above is what changes the release
  // order.
  to_loaded();
  EXPECT_EQ(harlow::emu::latest_decoder()->registered(0), 0u);
  EXPECT_EQ(harlow::emu::open_pmem_fds(), 0u);
}

TEST_F(InputBuffers, ArbitraryBytesAllocationQueuesEachTwin) {
  open("OMX.vexa.video.decoder.avc", true);
  populate(false);
  for (uint32_t i = 0; i < n_; ++i) {
    // In this mode the client header has a buffer of its own, and the pmem twin is a separate
    // internal header.
    EXPECT_NE(headers_[i]->pBuffer, nullptr);
    EXPECT_EQ(headers_[i]->nAllocLen, s_);
    EXPECT_EQ(omx_vdec_input_peer::twin(*component_, i),
              &omx_vdec_input_peer::internal(*component_)[i]);
  }
  EXPECT_EQ(omx_vdec_input_peer::free_queue_size(*component_), n_);
  OMX_BUFFERHEADERTYPE* extra = nullptr;
  // The full port answers OMX_ErrorBadParameter here, where frame mode answers
  // OMX_ErrorInsufficientResources.
  EXPECT_EQ(component_->allocate_buffer(nullptr, &extra, 0, this, s_), OMX_ErrorBadParameter);
  std::vector<OMX_U8> memory(s_);
  EXPECT_EQ(component_->use_buffer(nullptr, &extra, 0, this, s_, memory.data()),
            OMX_ErrorIncorrectStateOperation);
  // Freed from the middle out; every twin leaves the framer's ring with its slot.
  std::swap(headers_[0], headers_[n_ / 2]);
  ASSERT_EQ(component_->free_buffer(nullptr, 0, headers_[0]), OMX_ErrorNone);
  EXPECT_EQ(omx_vdec_input_peer::free_queue_size(*component_), n_ - 1);
  // The freed header must leave the list, or to_loaded() would free it a second time.
  headers_.erase(headers_.begin());
  to_loaded();
  EXPECT_EQ(omx_vdec_input_peer::free_queue_size(*component_), 0u);
  EXPECT_EQ(harlow::emu::open_pmem_fds(), 0u);
}

TEST_F(InputBuffers, ArgumentRefusals) {
  open("OMX.vexa.video.decoder.avc");
  OMX_BUFFERHEADERTYPE* h = nullptr;
  std::vector<OMX_U8> memory(16);
  EXPECT_EQ(component_->allocate_buffer(nullptr, nullptr, 0, this, 16), OMX_ErrorBadParameter);
  EXPECT_EQ(component_->allocate_buffer(nullptr, &h, 2, this, 16), OMX_ErrorBadPortIndex);
  EXPECT_EQ(component_->use_buffer(nullptr, &h, 2, this, 16, memory.data()),
            OMX_ErrorBadPortIndex);
  EXPECT_EQ(component_->use_buffer(nullptr, &h, 0, this, 0, memory.data()),
            OMX_ErrorBadParameter);
  // A real buffer is needed for the free_buffer refusals below. None of them may release it, as
  // the last free has to succeed.
  ASSERT_EQ(component_->allocate_buffer(nullptr, &h, 0, this, 16), OMX_ErrorNone);
  OMX_BUFFERHEADERTYPE foreign{};
  // A header that is not one of the port's names no buffer: a bad parameter, not a bad port.
  EXPECT_EQ(component_->free_buffer(nullptr, 0, &foreign), OMX_ErrorBadParameter);
  EXPECT_TRUE(harlow::log::captured_contains("Error: free_buffer ,Port Index Invalid\n"));
  // h is slot 0, so h + n_ points just past the header array: the nearest address that must be
  // refused.
  EXPECT_EQ(component_->free_buffer(nullptr, 0, h + n_), OMX_ErrorBadParameter);
  EXPECT_EQ(component_->free_buffer(nullptr, 2, h), OMX_ErrorBadPortIndex);
  EXPECT_EQ(component_->free_buffer(nullptr, 0, h), OMX_ErrorNone);
  // The byte count test comes before the state test.
  omx_vdec_test_peer::set_state(*component_, OMX_StateInvalid);
  EXPECT_EQ(component_->use_buffer(nullptr, &h, 0, this, 0, memory.data()),
            OMX_ErrorBadParameter);
  EXPECT_EQ(component_->use_buffer(nullptr, &h, 0, this, 16, memory.data()),
            OMX_ErrorInvalidState);
  EXPECT_EQ(component_->allocate_buffer(nullptr, &h, 0, this, 16), OMX_ErrorInvalidState);
  // Puts back the state the component was really in, so that teardown does not run on the forced
  // one.
  omx_vdec_test_peer::set_state(*component_, OMX_StateLoaded);
}

// Deinit with a partial population of each road: every registered buffer is released once.
TEST_F(InputBuffers, DeinitReleasesAPartialPopulation) {
  // Road 0 allocates in frame mode, road 1 registers client memory and road 2 allocates in
  // arbitrary bytes mode.
  for (int road = 0; road < 3; ++road) {
    SCOPED_TRACE(road);
    open("OMX.vexa.video.decoder.avc", road == 2);
    std::vector<OMX_U8> memory(s_);
    OMX_BUFFERHEADERTYPE* h = nullptr;
    // Each header overwrites the one before, since deinit has to find the buffers without the
    // client's help. headers_ stays empty, so the fixture's TearDown frees nothing either.
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(road == 1 ? component_->use_buffer(nullptr, &h, 0, this, s_, memory.data())
                          : component_->allocate_buffer(nullptr, &h, 0, this, s_),
                OMX_ErrorNone);
    }
    // Leaves only the releases made by deinit in the count below.
    harlow::emu::clear_requests();
    EXPECT_EQ(component_->component_deinit(nullptr), OMX_ErrorNone);
    EXPECT_EQ(harlow::emu::request_count(VDEC_IOCTL_FREE_BUFFER), 3u);
    EXPECT_EQ(harlow::emu::open_pmem_fds(), 0u);
    decoder_.reset();
    // The component is destroyed before the violations are read, so anything its destruction does
    // wrong is reported under this road.
    component_.reset();
    EXPECT_TRUE(harlow::emu::violations().empty()) << first_violation();
  }
  expect_nothing_left();
}

}  // namespace
}  // namespace harlow::test
