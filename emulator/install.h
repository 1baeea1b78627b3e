// Serving the decoder driver and the pmem allocator from the emulator, for the whole process.
#ifndef HARLOW_EMULATOR_INSTALL_H
#define HARLOW_EMULATOR_INSTALL_H

namespace harlow::emu {

// Installs the emulator behind the system-call seam: opens of "/dev/kel_zorc_dec" and
// "/dev/pmem_tarv" reach it, everything else still goes to libc. Idempotent.
void install();
// Gives the seam back to libc. Descriptors the emulator handed out stay emulated until closed.
void uninstall();
bool installed();

}  // namespace harlow::emu

#endif  // HARLOW_EMULATOR_INSTALL_H
