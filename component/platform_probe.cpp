// Reading the hardware-platform name and the reference platform's overlay marker.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "component/omx_vdec.h"
#include "component/vdec_log.h"
#include "platform/settings.h"
#include "platform/syscalls.h"
#include "platform/unique_fd.h"

namespace {

// Name of the reference platform; only its first characters are compared.
const char k_reference_platform[] = "Olvek";

// One byte from `fd`, repeating an interrupted read. 1, 0 at end of file, -1 on failure.
ssize_t read_byte(int fd, char* c) {
  for (;;) {
    ssize_t n = harlow::sys::read(fd, c, 1);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

}  // namespace

bool omx_vdec::probe_reference_platform() {
  // Only the first init of an object looks; later ones take the platform as another one.
  if (m_platform_file) return false;
  const std::string path = harlow::settings::hw_platform_path();
  harlow::sys::unique_fd fd(harlow::sys::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    VDEC_LOG("\n Could not open hw_platform file");
    return false;
  }
  m_platform_file = true;

  // The first line, newline kept, at most sizeof - 1 characters; nothing read keeps the old
  // content.
  char line[sizeof(m_platform_name)];
  size_t length = 0;
  char c = 0;
  while (length + 1 < sizeof(line) && read_byte(fd.get(), &c) == 1) {
    line[length++] = c;
    if (c == '\n') break;
  }
  if (length > 0) {
    std::memcpy(m_platform_name, line, length);
    m_platform_name[length] = '\0';
  }
  fd.reset();
  VDEC_LOG("\n Name of the device is %s", m_platform_name);

  size_t n = strnlen(m_platform_name, sizeof(m_platform_name));
  if (n > sizeof(k_reference_platform) - 1) n = sizeof(k_reference_platform) - 1;
  return std::memcmp(k_reference_platform, m_platform_name, n) == 0;
}

uint32_t omx_vdec::read_overlay_marker() {
  const std::string path = harlow::settings::marker_dir() + "/disableoverlay.txt";
  // The folder belongs to another application: a link, a FIFO or a device there must neither
  // redirect nor stall initialisation, so only a regular file is read.
  harlow::sys::unique_fd fd(
      harlow::sys::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  char marker = '0';
  if (!fd.valid()) {
    VDEC_LOG(" fopen FAiLED  for disableoverlay.txt\n");
  } else {
    struct stat st;
    char c = 0;
    if (harlow::sys::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        read_byte(fd.get(), &c) == 1) {
      marker = c;
    }
    fd.reset();
  }
  if (marker == '1') {
    VDEC_LOG(" vdec : TILE format \n");
    return VDEC_YUV_FORMAT_TILE_4x2;
  }
  VDEC_LOG("  vdec : NV 12 format \n");
  return VDEC_YUV_FORMAT_NV12;
}
