// The core over the recording fake component library.
#include <OMX_Component.h>
#include <OMX_Core.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_journal.h"
#include "vexa_extensions.h"

namespace {

// The order is part of the tests: enumeration index i must give k_names[i], and k_roles pairs with
// this table by position.
const char* const k_names[] = {
    "OMX.vexa.video.decoder.mpeg4", "OMX.vexa.video.decoder.h263", "OMX.vexa.video.decoder.divx",
    "OMX.vexa.video.decoder.avc",   "OMX.vexa.video.decoder.vc1",  "OMX.vexa.video.decoder.wmv",
};
// The last two entries are equal on purpose: the wmv component answers with the vc1 role, so no
// component has a role named after wmv.
const char* const k_roles[] = {
    "video_decoder.mpeg4", "video_decoder.h263", "video_decoder.divx",
    "video_decoder.avc",   "video_decoder.vc1",  "video_decoder.vc1",
};

OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR) {
  return OMX_ErrorNone;
}
OMX_ERRORTYPE on_buffer(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*) { return OMX_ErrorNone; }
// The tests look for the address of this object in the set_callbacks record; the functions
// themselves do nothing.
OMX_CALLBACKTYPE g_callbacks = {on_event, on_buffer, on_buffer};

// Whether the core holds the fake library loaded right now.
bool fake_library_loaded() {
  // RTLD_NOLOAD yields a handle only when the library is already in the process, so asking does
  // not load it. A successful answer still takes a reference, and without the dlclose below this
  // check would itself keep the library loaded.
  void* h = dlopen(FAKE_COMPONENT_LIB, RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
}

// Repeats the formula the fake component answers with; the slot numbers in the tables below must
// match the ones used there.
OMX_ERRORTYPE code_for(unsigned slot) {
  return static_cast<OMX_ERRORTYPE>(static_cast<OMX_U32>(OMX_ErrorVendorStartUnused) + slot);
}

template <typename T>
uintptr_t word(T* p) {
  return reinterpret_cast<uintptr_t>(p);
}

// Wraps each test in one OMX_Init and OMX_Deinit pair over the fake library. TearDown then
// requires that no fake object is left and the library is unloaded, so a leaked handle fails the
// test that leaked it.
class OmxCoreFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HARLOW_COMPONENT_LIB", FAKE_COMPONENT_LIB, 1);
    ::setenv("HARLOW_EMULATOR", "0", 1);
    // The journal and the init result outlive a single test, so leftovers from the previous one
    // would upset the record counts and the answers here.
    fake::clear_journal();
    fake::set_init_result(OMX_ErrorNone);
    ASSERT_EQ(OMX_Init(), OMX_ErrorNone);
  }
  void TearDown() override {
    // Handles go first because OMX_Deinit refuses with OMX_ErrorIncorrectStateOperation while a
    // component is alive.
    for (OMX_HANDLETYPE h : m_handles) EXPECT_EQ(OMX_FreeHandle(h), OMX_ErrorNone);
    EXPECT_EQ(OMX_Deinit(), OMX_ErrorNone);
    EXPECT_EQ(fake::live_objects(), 0);
    EXPECT_FALSE(fake_library_loaded());
  }

  // A handle freed by TearDown.
  OMX_COMPONENTTYPE* get(const char* name, OMX_PTR app_data = nullptr) {
    // Uses EXPECT since ASSERT cannot be used in a function that returns a value. On failure the
    // result is null, so callers that use the handle check it first.
    OMX_HANDLETYPE h = nullptr;
    EXPECT_EQ(OMX_GetHandle(&h, const_cast<OMX_STRING>(name), app_data, &g_callbacks),
              OMX_ErrorNone);
    if (h != nullptr) m_handles.push_back(h);
    return static_cast<OMX_COMPONENTTYPE*>(h);
  }

  // Only handles made through get() are listed; a test that frees a handle itself calls
  // OMX_GetHandle directly, or TearDown would free it twice.
  std::vector<OMX_HANDLETYPE> m_handles;  // handles TearDown frees
};

