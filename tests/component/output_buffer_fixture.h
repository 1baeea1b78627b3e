// A component on the emulator in Loaded, with helpers that populate its output port by each of
// the three roads and count what the process holds of pmem.
#ifndef HARLOW_TESTS_COMPONENT_OUTPUT_BUFFER_FIXTURE_H
#define HARLOW_TESTS_COMPONENT_OUTPUT_BUFFER_FIXTURE_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <vector>

#include "driver/pmem.h"
#include "tests/component/output_peer.h"
#include "tests/component/state_machine_fixture.h"

namespace harlow::test {

using out_peer = omx_vdec_output_peer;

// What the process holds of pmem at one moment.
struct pmem_holdings {
  int fds;        // open descriptors of the process
  int mappings;   // pmem mappings
  size_t emulated;  // pmem descriptors the emulator sees open
  bool operator==(const pmem_holdings& o) const {
    return fds == o.fds && mappings == o.mappings && emulated == o.emulated;
  }
};

inline std::ostream& operator<<(std::ostream& os, const pmem_holdings& h) {
  return os << "{fds " << h.fds << ", mappings " << h.mappings << ", pmem " << h.emulated << "}";
}

// `n` EGL images of `size` bytes each in one pmem allocation of the client's, at offsets
// size x i, appended to `images`; the client's mapping of them goes to `base` (`map_size` bytes).
inline void make_egl_images(uint32_t n, uint32_t size, std::vector<egl_pmem_image>* images,
                            void** base, size_t* map_size) {
  const int fd = harlow::sys::open(PMEM_DEVICE_PATH, O_RDWR);
  ASSERT_GT(fd, 0);
  pmem_aligned_allocation request{n * size, PMEM_MIN_ALIGNMENT};
  ASSERT_GE(harlow::sys::ioctl(fd, PMEM_IOCTL_ALIGNED_ALLOCATION, &request), 0);
  *map_size = size_t{n} * size;
  *base = harlow::sys::mmap(nullptr, *map_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(*base, MAP_FAILED);
  for (uint32_t i = 0; i < n; ++i) {
    // Every image carries its own descriptor, as EGL hands them out.
    images->push_back(egl_pmem_image{i == 0 ? fd : harlow::sys::dup(fd), size * i});
  }
}

class OutputBufferFixture : public StateMachineFixture {
 protected:
  void SetUp() override {
    StateMachineFixture::SetUp();
    start();
    const vdec_allocatorproperty req = out_peer::output_req(*component_);
    n_ = req.actual_count;
    s_ = req.buffer_size;
    ASSERT_GT(n_, 1u);
    ASSERT_GT(s_, 0u);
  }

  void TearDown() override {
    // The component lets go of the images before the client closes them.
    component_.reset();
    for (auto& image : images_) harlow::sys::close(image.pmem_fd);
    if (egl_base_ != nullptr) harlow::sys::munmap(egl_base_, egl_size_);
    StateMachineFixture::TearDown();
  }

  static pmem_holdings holdings() {
    return {fd_count(), pmem_mapping_count(), harlow::emu::open_pmem_fds()};
  }

  omx_vdec& c() { return *component_; }

  // Allocates `n` buffers by the allocate road; each must succeed.
  std::vector<OMX_BUFFERHEADERTYPE*> allocate(uint32_t n) {
    std::vector<OMX_BUFFERHEADERTYPE*> out;
    for (uint32_t i = 0; i < n; ++i) {
      OMX_BUFFERHEADERTYPE* hdr = nullptr;
      EXPECT_EQ(out_peer::allocate(c(), &hdr, this, s_), OMX_ErrorNone) << "buffer " << i;
      out.push_back(hdr);
    }
    return out;
  }

  // Registers `n` client buffers of S bytes by plain use; each must succeed.
  std::vector<OMX_BUFFERHEADERTYPE*> use(uint32_t n) {
    std::vector<OMX_BUFFERHEADERTYPE*> out;
    client_memory_.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
      client_memory_[i].assign(s_, 0);
      OMX_BUFFERHEADERTYPE* hdr = nullptr;
      EXPECT_EQ(out_peer::use(c(), &hdr, this, s_, client_memory_[i].data()), OMX_ErrorNone);
      out.push_back(hdr);
    }
    return out;
  }

  // `n` EGL images of S bytes each in one pmem allocation of the client's, at offsets S x i.
  void make_images(uint32_t n) { make_egl_images(n, s_, &images_, &egl_base_, &egl_size_); }

  uint32_t n_ = 0;  // output count of the population
  uint32_t s_ = 0;  // output buffer size
  std::vector<std::vector<OMX_U8>> client_memory_;  // plain-use buffers
  std::vector<egl_pmem_image> images_;              // EGL images, descriptors owned
  void* egl_base_ = nullptr;                        // the client's mapping of its images
  size_t egl_size_ = 0;
};

}  // namespace harlow::test

#endif  // HARLOW_TESTS_COMPONENT_OUTPUT_BUFFER_FIXTURE_H
