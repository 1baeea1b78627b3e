// Thread-affinity checks of the component's members. A member bound to a thread starts with
// one of these; a build with HARLOW_THREAD_CHECKS (every test build) aborts, naming the member,
// when it is called from another thread, and a build without it (the product's release build)
// compiles them to nothing.
//
// A member is bound to its thread while that thread runs: before component_init starts the
// threads and after they are joined the object has a single user, which may call any member.
#ifndef HARLOW_COMPONENT_THREAD_CHECKS_H
#define HARLOW_COMPONENT_THREAD_CHECKS_H

namespace harlow {

// Reports `function`, bound to `thread`, called from another thread, and aborts.
[[noreturn]] void thread_check_failed(const char* thread, const char* function);

}  // namespace harlow

#if HARLOW_THREAD_CHECKS
// `component` is the omx_vdec whose thread the calling member is bound to.
#define HARLOW_DCHECK_ON_MESSAGE_THREAD(component)                                    \
  ((component)->bound_to_message_thread()                                             \
       ? (void)0                                                                      \
       : harlow::thread_check_failed("the message thread", __func__))
#define HARLOW_DCHECK_ON_DRIVER_EVENT_THREAD(component)                               \
  ((component)->bound_to_driver_event_thread()                                        \
       ? (void)0                                                                      \
       : harlow::thread_check_failed("the driver-event thread", __func__))
#else
#define HARLOW_DCHECK_ON_MESSAGE_THREAD(component) ((void)0)
#define HARLOW_DCHECK_ON_DRIVER_EVENT_THREAD(component) ((void)0)
#endif

#endif  // HARLOW_COMPONENT_THREAD_CHECKS_H