TEST_F(OmxCoreFakeTest, GetHandleConstructsInitsInstallsCallbacksAndFillsTheHandle) {
  int app_data = 0;
  OMX_COMPONENTTYPE* c = get("OMX.vexa.video.decoder.avc", &app_data);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(fake_library_loaded());
  EXPECT_EQ(c->nSize, sizeof(OMX_COMPONENTTYPE));
  EXPECT_EQ(c->nVersion.s.nVersionMajor, 1);
  EXPECT_EQ(c->nVersion.s.nVersionMinor, 1);
  EXPECT_EQ(c->nVersion.s.nRevision, 2);
  EXPECT_EQ(c->nVersion.s.nStep, 0);
  EXPECT_NE(c->pComponentPrivate, nullptr);
  EXPECT_EQ(c->pApplicationPrivate, &app_data);

  std::vector<fake::call_record> j = fake::journal();
  // Exactly three calls make up a successful OMX_GetHandle: the object is constructed, initialized
  // by name, and only then given the callbacks.
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[0].op, "construct");
  EXPECT_EQ(j[1].op, "component_init");
  EXPECT_EQ(j[1].text, "OMX.vexa.video.decoder.avc");
  EXPECT_EQ(j[2].op, "set_callbacks");
  EXPECT_EQ(j[2].handle, c);
  // The caller's own pointers must arrive, not the addresses of copies.
  EXPECT_EQ(j[2].args, (std::vector<uintptr_t>{word(&g_callbacks), word(&app_data)}));
}

// Calls the function pointers of the handle one by one and checks that each leads to a single
// operation with the same arguments in the same order, and that the operation's answer comes back
// unchanged.
TEST_F(OmxCoreFakeTest, EverySlotRoutesToItsOperationWithItsArguments) {
  OMX_COMPONENTTYPE* c = get("OMX.vexa.video.decoder.mpeg4");
  ASSERT_NE(c, nullptr);
  // Distinct argument values so that a swapped or dropped argument shows.
  char name[8];
  // Most of these locals stay uninitialized because only their addresses travel through the call.
  OMX_VERSIONTYPE v1, v2;
  OMX_UUIDTYPE uuid;
  int data;
  OMX_INDEXTYPE index;
  // Starts as a value the fake does not write, so OMX_StateLoaded at the end shows that get_state
  // wrote through this pointer.
  OMX_STATETYPE state = OMX_StateInvalid;
  OMX_TUNNELSETUPTYPE setup;
  OMX_BUFFERHEADERTYPE* hdr_out = nullptr;
  OMX_BUFFERHEADERTYPE hdr;
  OMX_U8 bytes[4];
  OMX_CALLBACKTYPE callbacks = g_callbacks;
  int egl;
  const OMX_INDEXTYPE param = OMX_IndexParamPortDefinition;
  const OMX_INDEXTYPE config = OMX_IndexConfigCommonRotate;

  // One call through a slot, with the operation name, the arguments after the handle and the
  // answer it must produce.
  struct slot_case {
    const char* op;
    std::function<OMX_ERRORTYPE()> call;
    std::vector<uintptr_t> args;
    OMX_ERRORTYPE result;
  };
  // Results differ per operation, so a slot wired to its neighbour fails on the code as well as on
  // the name. set_callbacks and component_deinit are the two that answer OMX_ErrorNone. The deinit
  // comes last; TearDown will send another one through OMX_FreeHandle, which the fake accepts too.
  const slot_case cases[] = {
      {"get_component_version", [&] { return c->GetComponentVersion(c, name, &v1, &v2, &uuid); },
       {word(name), word(&v1), word(&v2), word(&uuid)}, code_for(1)},
      {"send_command", [&] { return c->SendCommand(c, OMX_CommandFlush, 7, &data); },
       {OMX_CommandFlush, 7, word(&data)}, code_for(2)},
      {"get_parameter", [&] { return c->GetParameter(c, param, &data); },
       {static_cast<uintptr_t>(param), word(&data)}, code_for(3)},
      {"set_parameter", [&] { return c->SetParameter(c, param, &v1); },
       {static_cast<uintptr_t>(param), word(&v1)}, code_for(4)},
      {"get_config", [&] { return c->GetConfig(c, config, &data); },
       {static_cast<uintptr_t>(config), word(&data)}, code_for(5)},
      {"set_config", [&] { return c->SetConfig(c, config, &v2); },
       {static_cast<uintptr_t>(config), word(&v2)}, code_for(6)},
      {"get_extension_index", [&] { return c->GetExtensionIndex(c, name, &index); },
       {word(name), word(&index)}, code_for(7)},
      {"get_state", [&] { return c->GetState(c, &state); }, {word(&state)}, code_for(8)},
      {"component_tunnel_request",
       [&] { return c->ComponentTunnelRequest(c, 1, &data, 3, &setup); },
       {1, word(&data), 3, word(&setup)}, code_for(9)},
      {"use_buffer", [&] { return c->UseBuffer(c, &hdr_out, 1, &data, 4, bytes); },
       {word(&hdr_out), 1, word(&data), 4, word(bytes)}, code_for(10)},
      {"allocate_buffer", [&] { return c->AllocateBuffer(c, &hdr_out, 0, &v1, 4096); },
       {word(&hdr_out), 0, word(&v1), 4096}, code_for(11)},
      {"free_buffer", [&] { return c->FreeBuffer(c, 1, &hdr); }, {1, word(&hdr)}, code_for(12)},
      {"empty_this_buffer", [&] { return c->EmptyThisBuffer(c, &hdr); }, {word(&hdr)},
       code_for(13)},
      {"fill_this_buffer", [&] { return c->FillThisBuffer(c, &hdr); }, {word(&hdr)},
       code_for(14)},
      {"set_callbacks", [&] { return c->SetCallbacks(c, &callbacks, &egl); },
       {word(&callbacks), word(&egl)}, OMX_ErrorNone},
      {"use_EGL_image", [&] { return c->UseEGLImage(c, &hdr_out, 1, &data, &egl); },
       {word(&hdr_out), 1, word(&data), word(&egl)}, code_for(17)},
      {"component_role_enum", [&] { return c->ComponentRoleEnum(c, bytes, 2); },
       {word(bytes), 2}, code_for(18)},
      {"component_deinit", [&] { return c->ComponentDeInit(c); }, {}, OMX_ErrorNone},
  };
  for (const slot_case& s : cases) {
    SCOPED_TRACE(s.op);
    // Clearing before each call makes the size check exact: a slot that reaches no operation, or
    // two, fails here.
    fake::clear_journal();
    EXPECT_EQ(s.call(), s.result);
    std::vector<fake::call_record> j = fake::journal();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0].op, s.op);
    EXPECT_EQ(j[0].handle, c);
    EXPECT_EQ(j[0].args, s.args);
  }
  EXPECT_EQ(state, OMX_StateLoaded);
}

