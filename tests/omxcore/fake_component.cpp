// A component library for testing the core: each operation writes itself and its arguments to
// the journal and answers a code of its own, so a test sees where every slot leads.
#include <OMX_Component.h>

#include <cstdint>
#include <new>

#include "component/vx_omx_component.h"
#include "fake_journal.h"
#include "harlow_factory.h"
#include "vexa_extensions.h"

namespace {

// The answer of the operation in slot `slot`: a vendor code no real path produces.
OMX_ERRORTYPE code_for(unsigned slot) {
  // Adding in OMX_U32 keeps the sum plain integer arithmetic before it becomes an enum again: slot
  // 3 answers OMX_ErrorVendorStartUnused + 3. The test program has its own copy of this formula,
  // so the two must change together.
  return static_cast<OMX_ERRORTYPE>(static_cast<OMX_U32>(OMX_ErrorVendorStartUnused) + slot);
}

// Flattens an argument to a number so that one vector can hold pointers and integers alike.
// Pointers are recorded by address and not followed, so a test may pass uninitialized objects.
template <typename T>
uintptr_t word(T* p) {
  return reinterpret_cast<uintptr_t>(p);
}
uintptr_t word(OMX_U32 v) { return v; }

// Overrides record the call before they answer, so even a call that returns an error leaves its
// trace. Numbers 15 and 16 are missing from the code_for answers because set_callbacks and
// component_deinit, which stand in those places, answer differently.
class fake_component : public vx_omx_component {
 public:
  // The serial is drawn in the initializer list because log() below already stores it.
  fake_component() : m_serial(fake::next_serial()) {
    fake::object_made();
    log("construct", nullptr, {});
  }
  ~fake_component() override {
    // Destruction is recorded while the object still counts as live.
    log("destroy", nullptr, {});
    fake::object_gone();
  }

