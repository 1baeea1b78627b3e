// The OpenMAX IL core entry points. The core's own table (the initialisation count and the live
// components) is guarded by one mutex; component operations always run outside it, so several
// threads can create, use and free components at the same time.
#include <OMX_Component.h>
#include <OMX_Core.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "component/vx_omx_component.h"
#include "omxcore/component_binding.h"
#include "omxcore/component_library.h"
#include "omxcore/component_registry.h"
#include "omxcore/device_backing.h"
#include "platform/log.h"

namespace {

using namespace harlow::omxcore;

constexpr const char k_tag[] = "OMX-CORE";

// One handle handed to a client: the object and the library reference that keeps its code loaded.
// Destroy the object before the library reference goes.
struct live_component {
  vx_omx_component* object;
  component_library library;
  bool freeing = false;  // an OMX_FreeHandle of it is under way (g_lock)
};

std::mutex g_lock;
int g_init_count = 0;  // OMX_Init calls not yet matched by OMX_Deinit (guarded by g_lock)
int g_creating = 0;    // OMX_GetHandle calls between their checks and their insertion (g_lock)
std::vector<std::unique_ptr<live_component>> g_live;  // handed-out components (g_lock)

bool initialised() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_init_count > 0;
}

// Component deinit, then the object, then the library reference. A component that refuses its
// deinit (called from inside one of its own callbacks) is left whole: `c` still holds the object
// and the library, and the refusal is the answer.
OMX_ERRORTYPE destroy(std::unique_ptr<live_component>& c) {
  OMX_ERRORTYPE err = c->object->component_deinit(&c->object->m_cmp);
  if (err != OMX_ErrorNone) return err;
  delete c->object;
  c->object = nullptr;
  c.reset();
  return OMX_ErrorNone;
}

// Name lookup with OpenMAX's two answers for a name that is not ours.
OMX_ERRORTYPE lookup(const char* name, const registered_component** found) {
  if (strnlen(name, OMX_MAX_STRINGNAME_SIZE) >= OMX_MAX_STRINGNAME_SIZE)
    return OMX_ErrorInvalidComponentName;
  *found = find_component(name, OMX_MAX_STRINGNAME_SIZE);
  return *found ? OMX_ErrorNone : OMX_ErrorComponentNotFound;
}

// Copies `text` into a client's string array entry of OMX_MAX_STRINGNAME_SIZE bytes.
void copy_name(OMX_U8* dst, const char* text) {
  std::strncpy(reinterpret_cast<char*>(dst), text, OMX_MAX_STRINGNAME_SIZE - 1);
  dst[OMX_MAX_STRINGNAME_SIZE - 1] = 0;
}

// Fills a client's name array with `names` under OpenMAX's two-call rule: a null array asks
// only for the count; otherwise `*count` bounds the array on entry.
OMX_ERRORTYPE fill_names(const std::vector<const char*>& names, OMX_U32* count, OMX_U8** array) {
  OMX_U32 needed = static_cast<OMX_U32>(names.size());
  if (array == nullptr) {
    *count = needed;
    return OMX_ErrorNone;
  }
  if (*count < needed) {
    *count = needed;
    return OMX_ErrorBadParameter;
  }
  for (OMX_U32 i = 0; i < needed; ++i) {
    if (array[i] == nullptr) return OMX_ErrorBadParameter;
  }
  for (OMX_U32 i = 0; i < needed; ++i) copy_name(array[i], names[i]);
  *count = needed;
  return OMX_ErrorNone;
}

// Builds one component: load, construct, bind, init, callbacks. On failure nothing is left.
OMX_ERRORTYPE create(const registered_component& entry, OMX_PTR app_data,
                     OMX_CALLBACKTYPE* callbacks, std::unique_ptr<live_component>* out) {
  std::unique_ptr<live_component> c(new (std::nothrow) live_component{nullptr, {}});
  if (!c) return OMX_ErrorInsufficientResources;
  if (!c->library.open(component_library_path())) return OMX_ErrorComponentNotFound;
  c->object = c->library.factory()();
  if (c->object == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, k_tag, "factory made no component for %s", entry.name);
    return OMX_ErrorInsufficientResources;
  }
  bind_component(c->object, app_data);
  // component_init takes a writable string; it gets its own copy of the registered name.
  char name[OMX_MAX_STRINGNAME_SIZE] = {};
  std::strncpy(name, entry.name, sizeof(name) - 1);
  OMX_ERRORTYPE err = c->object->component_init(name);
  if (err == OMX_ErrorNone) err = c->object->set_callbacks(&c->object->m_cmp, callbacks, app_data);
  if (err != OMX_ErrorNone) {
    __android_log_print(ANDROID_LOG_ERROR, k_tag, "%s failed to start: 0x%x", entry.name,
                        static_cast<unsigned>(err));
    // What a failed init made is released by deinit and the destructor, as for any handle
    // (called here on the client's thread, deinit is never refused).
    (void)destroy(c);
    return err;
  }
  *out = std::move(c);
  return OMX_ErrorNone;
}

}  // namespace