// Vendor indexes lie outside the standard enumerators, so the test checks that they cross the core
// without being refused, cut or sign-extended. With a 64-bit uintptr_t, a sign-extended 0x80000000
// would be recorded as 0xFFFFFFFF80000000 and fail the comparison.
TEST_F(OmxCoreFakeTest, IndexAboveOmxIndexMaxReachesTheComponentAsItsNumber) {
  OMX_COMPONENTTYPE* c = get("OMX.vexa.video.decoder.avc");
  ASSERT_NE(c, nullptr);
  int data;
  struct index_op {
    const char* op;
    std::function<OMX_ERRORTYPE(uint32_t)> call;
    OMX_ERRORTYPE result;
  };
  // The four operations that take an index, called here through the OMX_ macros where the slot
  // test uses the function pointers directly.
  const index_op ops[] = {
      {"get_parameter", [&](uint32_t i) { return OMX_GetParameter(c, vexa_index_arg(i), &data); },
       code_for(3)},
      {"set_parameter", [&](uint32_t i) { return OMX_SetParameter(c, vexa_index_arg(i), &data); },
       code_for(4)},
      {"get_config", [&](uint32_t i) { return OMX_GetConfig(c, vexa_index_arg(i), &data); },
       code_for(5)},
      {"set_config", [&](uint32_t i) { return OMX_SetConfig(c, vexa_index_arg(i), &data); },
       code_for(6)},
  };
  // The values include both ends of the range with the top bit set, 0x80000000 and 0xFFFFFFFF.
  // Four indexes through four operations make sixteen calls.
  for (uint32_t index : {OMX_VexaIndexVideoCodecConfig, 0x80000000u, 0xFFFFFFFFu, 0x7F000011u}) {
    for (const index_op& o : ops) {
      SCOPED_TRACE(std::string(o.op) + " " + std::to_string(index));
      fake::clear_journal();
      EXPECT_EQ(o.call(index), o.result);
      std::vector<fake::call_record> j = fake::journal();
      ASSERT_EQ(j.size(), 1u);
      EXPECT_EQ(j[0].op, o.op);
      EXPECT_EQ(j[0].args, (std::vector<uintptr_t>{index, word(&data)}));
    }
  }
}

TEST_F(OmxCoreFakeTest, SlotCalledWithNullHandleIsRefused) {
  OMX_COMPONENTTYPE* c = get("OMX.vexa.video.decoder.h263");
  ASSERT_NE(c, nullptr);
  // Drops the three records made by get(), so that the empty journal below speaks only for the
  // refused calls.
  fake::clear_journal();
  OMX_STATETYPE state;
  // Without a handle there is no object to route to, so the core must answer by itself, and the
  // journal must stay empty.
  EXPECT_EQ(c->GetState(nullptr, &state), OMX_ErrorBadParameter);
  EXPECT_EQ(c->SendCommand(nullptr, OMX_CommandStateSet, OMX_StateIdle, nullptr),
            OMX_ErrorBadParameter);
  EXPECT_TRUE(fake::journal().empty());
}

