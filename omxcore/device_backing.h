// Whether the decoder driver and pmem come from the machine or from the emulator.
#ifndef HARLOW_OMXCORE_DEVICE_BACKING_H
#define HARLOW_OMXCORE_DEVICE_BACKING_H

namespace harlow::omxcore {

// Decides once per process, before the first component is made: HARLOW_EMULATOR=1 installs the
// emulator behind the system-call seam, HARLOW_EMULATOR=0 never does, and otherwise it is
// installed when the machine has no "/dev/kel_zorc_dec". Later calls change nothing.
void choose_device_backing();

}  // namespace harlow::omxcore

#endif  // HARLOW_OMXCORE_DEVICE_BACKING_H
