// Enumeration fields of the client's records are client memory: a 32-bit field may hold any
// word, and the component judges it as that integer. Each record with enumeration fields is
// handed over with words that are none of their type's values (0xB5B5B5B5 and 3041042805, above
// every enumeration's OMX_..Max); the answers are the ones the parameter surface gives for an
// unknown value, and valid values keep their answers. The sanitizer builds (asan, and the clang
// annotated build with -fsanitize=enum) stop at any load of such a word as its enumeration.
#include <cstddef>
#include <functional>

#include "tests/component/params_fixture.h"

namespace harlow::test {
namespace {

constexpr uint32_t kWord = 3041042805u;  // 0xB5425A75
constexpr unsigned char kByte = 0xB5;      // every field filled with it holds 0xB5B5B5B5

template <typename E>
void put_word(E* field, uint32_t word) {
  static_assert(sizeof(E) == sizeof(word), "a 32-bit field");
  std::memcpy(field, &word, sizeof(word));
}

template <typename E>
uint32_t word_of(const E& field) {
  static_assert(sizeof(E) == sizeof(uint32_t), "a 32-bit field");
  uint32_t word;
  std::memcpy(&word, &field, sizeof(word));
  return word;
}

// `r` with every byte after its header and port index set to kByte.
template <typename T>
T filled_record(OMX_U32 port) {
  T r = omx_record<T>();
  r.nPortIndex = port;
  const size_t from = offsetof(T, nPortIndex) + sizeof(r.nPortIndex);
  std::memset(reinterpret_cast<unsigned char*>(&r) + from, kByte, sizeof(T) - from);
  return r;
}

// Every enumeration field of a port definition but eDir holds `word`.
void fill_enum_fields(OMX_PARAM_PORTDEFINITIONTYPE* d, uint32_t word) {
  put_word(&d->eDomain, word);
  put_word(&d->bEnabled, word);
  put_word(&d->bPopulated, word);
  put_word(&d->bBuffersContiguous, word);
  put_word(&d->format.video.eCompressionFormat, word);
  put_word(&d->format.video.eColorFormat, word);
  put_word(&d->format.video.bFlagErrorConcealment, word);
}

class ClientEnumWords : public ParamsFixture {
 protected:
  OMX_ERRORTYPE set(OMX_INDEXTYPE index, void* data) {
    return component_->set_parameter(nullptr, index, data);
  }
  OMX_ERRORTYPE get(OMX_INDEXTYPE index, void* data) {
    return component_->get_parameter(nullptr, index, data);
  }
};

struct enum_row {
  const char* what;
  OMX_ERRORTYPE expected;
  std::function<OMX_ERRORTYPE()> call;
  std::function<void()> check;  // what the component holds afterwards; may be empty
};

TEST_F(ClientEnumWords, AreJudgedAsIntegers) {
  omx_vdec& c = loaded();
  const vdec_allocatorproperty in_req = peer::ip_buf(c);
  const vdec_allocatorproperty out_req = peer::op_buf(c);
  auto requirements_unchanged = [&] {
    EXPECT_EQ(peer::ip_buf(c).actual_count, in_req.actual_count);
    EXPECT_EQ(peer::op_buf(c).actual_count, out_req.actual_count);
    EXPECT_EQ(peer::op_buf(c).buffer_size, out_req.buffer_size);
    EXPECT_EQ(peer::resolution(c).width, 1280u);
  };
  // A definition of `port` as read, with eDir `dir` and every other enumeration field `other`.
  auto definition = [&](OMX_U32 port, uint32_t dir, uint32_t other) {
    OMX_PARAM_PORTDEFINITIONTYPE d = port_definition(port);
    put_word(&d.eDir, dir);
    fill_enum_fields(&d, other);
    return d;
  };

  const enum_row rows[] = {
      // Port definition: eDir chooses the port; any other word is taken with no effect in
      // Loaded and refused elsewhere. The other enumeration fields are not read.
      {"eDir out of range in Loaded", OMX_ErrorNone,
       [&] {
         OMX_PARAM_PORTDEFINITIONTYPE d = definition(0, kWord, kWord);
         d.format.video.nFrameWidth = 640;
         d.format.video.nFrameHeight = 480;
         return set(OMX_IndexParamPortDefinition, &d);
       },
       requirements_unchanged},
      {"eDir out of range outside Loaded", OMX_ErrorIncorrectStateOperation,
       [&] {
         OMX_PARAM_PORTDEFINITIONTYPE d = definition(0, kWord, kWord);
         peer::set_state(c, OMX_StateIdle);
         const OMX_ERRORTYPE r = set(OMX_IndexParamPortDefinition, &d);
         peer::set_state(c, OMX_StateLoaded);
         return r;
       },
       requirements_unchanged},
      {"input definition with every other enumeration out of range", OMX_ErrorNone,
       [&] {
         OMX_PARAM_PORTDEFINITIONTYPE d = definition(0, OMX_DirInput, kWord);
         d.nBufferCountActual = in_req.actual_count + 1;
         return set(OMX_IndexParamPortDefinition, &d);
       },
       [&] { EXPECT_EQ(peer::ip_buf(c).actual_count, in_req.actual_count + 1); }},
      {"output definition with every other enumeration out of range", OMX_ErrorNone,
       [&] {
         OMX_PARAM_PORTDEFINITIONTYPE d = definition(1, OMX_DirOutput, kWord);
         d.nBufferCountActual = out_req.actual_count + 1;
         return set(OMX_IndexParamPortDefinition, &d);
       },
       [&] { EXPECT_EQ(peer::op_buf(c).actual_count, out_req.actual_count + 1); }},
      // Buffer supplier: a word that is no supplier is a bad parameter and is not recorded.
      {"buffer supplier out of range", OMX_ErrorBadParameter,
       [&] {
         auto s = omx_record<OMX_PARAM_BUFFERSUPPLIERTYPE>();
         put_word(&s.eBufferSupplier, kWord);
         return set(OMX_IndexParamCompBufferSupplier, &s);
       },
       [&] { EXPECT_EQ(word_of(peer::supplier(c)), 0u); }},
      {"buffer supplier output", OMX_ErrorNone,
       [&] {
         auto s = omx_record<OMX_PARAM_BUFFERSUPPLIERTYPE>();
         s.nPortIndex = 1;
         s.eBufferSupplier = OMX_BufferSupplyOutput;
         return set(OMX_IndexParamCompBufferSupplier, &s);
       },
       [&] { EXPECT_EQ(word_of(peer::supplier(c)), 2u); }},
      // Output colour format: a word that is neither layout is a bad parameter; the compression
      // format is not read, nor is anything of port 0.
      {"colour format out of range", OMX_ErrorBadParameter,
       [&] {
         auto f = filled_record<OMX_VIDEO_PARAM_PORTFORMATTYPE>(1);
         put_word(&f.eColorFormat, kWord);
         return set(OMX_IndexParamVideoPortFormat, &f);
       },
       [&] { EXPECT_EQ(peer::output_format(c), 1u); }},
      {"compression format out of range beside NV12", OMX_ErrorNone,
       [&] {
         auto f = filled_record<OMX_VIDEO_PARAM_PORTFORMATTYPE>(1);
         f.eColorFormat = OMX_COLOR_FormatYUV420SemiPlanar;
         return set(OMX_IndexParamVideoPortFormat, &f);
       },
       [&] { EXPECT_EQ(peer::output_format(c), 1u); }},
      {"port 0 format out of range", OMX_ErrorNone,
       [&] {
         auto f = filled_record<OMX_VIDEO_PARAM_PORTFORMATTYPE>(0);
         return set(OMX_IndexParamVideoPortFormat, &f);
       },
       {}},
      // Codec records are taken without reading a field.
      {"MPEG-4 record out of range", OMX_ErrorNone,
       [&] {
         auto r = filled_record<OMX_VIDEO_PARAM_MPEG4TYPE>(0);
         return set(OMX_IndexParamVideoMpeg4, &r);
       },
       {}},
      {"AVC record out of range", OMX_ErrorNone,
       [&] {
         auto r = filled_record<OMX_VIDEO_PARAM_AVCTYPE>(0);
         return set(OMX_IndexParamVideoAvc, &r);
       },
       {}},
      {"H.263 record out of range", OMX_ErrorNone,
       [&] {
         auto r = filled_record<OMX_VIDEO_PARAM_H263TYPE>(0);
         return set(OMX_IndexParamVideoH263, &r);
       },
       {}},
      // Records get_parameter fills: whatever the client left in them is overwritten, not read.
      {"port 0 definition read over out-of-range words", OMX_ErrorNone,
       [&] {
         OMX_PARAM_PORTDEFINITIONTYPE d = filled_record<OMX_PARAM_PORTDEFINITIONTYPE>(0);
         const OMX_ERRORTYPE r = get(OMX_IndexParamPortDefinition, &d);
         EXPECT_EQ(word_of(d.eDir), 0u);     // OMX_DirInput
         EXPECT_EQ(word_of(d.eDomain), 1u);  // OMX_PortDomainVideo
         EXPECT_EQ(word_of(d.format.video.eCompressionFormat), 7u);  // OMX_VIDEO_CodingAVC
         return r;
       },
       {}},
      {"port 2 definition read over out-of-range words", OMX_ErrorBadPortIndex,
       [&] {
         OMX_PARAM_PORTDEFINITIONTYPE d = filled_record<OMX_PARAM_PORTDEFINITIONTYPE>(2);
         const OMX_ERRORTYPE r = get(OMX_IndexParamPortDefinition, &d);
         EXPECT_EQ(word_of(d.eDir), 0x7FFFFFFFu);  // OMX_DirMax
         return r;
       },
       {}},
      {"buffer supplier read over an out-of-range word", OMX_ErrorNone,
       [&] {
         auto s = filled_record<OMX_PARAM_BUFFERSUPPLIERTYPE>(0);
         const OMX_ERRORTYPE r = get(OMX_IndexParamCompBufferSupplier, &s);
         EXPECT_EQ(word_of(s.eBufferSupplier), 0u);  // OMX_BufferSupplyUnspecified
         return r;
       },
       {}},
      {"port format read over out-of-range words", OMX_ErrorNone,
       [&] {
         auto f = filled_record<OMX_VIDEO_PARAM_PORTFORMATTYPE>(1);
         f.nIndex = 0;
         const OMX_ERRORTYPE r = get(OMX_IndexParamVideoPortFormat, &f);
         EXPECT_EQ(word_of(f.eColorFormat), 0x15u);  // OMX_COLOR_FormatYUV420SemiPlanar
         EXPECT_EQ(word_of(f.eCompressionFormat), 0u);  // OMX_VIDEO_CodingUnused
         return r;
       },
       {}},
      {"profile query over out-of-range words", OMX_ErrorNone,
       [&] {
         auto p = filled_record<OMX_VIDEO_PARAM_PROFILELEVELTYPE>(0);
         p.nProfileIndex = 0;
         const OMX_ERRORTYPE r = get(OMX_IndexParamVideoProfileLevelQuerySupported, &p);
         EXPECT_EQ(p.eProfile, 0x1u);    // OMX_VIDEO_AVCProfileBaseline
         EXPECT_EQ(p.eLevel, 0x200u);    // OMX_VIDEO_AVCLevel31
         return r;
       },
       {}},
  };

  for (const enum_row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.call(), r.expected);
    if (r.check) r.check();
  }
}

}  // namespace
}  // namespace harlow::test