TEST_F(OmxCoreFakeTest, FreeHandleDeinitsThenDestroysAndDropsTheLibrary) {
  OMX_HANDLETYPE h = nullptr;
  // The handle is not taken from get(), because this test frees it and TearDown must not do so
  // again.
  ASSERT_EQ(OMX_GetHandle(&h, const_cast<OMX_STRING>("OMX.vexa.video.decoder.vc1"), nullptr,
                          &g_callbacks),
            OMX_ErrorNone);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(fake::live_objects(), 1);
  fake::clear_journal();
  EXPECT_EQ(OMX_FreeHandle(h), OMX_ErrorNone);
  std::vector<fake::call_record> j = fake::journal();
  // The component is told to deinit while its object is still whole, and the destructor runs after
  // that. The library can go only once the destructor has returned, since that code lives in it.
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0].op, "component_deinit");
  EXPECT_EQ(j[0].handle, h);
  EXPECT_EQ(j[1].op, "destroy");
  EXPECT_EQ(fake::live_objects(), 0);
  EXPECT_FALSE(fake_library_loaded());
  // A handle that is gone is not touched again.
  EXPECT_EQ(OMX_FreeHandle(h), OMX_ErrorBadParameter);
  // The size is still two, so the second OMX_FreeHandle was refused without a call to the
  // component.
  EXPECT_EQ(fake::journal().size(), 2u);
}

// A component that refuses its deinit (as one does when FreeHandle comes from inside its own
// callback) keeps its handle, its object and the library; FreeHandle answers the refusal, and
// frees the handle once the component takes the deinit.
TEST_F(OmxCoreFakeTest, FreeHandleRefusedByTheComponentKeepsTheHandle) {
  // The deinit result is process-wide and SetUp does not reset it. A destructor restores it even
  // when an ASSERT leaves the test early; otherwise later tests would find their handles refused.
  struct accept_deinit_again {
    ~accept_deinit_again() { fake::set_deinit_result(OMX_ErrorNone); }
  } restore;
  OMX_HANDLETYPE h = nullptr;
  ASSERT_EQ(OMX_GetHandle(&h, const_cast<OMX_STRING>("OMX.vexa.video.decoder.vc1"), nullptr,
                          &g_callbacks),
            OMX_ErrorNone);
  fake::clear_journal();
  fake::set_deinit_result(OMX_ErrorIncorrectStateOperation);
  EXPECT_EQ(OMX_FreeHandle(h), OMX_ErrorIncorrectStateOperation);
  std::vector<fake::call_record> j = fake::journal();
  // A single record means the refused deinit was not followed by a destroy.
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].op, "component_deinit");
  EXPECT_EQ(fake::live_objects(), 1);
  EXPECT_TRUE(fake_library_loaded());
  // The handle still reaches its object, and is freed once the component takes the deinit.
  fake::clear_journal();
  OMX_STATETYPE state;
  (void)static_cast<OMX_COMPONENTTYPE*>(h)->GetState(h, &state);
  // The returned code and the state are of no interest here; the record alone shows that the
  // handle still leads to its object.
  j = fake::journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].op, "get_state");
  EXPECT_EQ(j[0].handle, h);
  // The same handle is now freed with the full sequence, so the earlier refusal must not have
  // marked it as gone.
  fake::set_deinit_result(OMX_ErrorNone);
  fake::clear_journal();
  EXPECT_EQ(OMX_FreeHandle(h), OMX_ErrorNone);
  j = fake::journal();
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0].op, "component_deinit");
  EXPECT_EQ(j[1].op, "destroy");
  EXPECT_EQ(fake::live_objects(), 0);
  EXPECT_FALSE(fake_library_loaded());
}

