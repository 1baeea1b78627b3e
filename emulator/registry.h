// Process-wide emulator bookkeeping: which descriptors are emulated, the request log, the
// violations list, request and status faults, and the settings for new instances.
#ifndef HARLOW_EMULATOR_REGISTRY_H
#define HARLOW_EMULATOR_REGISTRY_H

#include <memory>
#include <string>

#include "emulator/emulator.h"
#include "emulator/pmem_file.h"

namespace harlow::emu::detail {

// Descriptors. Every function is thread-safe; none calls into an instance while holding the
// registry lock, so instance locks may be held around them.
void add_decoder_fd(int fd, const std::shared_ptr<decoder>& d);
void add_pmem_fd(int fd, const std::shared_ptr<pmem_file>& p);
std::shared_ptr<decoder> decoder_at(int fd);
std::shared_ptr<pmem_file> pmem_at(int fd);
// Forgets fd; returns the decoder it named (null when it named none), and marks it closed so a
// later decoder request on the same number is reported. pmem descriptors are forgotten too.
std::shared_ptr<decoder> remove_fd(int fd);
// The descriptor number was closed as a decoder and not handed out again since.
bool closed_decoder_fd(int fd);
uint64_t next_instance_id();
void set_latest(const std::shared_ptr<decoder>& d);

// Log and findings.
void log_request(request_record r);
void add_violation(int fd, unsigned long code, std::string what);
// The first fault that matches (code, fd) fires: true with its result and perform flag.
bool fault_fires(unsigned long code, int fd, int* result, bool* perform);
// Applies a matching status fault to a message status produced by an instance.
uint32_t produced_status(uint32_t msgcode, uint32_t status);

}  // namespace harlow::emu::detail

#endif  // HARLOW_EMULATOR_REGISTRY_H
