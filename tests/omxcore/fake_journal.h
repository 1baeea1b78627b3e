// What the fake component library saw: every operation called on every fake object, in order.
// Lives in its own library so that it outlives the component library the core loads and unloads.
#ifndef HARLOW_TESTS_OMXCORE_FAKE_JOURNAL_H
#define HARLOW_TESTS_OMXCORE_FAKE_JOURNAL_H

#include <OMX_Core.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fake {

struct call_record {
  std::string op;               // operation name, "construct" and "destroy" included
  unsigned serial;              // which fake object, counted from 1 in order of construction
  const void* handle;           // the handle argument (null for construct, destroy, init)
  std::vector<uintptr_t> args;  // the remaining arguments, pointers and integers alike
  std::string text;             // the name given to component_init
};

void record(call_record r);
std::vector<call_record> journal();
void clear_journal();
// Operations on one object, oldest first.
std::vector<std::string> ops_of(unsigned serial);
// A serial for a newly constructed object.
unsigned next_serial();

// What the next component_init returns.
void set_init_result(OMX_ERRORTYPE result);
OMX_ERRORTYPE init_result();
// What every component_deinit returns from now on.
void set_deinit_result(OMX_ERRORTYPE result);
OMX_ERRORTYPE deinit_result();

// Fake objects alive now.
int live_objects();
void object_made();
void object_gone();

}  // namespace fake

#endif  // HARLOW_TESTS_OMXCORE_FAKE_JOURNAL_H