// Runs several init errors in turn to show that the core passes on the component's own code
// instead of one general error, and that each failure is cleaned up before OMX_GetHandle returns.
TEST_F(OmxCoreFakeTest, FailedInitReturnsItsErrorAndLeavesNothing) {
  const OMX_ERRORTYPE failures[] = {OMX_ErrorInsufficientResources, OMX_ErrorUnsupportedSetting,
                                    OMX_ErrorInvalidComponentName, OMX_ErrorHardware};
  for (OMX_ERRORTYPE failure : failures) {
    SCOPED_TRACE(failure);
    fake::clear_journal();
    fake::set_init_result(failure);
    // Starts as a non-null value so that the null check below proves the core cleared it.
    OMX_HANDLETYPE h = reinterpret_cast<OMX_HANDLETYPE>(0x1);
    EXPECT_EQ(OMX_GetHandle(&h, const_cast<OMX_STRING>("OMX.vexa.video.decoder.divx"), nullptr,
                            &g_callbacks),
              failure);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(fake::live_objects(), 0);
    EXPECT_FALSE(fake_library_loaded());
    std::vector<fake::call_record> j = fake::journal();
    // Construct, init, deinit and destroy: set_callbacks is absent because the core stops setting
    // up once init fails.
    ASSERT_EQ(j.size(), 4u);
    EXPECT_EQ(j[0].op, "construct");
    EXPECT_EQ(j[1].op, "component_init");
    // What the failed init made is released the way any component's is.
    EXPECT_EQ(j[2].op, "component_deinit");
    EXPECT_EQ(j[3].op, "destroy");
  }
  // The next init that succeeds gives a working handle.
  fake::set_init_result(OMX_ErrorNone);
  // Made through get(), so TearDown frees this one.
  EXPECT_NE(get("OMX.vexa.video.decoder.divx"), nullptr);
}

TEST_F(OmxCoreFakeTest, NamesNotOursAreRefusedWithoutLoadingAnything) {
  // OMX_MAX_STRINGNAME_SIZE is 128 with the terminating zero. A name of 127 characters just fits
  // and is merely unknown, while 300 characters break the limit and get a different error.
  const std::string too_long(300, 'x');
  const std::string just_fits = std::string(127, 'y');
  struct name_case {
    const char* what;
    std::string name;
    OMX_ERRORTYPE result;
  };
  // Near misses of real names: one letter short, one letter longer, and different case. They fail
  // only if the core compares the whole name exactly.
  const name_case cases[] = {
      {"other codec", "OMX.vexa.video.decoder.mpeg2", OMX_ErrorComponentNotFound},
      {"empty", "", OMX_ErrorComponentNotFound},
      {"prefix", "OMX.vexa.video.decoder.av", OMX_ErrorComponentNotFound},
      {"longer", "OMX.vexa.video.decoder.avc1", OMX_ErrorComponentNotFound},
      {"case", "OMX.VEXA.video.decoder.avc", OMX_ErrorComponentNotFound},
      {"127 characters", just_fits, OMX_ErrorComponentNotFound},
      {"past the string limit", too_long, OMX_ErrorInvalidComponentName},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.what);
    OMX_HANDLETYPE h = nullptr;
    EXPECT_EQ(OMX_GetHandle(&h, const_cast<OMX_STRING>(c.name.c_str()), nullptr, &g_callbacks),
              c.result);
    EXPECT_EQ(h, nullptr);
    OMX_U32 n = 0;
    // The role query must judge a name the same way as OMX_GetHandle does.
    EXPECT_EQ(OMX_GetRolesOfComponent(const_cast<OMX_STRING>(c.name.c_str()), &n, nullptr),
              c.result);
  }
  EXPECT_TRUE(fake::journal().empty());
  EXPECT_FALSE(fake_library_loaded());
}

TEST_F(OmxCoreFakeTest, MissingComponentLibraryIsComponentNotFound) {
  // The first path cannot be opened; the second is a real library without the factory function.
  // Both must look the same to the caller. The variable is changed after SetUp has called
  // OMX_Init, so the core has to honour the value present when a handle is requested.
  for (const char* path : {"/nonexistent/libHarlow.so", "libc.so.6"}) {
    SCOPED_TRACE(path);
    ::setenv("HARLOW_COMPONENT_LIB", path, 1);  // the second has no factory
    OMX_HANDLETYPE h = nullptr;
    EXPECT_EQ(OMX_GetHandle(&h, const_cast<OMX_STRING>("OMX.vexa.video.decoder.avc"), nullptr,
                            &g_callbacks),
              OMX_ErrorComponentNotFound);
    EXPECT_EQ(h, nullptr);
  }
  EXPECT_TRUE(fake::journal().empty());
}