extern "C" {

OMX_ERRORTYPE OMX_Init(void) {
  std::lock_guard<std::mutex> lock(g_lock);
  ++g_init_count;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE OMX_Deinit(void) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_init_count == 0) return OMX_ErrorNotReady;
  // The last Deinit does not pull components from under their clients: they free them first.
  if (g_init_count == 1 && (!g_live.empty() || g_creating > 0))
    return OMX_ErrorIncorrectStateOperation;
  --g_init_count;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE OMX_ComponentNameEnum(OMX_STRING cComponentName, OMX_U32 nNameLength,
                                    OMX_U32 nIndex) {
  if (!initialised()) return OMX_ErrorNotReady;
  if (cComponentName == nullptr) return OMX_ErrorBadParameter;
  if (nIndex >= registry_size()) return OMX_ErrorNoMore;
  const char* name = registry_entry(nIndex).name;
  size_t len = std::strlen(name);
  if (nNameLength <= len) return OMX_ErrorBadParameter;
  std::memcpy(cComponentName, name, len + 1);
  return OMX_ErrorNone;
}

OMX_ERRORTYPE OMX_GetHandle(OMX_HANDLETYPE* pHandle, OMX_STRING cComponentName, OMX_PTR pAppData,
                            OMX_CALLBACKTYPE* pCallBacks) {
  if (pHandle != nullptr) *pHandle = nullptr;
  if (!initialised()) return OMX_ErrorNotReady;
  if (pHandle == nullptr || cComponentName == nullptr || pCallBacks == nullptr)
    return OMX_ErrorBadParameter;
  const registered_component* entry = nullptr;
  OMX_ERRORTYPE err = lookup(cComponentName, &entry);
  if (err != OMX_ErrorNone) return err;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_init_count == 0) return OMX_ErrorNotReady;
    ++g_creating;
  }
  choose_device_backing();
  std::unique_ptr<live_component> c;
  err = create(*entry, pAppData, pCallBacks, &c);
  std::lock_guard<std::mutex> lock(g_lock);
  --g_creating;
  if (err != OMX_ErrorNone) return err;
  OMX_COMPONENTTYPE* handle = &c->object->m_cmp;
  try {
    g_live.push_back(std::move(c));
  } catch (const std::bad_alloc&) {
    // The handle was never given out: the client hears of the missing memory, not of the
    // teardown's answer.
    (void)destroy(c);
    return OMX_ErrorInsufficientResources;
  }
  *pHandle = handle;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE OMX_FreeHandle(OMX_HANDLETYPE hComponent) {
  if (hComponent == nullptr) return OMX_ErrorBadParameter;
  // The entry stays in the table while its component tears down, marked so that no other call
  // frees it at the same time: a component that refuses (called from inside one of its own
  // callbacks) is then simply left where it was, the client's to free again.
  live_component* c = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_init_count == 0) return OMX_ErrorNotReady;
    // Only handles this core handed out and has not freed yet are touched.
    for (const auto& live : g_live) {
      if (!live->freeing && &live->object->m_cmp == hComponent) {
        c = live.get();
        break;
      }
    }
    if (c == nullptr) return OMX_ErrorBadParameter;
    c->freeing = true;
  }
  const OMX_ERRORTYPE err = c->object->component_deinit(&c->object->m_cmp);
  std::unique_ptr<live_component> gone;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    c->freeing = false;
    if (err != OMX_ErrorNone) return err;
    // Other calls may have moved the table's entries meanwhile, never this one's object, and
    // none but this call takes an entry marked freeing out.
    for (auto it = g_live.begin(); it != g_live.end(); ++it) {
      if (it->get() == c) {
        gone = std::move(*it);
        g_live.erase(it);
        break;
      }
    }
  }
  // The object before the library reference, outside the table's lock.
  delete gone->object;
  gone->object = nullptr;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE OMX_SetupTunnel(OMX_HANDLETYPE, OMX_U32, OMX_HANDLETYPE, OMX_U32) {
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE OMX_GetContentPipe(OMX_HANDLETYPE*, OMX_STRING) { return OMX_ErrorNotImplemented; }

OMX_ERRORTYPE OMX_GetComponentsOfRole(OMX_STRING role, OMX_U32* pNumComps, OMX_U8** compNames) {
  if (!initialised()) return OMX_ErrorNotReady;
  if (role == nullptr || pNumComps == nullptr) return OMX_ErrorBadParameter;
  std::vector<const char*> names;
  for (size_t i = 0; i < registry_size(); ++i) {
    const registered_component& c = registry_entry(i);
    if (same_name(c.role, role, OMX_MAX_STRINGNAME_SIZE)) names.push_back(c.name);
  }
  return fill_names(names, pNumComps, compNames);
}

OMX_ERRORTYPE OMX_GetRolesOfComponent(OMX_STRING compName, OMX_U32* pNumRoles, OMX_U8** roles) {
  if (!initialised()) return OMX_ErrorNotReady;
  if (compName == nullptr || pNumRoles == nullptr) return OMX_ErrorBadParameter;
  const registered_component* entry = nullptr;
  OMX_ERRORTYPE err = lookup(compName, &entry);
  if (err != OMX_ErrorNone) return err;
  return fill_names({entry->role}, pNumRoles, roles);
}

}  // extern "C"