  OMX_ERRORTYPE component_init(OMX_STRING name) override {
    // Built by hand because log() has no way to pass the text. The name is copied into a string,
    // with null recorded as empty, so the record does not depend on the caller's buffer.
    fake::call_record r{"component_init", m_serial, nullptr, {}, name ? name : ""};
    fake::record(std::move(r));
    return fake::init_result();
  }
  OMX_ERRORTYPE get_component_version(OMX_HANDLETYPE h, OMX_STRING name, OMX_VERSIONTYPE* cv,
                                      OMX_VERSIONTYPE* sv, OMX_UUIDTYPE* uuid) override {
    log("get_component_version", h, {word(name), word(cv), word(sv), word(uuid)});
    return code_for(1);
  }
  OMX_ERRORTYPE send_command(OMX_HANDLETYPE h, OMX_COMMANDTYPE cmd, OMX_U32 p1,
                             OMX_PTR data) override {
    log("send_command", h, {static_cast<uintptr_t>(cmd), word(p1), word(data)});
    return code_for(2);
  }
  OMX_ERRORTYPE get_parameter(OMX_HANDLETYPE h, OMX_INDEXTYPE i, OMX_PTR data) override {
    // The index is recorded as its number, which lets a test compare values that lie outside the
    // named enumerators.
    log("get_parameter", h, {vexa_index_value(i), word(data)});
    return code_for(3);
  }
  OMX_ERRORTYPE set_parameter(OMX_HANDLETYPE h, OMX_INDEXTYPE i, OMX_PTR data) override {
    log("set_parameter", h, {vexa_index_value(i), word(data)});
    return code_for(4);
  }
  OMX_ERRORTYPE get_config(OMX_HANDLETYPE h, OMX_INDEXTYPE i, OMX_PTR data) override {
    log("get_config", h, {vexa_index_value(i), word(data)});
    return code_for(5);
  }
  OMX_ERRORTYPE set_config(OMX_HANDLETYPE h, OMX_INDEXTYPE i, OMX_PTR data) override {
    log("set_config", h, {vexa_index_value(i), word(data)});
    return code_for(6);
  }
  OMX_ERRORTYPE get_extension_index(OMX_HANDLETYPE h, OMX_STRING name,
                                    OMX_INDEXTYPE* index) override {
    log("get_extension_index", h, {word(name), word(index)});
    return code_for(7);
  }
  OMX_ERRORTYPE get_state(OMX_HANDLETYPE h, OMX_STATETYPE* state) override {
    log("get_state", h, {word(state)});
    // The state is written although the call answers an error code; the tests rely on seeing
    // OMX_StateLoaded arrive through their own pointer.
    if (state != nullptr) *state = OMX_StateLoaded;
    return code_for(8);
  }
  OMX_ERRORTYPE component_tunnel_request(OMX_HANDLETYPE h, OMX_U32 port, OMX_HANDLETYPE peer,
                                         OMX_U32 peer_port, OMX_TUNNELSETUPTYPE* setup) override {
    log("component_tunnel_request", h, {word(port), word(peer), word(peer_port), word(setup)});
    return code_for(9);
  }
  OMX_ERRORTYPE use_buffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE** hdr, OMX_U32 port,
                           OMX_PTR app, OMX_U32 bytes, OMX_U8* buffer) override {
    log("use_buffer", h, {word(hdr), word(port), word(app), word(bytes), word(buffer)});
    return code_for(10);
  }
  OMX_ERRORTYPE allocate_buffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE** hdr, OMX_U32 port,
                                OMX_PTR app, OMX_U32 bytes) override {
    log("allocate_buffer", h, {word(hdr), word(port), word(app), word(bytes)});
    return code_for(11);
  }
  OMX_ERRORTYPE free_buffer(OMX_HANDLETYPE h, OMX_U32 port, OMX_BUFFERHEADERTYPE* hdr) override {
    log("free_buffer", h, {word(port), word(hdr)});
    return code_for(12);
  }
  OMX_ERRORTYPE empty_this_buffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE* hdr) override {
    log("empty_this_buffer", h, {word(hdr)});
    return code_for(13);
  }
  OMX_ERRORTYPE fill_this_buffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE* hdr) override {
    log("fill_this_buffer", h, {word(hdr)});
    return code_for(14);
  }
  // The core needs this one to succeed for a handle to exist.
  OMX_ERRORTYPE set_callbacks(OMX_HANDLETYPE h, OMX_CALLBACKTYPE* cb, OMX_PTR app) override {
    log("set_callbacks", h, {word(cb), word(app)});
    return OMX_ErrorNone;
  }
  OMX_ERRORTYPE component_deinit(OMX_HANDLETYPE h) override {
    log("component_deinit", h, {});
    // The answer is chosen by the test, which can make the component refuse to shut down.
    return fake::deinit_result();
  }
  OMX_ERRORTYPE use_EGL_image(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE** hdr, OMX_U32 port,
                              OMX_PTR app, void* image) override {
    log("use_EGL_image", h, {word(hdr), word(port), word(app), word(image)});
    return code_for(17);
  }
  OMX_ERRORTYPE component_role_enum(OMX_HANDLETYPE h, OMX_U8* role, OMX_U32 index) override {
    log("component_role_enum", h, {word(role), word(index)});
    return code_for(18);
  }

 private:
  // The handle goes into its own field, so args holds only what follows it in the call, in
  // parameter order. The text stays empty.
  void log(const char* op, OMX_HANDLETYPE h, std::vector<uintptr_t> args) {
    fake::record(fake::call_record{op, m_serial, h, std::move(args), {}});
  }

  unsigned m_serial;  // this object's number in the journal
};

}  // namespace

// C linkage and default visibility give the symbol a plain exported name that can be looked up in
// the loaded library. Allocation failure yields null instead of an exception crossing the library
// boundary, and the caller owns the object.
extern "C" __attribute__((visibility("default"))) vx_omx_component* get_omx_component_factory_fn() {
  return new (std::nothrow) fake_component();
}