// Each call has one wrong argument and is otherwise valid, so the error can only come from that
// argument. None of them may reach a component.
TEST_F(OmxCoreFakeTest, BadArgumentsAreBadParameter) {
  OMX_HANDLETYPE h = nullptr;
  OMX_STRING avc = const_cast<OMX_STRING>("OMX.vexa.video.decoder.avc");
  EXPECT_EQ(OMX_GetHandle(nullptr, avc, nullptr, &g_callbacks), OMX_ErrorBadParameter);
  EXPECT_EQ(OMX_GetHandle(&h, nullptr, nullptr, &g_callbacks), OMX_ErrorBadParameter);
  EXPECT_EQ(OMX_GetHandle(&h, avc, nullptr, nullptr), OMX_ErrorBadParameter);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(OMX_FreeHandle(nullptr), OMX_ErrorBadParameter);
  // A non-null pointer to a zeroed structure the core did not create. It has to be recognized as
  // unknown, not merely checked for null.
  OMX_COMPONENTTYPE stranger;
  std::memset(&stranger, 0, sizeof(stranger));
  EXPECT_EQ(OMX_FreeHandle(&stranger), OMX_ErrorBadParameter);
  EXPECT_EQ(OMX_ComponentNameEnum(nullptr, 128, 0), OMX_ErrorBadParameter);
  OMX_U32 n = 0;
  EXPECT_EQ(OMX_GetComponentsOfRole(nullptr, &n, nullptr), OMX_ErrorBadParameter);
  EXPECT_EQ(OMX_GetComponentsOfRole(const_cast<OMX_STRING>("video_decoder.avc"), nullptr, nullptr),
            OMX_ErrorBadParameter);
  EXPECT_EQ(OMX_GetRolesOfComponent(nullptr, &n, nullptr), OMX_ErrorBadParameter);
  EXPECT_EQ(OMX_GetRolesOfComponent(avc, nullptr, nullptr), OMX_ErrorBadParameter);
  EXPECT_TRUE(fake::journal().empty());
}

TEST_F(OmxCoreFakeTest, TunnelsAndContentPipesAreNotImplemented) {
  // Two live components are used so that the refusal cannot be put down to a bad handle.
  OMX_COMPONENTTYPE* a = get("OMX.vexa.video.decoder.avc");
  OMX_COMPONENTTYPE* b = get("OMX.vexa.video.decoder.vc1");
  EXPECT_EQ(OMX_SetupTunnel(a, 1, b, 0), OMX_ErrorNotImplemented);
  OMX_HANDLETYPE pipe = nullptr;
  EXPECT_EQ(OMX_GetContentPipe(&pipe, const_cast<OMX_STRING>("file:///x")),
            OMX_ErrorNotImplemented);
}

TEST_F(OmxCoreFakeTest, NameEnumerationListsTheSixThenNoMore) {
  for (OMX_U32 i = 0; i < 6; ++i) {
    char name[OMX_MAX_STRINGNAME_SIZE];
    // Filling the buffer with a letter exposes a missing terminating zero, which zeroed memory
    // would hide.
    std::memset(name, 'z', sizeof(name));
    ASSERT_EQ(OMX_ComponentNameEnum(name, sizeof(name), i), OMX_ErrorNone);
    EXPECT_STREQ(name, k_names[i]);
  }
  char name[OMX_MAX_STRINGNAME_SIZE];
  // Index 6 is the first past the end of the table; the largest index checks that the comparison
  // does not treat it as negative.
  EXPECT_EQ(OMX_ComponentNameEnum(name, sizeof(name), 6), OMX_ErrorNoMore);
  EXPECT_EQ(OMX_ComponentNameEnum(name, sizeof(name), 0xFFFFFFFFu), OMX_ErrorNoMore);
  // A buffer one byte short of the name and its zero is refused untouched; an exact one fits.
  const OMX_U32 exact = static_cast<OMX_U32>(std::strlen(k_names[3]) + 1);
  // The name at index 3 has 26 characters, so exact is 27. A size of 26 must be refused with the
  // first byte still 'z', and 27 must succeed.
  std::memset(name, 'z', sizeof(name));
  EXPECT_EQ(OMX_ComponentNameEnum(name, exact - 1, 3), OMX_ErrorBadParameter);
  EXPECT_EQ(name[0], 'z');
  EXPECT_EQ(OMX_ComponentNameEnum(name, exact, 3), OMX_ErrorNone);
  EXPECT_STREQ(name, k_names[3]);
}

// Follows the two-step query: a null array asks only for the count, then a second call fills the
// array, with n giving its capacity on entry and the number of roles on return.
TEST_F(OmxCoreFakeTest, RolesOfEachComponent) {
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(k_names[i]);
    OMX_STRING comp = const_cast<OMX_STRING>(k_names[i]);
    // An unlikely starting value, so that the 1 checked below must have been written by the core.
    OMX_U32 n = 99;
    ASSERT_EQ(OMX_GetRolesOfComponent(comp, &n, nullptr), OMX_ErrorNone);
    EXPECT_EQ(n, 1u);
    OMX_U8 role[OMX_MAX_STRINGNAME_SIZE] = {};
    OMX_U8* roles[] = {role};
    n = 0;  // too small an array: refused, and told how many are needed
    EXPECT_EQ(OMX_GetRolesOfComponent(comp, &n, roles), OMX_ErrorBadParameter);
    EXPECT_EQ(n, 1u);
    // The refused call reports the count but leaves the caller's buffer alone.
    EXPECT_EQ(role[0], 0);
    n = 1;
    ASSERT_EQ(OMX_GetRolesOfComponent(comp, &n, roles), OMX_ErrorNone);
    EXPECT_EQ(n, 1u);
    EXPECT_STREQ(reinterpret_cast<char*>(role), k_roles[i]);
  }
}

// The reverse lookup from a role to component names. A role nobody has is not an error: the call
// succeeds and reports zero.
TEST_F(OmxCoreFakeTest, ComponentsOfEachRole) {
  struct role_case {
    const char* role;
    std::vector<std::string> names;
  };
  // The vc1 role is the only one with two names, and they must come in table order. The last entry
  // is a bare prefix of the real roles and must match nothing.
  const role_case cases[] = {
      {"video_decoder.mpeg4", {k_names[0]}},
      {"video_decoder.h263", {k_names[1]}},
      {"video_decoder.divx", {k_names[2]}},
      {"video_decoder.avc", {k_names[3]}},
      {"video_decoder.vc1", {k_names[4], k_names[5]}},
      {"video_decoder.wmv", {}},
      {"audio_decoder.aac", {}},
      {"video_decoder", {}},
  };
  for (const role_case& c : cases) {
    SCOPED_TRACE(c.role);
    OMX_STRING role = const_cast<OMX_STRING>(c.role);
    OMX_U32 n = 99;
    ASSERT_EQ(OMX_GetComponentsOfRole(role, &n, nullptr), OMX_ErrorNone);
    ASSERT_EQ(n, c.names.size());
    // Three buffers are one more than the longest answer needs, so a full query also covers an
    // array larger than the result.
    std::vector<std::vector<OMX_U8>> storage(3, std::vector<OMX_U8>(OMX_MAX_STRINGNAME_SIZE, 0));
    OMX_U8* array[3] = {storage[0].data(), storage[1].data(), storage[2].data()};
    // With no names, n - 1 would wrap around to the largest OMX_U32 and no longer describe a short
    // array.
    if (n > 0) {
      // For vc1 the capacity offered is 1; the call must refuse it and set small to 2.
      OMX_U32 small = n - 1;
      EXPECT_EQ(OMX_GetComponentsOfRole(role, &small, array), OMX_ErrorBadParameter);
      EXPECT_EQ(small, n);
    }
    n = 3;
    ASSERT_EQ(OMX_GetComponentsOfRole(role, &n, array), OMX_ErrorNone);
    ASSERT_EQ(n, c.names.size());
    for (size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(reinterpret_cast<char*>(array[i]), c.names[i]);
    }
  }
}

// Eight threads create, use and free handles at the same time, to show that the core's bookkeeping
// holds up and that no handle is mixed up with another thread's.
TEST_F(OmxCoreFakeTest, SeveralHandlesFromSeveralThreads) {
  constexpr int k_threads = 8;
  constexpr int k_rounds = 20;
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed. The address of that element
  // doubles as the application data, which tells the threads' handles apart.
  std::vector<int> failures(k_threads, 0);
  for (int t = 0; t < k_threads; ++t) {
    // The thread number is captured by value because the loop goes on changing t; the vector can
    // be captured by reference since the threads are joined before it goes away.
    threads.emplace_back([t, &failures] {
      for (int r = 0; r < k_rounds; ++r) {
        // Two handles at once per thread, so many are alive together.
        OMX_HANDLETYPE h[2] = {nullptr, nullptr};
        for (int k = 0; k < 2; ++k) {
          // The shifting sum makes threads overlap on the same component: in round 0, thread 0
          // takes names 0 and 1 while thread 1 takes names 1 and 2.
          const char* name = k_names[(t + r + k) % 6];
          if (OMX_GetHandle(&h[k], const_cast<OMX_STRING>(name), &failures[t], &g_callbacks) !=
              OMX_ErrorNone) {
            ++failures[t];
          }
        }
        for (int k = 0; k < 2; ++k) {
          auto* c = static_cast<OMX_COMPONENTTYPE*>(h[k]);
          // The failed OMX_GetHandle has already been counted above.
          if (c == nullptr) continue;
          OMX_STATETYPE state = OMX_StateInvalid;
          c->GetState(c, &state);
          // A wrong state means the call did not reach a fake object; a wrong private pointer
          // means the handle carries another caller's data.
          if (state != OMX_StateLoaded || c->pApplicationPrivate != &failures[t]) ++failures[t];
        }
        // Both handles are alive at this point, so they must be different objects.
        if (h[0] == h[1]) ++failures[t];
        for (OMX_HANDLETYPE one : h) {
          if (one != nullptr && OMX_FreeHandle(one) != OMX_ErrorNone) ++failures[t];
        }
      }
    });
  }
  // The counters and the journal are read only after all threads have ended.
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < k_threads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  EXPECT_EQ(fake::live_objects(), 0);

  // Every object went through the same life, whatever the other threads did meanwhile.
  std::set<unsigned> serials;
  for (const fake::call_record& r : fake::journal()) serials.insert(r.serial);
  // 8 threads times 20 rounds times 2 handles gives 320 objects. SetUp cleared the journal, so no
  // earlier serial is included.
  EXPECT_EQ(serials.size(), static_cast<size_t>(k_threads * k_rounds * 2));
  // Records of different objects interleave freely in the journal; filtered by serial, each object
  // must still show these six steps in this order.
  const std::vector<std::string> life = {"construct", "component_init", "set_callbacks",
                                         "get_state", "component_deinit", "destroy"};
  for (unsigned s : serials) EXPECT_EQ(fake::ops_of(s), life) << "object " << s;
}

// Calls outside OMX_Init .. OMX_Deinit, and a Deinit that would strand live components.
TEST(OmxCoreInitTest, CallsNeedInitAndDeinitWaitsForLiveHandles) {
  ::setenv("HARLOW_COMPONENT_LIB", FAKE_COMPONENT_LIB, 1);
  ::setenv("HARLOW_EMULATOR", "0", 1);
  // This test does without the fixture, whose SetUp would already have called OMX_Init, and so
  // prepares the library path and the init result itself.
  fake::set_init_result(OMX_ErrorNone);
  OMX_STRING avc = const_cast<OMX_STRING>("OMX.vexa.video.decoder.avc");
  OMX_STRING role = const_cast<OMX_STRING>("video_decoder.avc");
  char name[OMX_MAX_STRINGNAME_SIZE];
  OMX_U32 n = 0;
  OMX_HANDLETYPE h = nullptr;
  // Run before the first OMX_Init and again after the last OMX_Deinit, since both must leave the
  // core in the same closed state. The arguments are valid, so only the missing init can explain
  // the answers.
  auto expect_not_ready = [&] {
    EXPECT_EQ(OMX_Deinit(), OMX_ErrorNotReady);
    EXPECT_EQ(OMX_GetHandle(&h, avc, nullptr, &g_callbacks), OMX_ErrorNotReady);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(OMX_ComponentNameEnum(name, sizeof(name), 0), OMX_ErrorNotReady);
    EXPECT_EQ(OMX_GetComponentsOfRole(role, &n, nullptr), OMX_ErrorNotReady);
    EXPECT_EQ(OMX_GetRolesOfComponent(avc, &n, nullptr), OMX_ErrorNotReady);
  };
  expect_not_ready();

  // Init nests: two Inits need two Deinits.
  ASSERT_EQ(OMX_Init(), OMX_ErrorNone);
  ASSERT_EQ(OMX_Init(), OMX_ErrorNone);
  ASSERT_EQ(OMX_GetHandle(&h, avc, nullptr, &g_callbacks), OMX_ErrorNone);
  // This one succeeds although a handle is alive, because it only undoes the inner OMX_Init.
  EXPECT_EQ(OMX_Deinit(), OMX_ErrorNone);
  EXPECT_EQ(OMX_Deinit(), OMX_ErrorIncorrectStateOperation);  // the handle is still alive
  // The refused OMX_Deinit must leave the core usable, or the handle could no longer be freed.
  EXPECT_EQ(OMX_ComponentNameEnum(name, sizeof(name), 0), OMX_ErrorNone);
  OMX_HANDLETYPE freed = h;
  EXPECT_EQ(OMX_FreeHandle(freed), OMX_ErrorNone);
  EXPECT_EQ(OMX_Deinit(), OMX_ErrorNone);
  // OMX_FreeHandle took its argument by value, so h still holds the old address. The null check in
  // the lambda therefore also shows that OMX_GetHandle clears its output when it answers
  // OMX_ErrorNotReady.
  expect_not_ready();
  // The same dead handle gives OMX_ErrorBadParameter while the core is initialized; here the
  // missing init is reported instead.
  EXPECT_EQ(OMX_FreeHandle(freed), OMX_ErrorNotReady);
  EXPECT_EQ(fake::live_objects(), 0);
}

}  // namespace
