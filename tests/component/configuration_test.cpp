// set_config and get_config on the emulator: the codec configuration of each name (avcC
// conversion, MPEG-4 copy, VC-1 kinds), the NAL size, the state rules, and the interlace,
// frame-packing and driver queries. Client records sit in heap blocks of exactly their size, so
// that AddressSanitizer sees any read or write beyond them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bitstream/h264_stream_parser.h"
#include "tests/component/config_calls.h"
#include "tests/component/input_fixture.h"
#include "tests/component/params_fixture.h"
#include "vexa_extensions.h"
#include "vexa_records.h"

namespace harlow::test {
namespace {

using bytes = std::vector<uint8_t>;

// The three names under which the component keeps a codec configuration. The h263, divx and wmv
// names accept the call and store nothing, which OtherNamesStoreNothing checks with their names
// spelled out.
constexpr const char* k_avc = "OMX.vexa.video.decoder.avc";
constexpr const char* k_mpeg4 = "OMX.vexa.video.decoder.mpeg4";
constexpr const char* k_vc1 = "OMX.vexa.video.decoder.vc1";
// The leading word most tests send with their bytes. expect_stored looks for it in first_word, so
// a set that kept the bytes but lost the word would fail.
constexpr OMX_U32 k_lead = 0x5A5A0001;

// The worked avcC record: one 4-byte SPS A1..A4 and one 2-byte PPS B1 B2; byte 4 is replaced.
bytes example_avcc(uint8_t byte4) {
  // The low two bits of byte 4 plus one give the size of a NAL length field: FF gives 3 + 1 = 4,
  // FC gives 1, FD gives 2 and FE gives 3. The tests patch the record by offset, so its layout
  // must stay: SPS length at 6..7, SPS at 8..11, PPS count at 12, PPS length at 13..14 and PPS at
  // 15..16, 17 bytes in all.
  return {0x01, 0x64, 0x00, 0x1F, byte4, 0xE1, 0x00, 0x04, 0xA1,
          0xA2, 0xA3, 0xA4, 0x01, 0x00, 0x02, 0xB1, 0xB2};
}

// An avcC with byte 4 `byte4` naming an SPS of `sps_size` bytes (0x67, then 0x10 0x11 ...) and
// a PPS of 3 bytes.
bytes avcc_with_sps(uint8_t byte4, uint32_t sps_size) {
  // The SPS length is a 16-bit field, high byte first, so 300 is written as 01 2C. A size above
  // 65535 would lose its upper bits here.
  bytes r = {0x01, 0x64, 0x00, 0x1F, byte4, 0xE1, static_cast<uint8_t>(sps_size >> 8),
             static_cast<uint8_t>(sps_size)};
  // The filler is the low byte of the position, so it wraps after 255. A test that builds the
  // expected bytes by hand has to use the same rule.
  for (uint32_t i = 0; i < sps_size; ++i) r.push_back(i == 0 ? 0x67 : static_cast<uint8_t>(i));
  // One PPS, its length 00 03, then its three bytes 68 CE 38.
  for (uint8_t b : {0x01, 0x00, 0x03, 0x68, 0xCE, 0x38}) r.push_back(b);
  return r;
}

// The helpers dereference component_, so a test calls loaded() before it uses any of them. Results
// are read back in two ways: through the peer for stored values, and by running sample bytes
// through the framer to see which length size it really uses.
class ConfigurationTest : public ParamsFixture {
 protected:
  // Hands the record over untouched, null included, for the cases a well-formed client call cannot
  // express.
  OMX_ERRORTYPE set_raw(uint32_t index, void* record) {
    return component_->set_config(nullptr, vexa_index_arg(index), record);
  }
  OMX_ERRORTYPE get_raw(uint32_t index, void* record) {
    return component_->get_config(nullptr, vexa_index_arg(index), record);
  }
  // The codec configuration index with `b` as the client's bytes.
  OMX_ERRORTYPE set_codec_config(const bytes& b, OMX_U32 lead = k_lead) {
    // The qualification is needed because this member hides the namespace function of the same
    // name; an unqualified call would find only the member.
    return harlow::test::set_codec_config(*component_, b, lead);
  }
  OMX_ERRORTYPE set_nal_size(OMX_U32 n) { return harlow::test::set_nal_size(*component_, n); }
  // Whether the framer reads `size`-byte length fields: one NAL unit 65 88 84 with such a prefix
  // comes out whole in start-code form. The framer is reset afterwards.
  bool framer_reads(uint32_t size) {
    // For size 4 the probe is 00 00 00 03 65 88 84, for size 1 it is 03 65 88 84.
    bytes source(size - 1, 0);  // the length 3, most significant byte first
    for (uint8_t b : {0x03, 0x65, 0x88, 0x84}) source.push_back(b);
    peer::framed f = peer::frame_lengths(*component_, source);
    // A probe of the wrong size leaves the framer waiting inside a unit: with 4-byte fields, 03 65
    // 88 84 is read as one huge length. Without the flush the next probe would continue that unit,
    // and a later configuration call would be refused.
    peer::flush_framer(*component_);
    // All four conditions count: a framer with another length size may still return 1, but it then
    // stops partway, leaves bytes over or puts out different ones.
    return f.result == 1 && f.partial == 0 && f.consumed == source.size() &&
           f.bytes == bytes({0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x84});
  }
  // The framer's length-field size, 0 when it reads none of 1, 2 and 4 (and 3 never occurs).
  uint32_t framer_size() {
    // The component must be between units when this is called, because the first probe would
    // otherwise be taken as the rest of the open unit. Tests that stop the framer partway
    // therefore flush it first.
    for (uint32_t size : {1u, 2u, 4u}) {
      if (framer_reads(size)) return size;
    }
    return 0;
  }
  // Leaves the framer inside a 4-byte length field (two bytes of it read) when it reads 4-byte
  // fields; inside a NAL unit's payload with `in_payload`.
  void leave_framer_inside_unit(bool in_payload) {
    // The payload variant announces 8 bytes and delivers one, so seven are outstanding. The other
    // variant stops after two of the four length bytes.
    bytes source = in_payload ? bytes{0x00, 0x00, 0x00, 0x08, 0x65} : bytes{0x00, 0x00};
    peer::framed f = peer::frame_lengths(*component_, source);
    // A failed ASSERT here returns from this helper only; the calling test goes on.
    ASSERT_EQ(f.result, 1);
    ASSERT_EQ(f.partial, 1u);
  }
  peer::stored_config stored() { return peer::codec_config(*component_); }
};

// The checks are EXPECTs, so one failure still shows how the other values came out. A SCOPED_TRACE
// in the caller names the table row.
void expect_stored(const peer::stored_config& s, const bytes& expected, OMX_U32 lead) {
  EXPECT_TRUE(s.present);
  EXPECT_EQ(s.bytes, expected);
  EXPECT_EQ(s.first_word, lead);
}

// Looks at the bytes as well as the flag, so a copy that was marked absent but still had contents
// would fail.
void expect_empty(const peer::stored_config& s) {
  EXPECT_FALSE(s.present);
  EXPECT_TRUE(s.bytes.empty());
}

// --- avcC on the avc name ---

struct avcc_case {
  const char* what;
  bytes record;
  OMX_ERRORTYPE result;
  bytes stored;         // empty: nothing stored (the previous copy stays)
  uint32_t nal_length;  // m_nal_length and the framer's size afterwards (0: unchanged, none)
};

// Each parameter set comes out as a length field of the size byte 4 names, followed by its bytes.
// With FF that is 4 + 4 + 4 + 2 = 14 bytes, with FC 1 + 4 + 1 + 2 = 8.
TEST_F(ConfigurationTest, AvccRecordIsStoredInLengthPrefixedForm) {
  const bytes sps300_l2_tail = {0x00, 0x03, 0x68, 0xCE, 0x38};
  // 01 2C is 300 in a 2-byte length field. The tail added below starts with the PPS length 00 03
  // in the same form.
  bytes sps300_l2 = {0x01, 0x2C};
  for (uint32_t i = 0; i < 300; ++i) sps300_l2.push_back(i == 0 ? 0x67 : static_cast<uint8_t>(i));
  sps300_l2.insert(sps300_l2.end(), sps300_l2_tail.begin(), sps300_l2_tail.end());
  bytes two_pps = example_avcc(0xFF);
  // Byte 12 is the PPS count. The added bytes are a complete second entry, length 00 01 and the
  // byte C1, so the record is well formed and the expected output equals that of the one-PPS
  // record.
  two_pps[12] = 0x02;  // a second PPS follows; only the first is taken
  for (uint8_t b : {0x00, 0x01, 0xC1}) two_pps.push_back(b);
  // The long SPS rows mark the limit of the length field: one byte can hold at most 255, so a
  // 300-byte SPS is refused with 1-byte lengths, 255 bytes still fit, and 300 fit again with
  // 2-byte lengths.
  const avcc_case cases[] = {
      {"byte 4 FF: 4-byte lengths", example_avcc(0xFF), OMX_ErrorNone,
       {0x00, 0x00, 0x00, 0x04, 0xA1, 0xA2, 0xA3, 0xA4, 0x00, 0x00, 0x00, 0x02, 0xB1, 0xB2}, 4},
      {"byte 4 FC: 1-byte lengths", example_avcc(0xFC), OMX_ErrorNone,
       {0x04, 0xA1, 0xA2, 0xA3, 0xA4, 0x02, 0xB1, 0xB2}, 1},
      {"byte 4 FD: 2-byte lengths", example_avcc(0xFD), OMX_ErrorNone,
       {0x00, 0x04, 0xA1, 0xA2, 0xA3, 0xA4, 0x00, 0x02, 0xB1, 0xB2}, 2},
      {"byte 4 FE: 3-byte lengths refused", example_avcc(0xFE), OMX_ErrorBadParameter, {}, 0},
      {"second PPS ignored", two_pps, OMX_ErrorNone,
       {0x00, 0x00, 0x00, 0x04, 0xA1, 0xA2, 0xA3, 0xA4, 0x00, 0x00, 0x00, 0x02, 0xB1, 0xB2}, 4},
      {"L=1 with a 300-byte SPS", avcc_with_sps(0xFC, 300), OMX_ErrorBadParameter, {}, 0},
      {"L=1 with a 255-byte SPS", avcc_with_sps(0xFC, 255), OMX_ErrorNone, {}, 1},
      {"L=2 with a 300-byte SPS", avcc_with_sps(0xFD, 300), OMX_ErrorNone, sps300_l2, 2},
  };
  for (const avcc_case& k : cases) {
    SCOPED_TRACE(k.what);
    // Every row starts anew; a refused row expects a length size of 0 even when the row before it
    // ended with 4.
    loaded(k_avc);
    EXPECT_EQ(set_codec_config(k.record), k.result);
    // After a refusal nothing may have changed: no stored copy, no NAL length and a framer that
    // reads none of the sizes.
    if (k.result != OMX_ErrorNone) {
      expect_empty(stored());
      EXPECT_EQ(peer::nal_length(*component_), 0u);
      EXPECT_EQ(framer_size(), 0u);
      continue;
    }
    // In a row that succeeds, an empty list selects the spot checks below instead of a full
    // comparison; only the 255-byte row uses this.
    if (!k.stored.empty()) {
      expect_stored(stored(), k.stored, k_lead);
    } else {
      // 255-byte SPS with 1-byte lengths: FF, the SPS, 03 and the PPS.
      const peer::stored_config s = stored();
      // This has to be an ASSERT, because the lines after it index up to 257. The total is 260:
      // the PPS length sits at 1 + 255 = 256 and the PPS starts at 257.
      ASSERT_EQ(s.bytes.size(), 1u + 255 + 1 + 3);
      EXPECT_EQ(s.bytes[0], 0xFF);
      EXPECT_EQ(s.bytes[1], 0x67);
      EXPECT_EQ(s.bytes[256], 0x03);
      EXPECT_EQ(s.bytes[257], 0x68);
    }
    // The stored length and the framer are checked separately, since a configuration that updated
    // only one of them would pass a single check.
    EXPECT_EQ(peer::nal_length(*component_), k.nal_length);
    EXPECT_EQ(framer_size(), k.nal_length);
  }
}

TEST_F(ConfigurationTest, AvccTruncatedAtAnyFieldIsRefusedAndKeepsTheStoredCopy) {
  loaded(k_avc);
  // The kept configuration has 1-byte lengths and the refused records ask for 4-byte ones, so a
  // record that was applied halfway before its refusal would show up as a length size of 4.
  ASSERT_EQ(set_codec_config(example_avcc(0xFC), 0x1111), OMX_ErrorNone);
  const bytes kept = {0x04, 0xA1, 0xA2, 0xA3, 0xA4, 0x02, 0xB1, 0xB2};
  const bytes full = example_avcc(0xFF);
  // Every prefix shorter than the record stops inside a field it names: the SPS length (6..7),
  // the SPS (8..11), the PPS count (12), the PPS length (13..14) or the PPS (15..16).
  for (size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE("first " + std::to_string(n) + " bytes");
    // The first round passes no bytes at all, with a count of 0 and a pointer that is not null.
    EXPECT_EQ(set_codec_config(bytes(full.begin(), full.begin() + n)), OMX_ErrorBadParameter);
    expect_stored(stored(), kept, 0x1111);
    EXPECT_EQ(peer::nal_length(*component_), 1u);
    EXPECT_EQ(framer_size(), 1u);
  }
  // Lengths that name more bytes than the record holds.
  bytes long_sps = full;
  // Ten bytes are named where only nine follow the SPS length (17 - 8), so the length is too large
  // by exactly one.
  long_sps[7] = 0x0A;
  bytes long_pps = full;
  // Three bytes are named where the last two of the record remain, again one too many.
  long_pps[14] = 0x03;
  bytes huge_sps = full;
  // The largest length the field can hold, 65535, against a 17-byte record.
  huge_sps[6] = 0xFF;
  huge_sps[7] = 0xFF;
  for (const bytes& b : {long_sps, long_pps, huge_sps}) {
    EXPECT_EQ(set_codec_config(b), OMX_ErrorBadParameter);
    expect_stored(stored(), kept, 0x1111);
  }
  // The untouched record is taken afterwards, which shows that the earlier refusals came from the
  // damage and left the component ready for a new configuration.
  EXPECT_EQ(set_codec_config(full, 0x2222), OMX_ErrorNone);
  expect_stored(stored(),
                {0x00, 0x00, 0x00, 0x04, 0xA1, 0xA2, 0xA3, 0xA4, 0x00, 0x00, 0x00, 0x02, 0xB1, 0xB2},
                0x2222);
}

TEST_F(ConfigurationTest, AvccThenLengthPrefixedStreamIsFramedByItsLengths) {
  loaded(k_avc);
  ASSERT_EQ(set_codec_config(example_avcc(0xFF)), OMX_ErrorNone);
  // Two units, 4-byte lengths, no NAL size configuration of their own.
  const bytes stream = {0x00, 0x00, 0x00, 0x02, 0x09, 0xF0, 0x00, 0x00, 0x00, 0x03, 0x65, 0x88, 0x84};
  peer::framed first = peer::frame_lengths(*component_, stream);
  EXPECT_EQ(first.result, 1);
  EXPECT_EQ(first.partial, 0u);
  EXPECT_EQ(first.bytes, bytes({0x00, 0x00, 0x00, 0x01, 0x09, 0xF0}));
  // One call frames one unit, and consumed tells where the next begins: the length field and 09 F0
  // take 6 of the 13 bytes, which leaves 7 for the second call.
  peer::framed second =
      peer::frame_lengths(*component_, bytes(stream.begin() + first.consumed, stream.end()));
  EXPECT_EQ(second.partial, 0u);
  EXPECT_EQ(second.bytes, bytes({0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x84}));
}

// A change of length size in the middle of a unit would make the framer read the rest with the
// wrong size. The whole record is therefore refused, including the copy of its parameter sets.
TEST_F(ConfigurationTest, AvccInsideANalUnitIsRefusedAndChangesNothing) {
  for (bool in_payload : {false, true}) {
    SCOPED_TRACE(in_payload ? "inside a payload" : "inside a length field");
    loaded(k_avc);
    // Gives the framer 4-byte fields without storing a codec configuration, so the copy can be
    // expected to be empty after the refusal.
    ASSERT_EQ(set_nal_size(4), OMX_ErrorNone);
    leave_framer_inside_unit(in_payload);
    EXPECT_EQ(set_codec_config(example_avcc(0xFC)), OMX_ErrorBadParameter);
    expect_empty(stored());
    EXPECT_EQ(peer::nal_length(*component_), 4u);
    // Needed before framer_size(), whose probes would otherwise be swallowed by the unit left
    // open.
    peer::flush_framer(*component_);
    EXPECT_EQ(framer_size(), 4u);
    // The same record is accepted once the framer is between units, so its position was the only
    // reason for the refusal.
    EXPECT_EQ(set_codec_config(example_avcc(0xFC)), OMX_ErrorNone);
    EXPECT_EQ(framer_size(), 1u);
  }
}

// The two records differ in length size and leading word, so bytes, word or NAL length left over
// from the first would each be noticed.
TEST_F(ConfigurationTest, SecondConfigurationReplacesTheFirst) {
  loaded(k_avc);
  ASSERT_EQ(set_codec_config(example_avcc(0xFF), 1), OMX_ErrorNone);
  ASSERT_EQ(set_codec_config(example_avcc(0xFC), 2), OMX_ErrorNone);
  expect_stored(stored(), {0x04, 0xA1, 0xA2, 0xA3, 0xA4, 0x02, 0xB1, 0xB2}, 2);
  EXPECT_EQ(peer::nal_length(*component_), 1u);
}

TEST_F(ConfigurationTest, RecordWithoutBytesOrWithAnOversizeCountIsRefused) {
  for (const char* name : {k_avc, k_mpeg4, k_vc1}) {
    SCOPED_TRACE(name);
    loaded(name);
    // 17 is the true size of the worked record, which leaves the null pointer as the only thing
    // wrong.
    OMX_VEXA_VIDEO_CODEC_CONFIG null_bytes = {k_lead, 17, nullptr};
    EXPECT_EQ(set_raw(OMX_VexaIndexVideoCodecConfig, &null_bytes), OMX_ErrorBadParameter);
    // Where OMX_U32 has 32 bits the cast would drop the high bit and leave the plain count 17, a
    // valid request, so the case only exists with a wider type.
    if (sizeof(OMX_U32) > sizeof(uint32_t)) {
      // A count that does not fit the component's 32-bit sizes; its low word is a valid size.
      client_bytes b(example_avcc(0xFF));
      OMX_VEXA_VIDEO_CODEC_CONFIG oversize = {
          k_lead, static_cast<OMX_U32>((uint64_t{1} << 32) | b.size), b.block.get()};
      EXPECT_EQ(set_raw(OMX_VexaIndexVideoCodecConfig, &oversize), OMX_ErrorBadParameter);
    }
    expect_empty(stored());
    EXPECT_EQ(peer::nal_length(*component_), 0u);
  }
}

// --- MPEG-4, VC-1 and the names that store nothing ---

TEST_F(ConfigurationTest, Mpeg4BytesAreCopiedUnchanged) {
  loaded(k_mpeg4);
  // The headers contain many 00 bytes, so a copy that ended at the first zero instead of going by
  // the count would fail.
  const bytes headers = {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x09, 0x00,
                         0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00, 0x84, 0x5D, 0x4C};
  ASSERT_EQ(set_codec_config(headers), OMX_ErrorNone);
  expect_stored(stored(), headers, k_lead);
  EXPECT_EQ(peer::nal_length(*component_), 0u);
}

struct vc1_case {
  const char* what;
  bytes config;
  OMX_ERRORTYPE result;
  bool stored;       // the bytes are stored (else the stored copy afterwards is none)
  uint32_t profile;  // m_vc1_profile afterwards
};

TEST_F(ConfigurationTest, Vc1ConfigurationKinds) {
  bytes rcv_layer = {0x05, 0x00, 0x00, 0xC5, 0x04, 0x00, 0x00, 0x00, 0x4E, 0x29, 0x1A, 0x01};
  bytes advanced = {0x00, 0x00, 0x01, 0x0F, 0xCA, 0x86, 0x1B, 0xF0, 0xEE, 0x3C};
  bytes thirty_six_zero(36, 0x00);
  bytes other_long = {0x00, 0x00, 0x01, 0x0E, 0x12, 0x34};  // an entry point first: no kind
  // Profile 2 in the rows that store nothing or are refused is left over from the advanced
  // configuration set before each row. Of the rows that store, the sequence layer and the sequence
  // header give 1, and the advanced header gives 2 again.
  const vc1_case cases[] = {
      {"fourth byte C5: sequence layer", rcv_layer, OMX_ErrorNone, true, 1},
      {"00 00 01 0F: advanced profile", advanced, OMX_ErrorNone, true, 2},
      {"four other bytes: sequence header", {0x4E, 0x29, 0x1A, 0x01}, OMX_ErrorNone, true, 1},
      {"36 bytes of 00: nothing stored", thirty_six_zero, OMX_ErrorNone, false, 2},
      {"00 00 01 0E ...: nothing stored", other_long, OMX_ErrorNone, false, 2},
      {"three bytes: too short", {0x00, 0x00, 0x01}, OMX_ErrorBadParameter, true, 2},
      {"no bytes: too short", {}, OMX_ErrorBadParameter, true, 2},
  };
  for (const vc1_case& k : cases) {
    SCOPED_TRACE(k.what);
    loaded(k_vc1);
    // A previous advanced-profile configuration, which a refusal keeps and a non-VC-1 one
    // releases.
    ASSERT_EQ(set_codec_config(advanced, 7), OMX_ErrorNone);
    EXPECT_EQ(set_codec_config(k.config), k.result);
    // The result is tested before the stored flag: a refused row must still hold the earlier bytes
    // with their own leading word 7, not those of the row.
    if (k.result != OMX_ErrorNone) {
      expect_stored(stored(), advanced, 7);
    } else if (k.stored) {
      expect_stored(stored(), k.config, k_lead);
    } else {
      expect_empty(stored());
    }
    EXPECT_EQ(peer::vc1_profile(*component_), k.profile);
    // A released copy leaves nothing to free twice.
    EXPECT_EQ(component_->component_deinit(nullptr), OMX_ErrorNone);
    expect_empty(stored());
  }
}

// The 36 zero bytes are sent twice, so the second call meets a component whose copy is already
// released. A new configuration must still be stored after that.
TEST_F(ConfigurationTest, Vc1ReleaseThenNewConfigurationAndDeinit) {
  loaded(k_vc1);
  ASSERT_EQ(set_codec_config({0x00, 0x00, 0x01, 0x0F, 0x01}), OMX_ErrorNone);
  ASSERT_EQ(set_codec_config(bytes(36, 0x00)), OMX_ErrorNone);
  expect_empty(stored());
  ASSERT_EQ(set_codec_config(bytes(36, 0x00)), OMX_ErrorNone);
  expect_empty(stored());
  ASSERT_EQ(set_codec_config({0x4E, 0x29, 0x1A, 0x01}), OMX_ErrorNone);
  expect_stored(stored(), {0x4E, 0x29, 0x1A, 0x01}, k_lead);
  EXPECT_EQ(peer::vc1_profile(*component_), 1u);
}

// The bytes are ones the vc1 and avc names would store, so it is the component's name, not the
// contents, that decides. The call still reports OMX_ErrorNone, and a client cannot tell from the
// result that nothing was kept.
TEST_F(ConfigurationTest, OtherNamesStoreNothing) {
  for (const char* name :
       {"OMX.vexa.video.decoder.h263", "OMX.vexa.video.decoder.divx", "OMX.vexa.video.decoder.wmv"}) {
    SCOPED_TRACE(name);
    loaded(name);
    EXPECT_EQ(set_codec_config({0x00, 0x00, 0x01, 0x0F, 0xCA}), OMX_ErrorNone);
    EXPECT_EQ(set_codec_config(example_avcc(0xFF)), OMX_ErrorNone);
    expect_empty(stored());
    EXPECT_EQ(peer::nal_length(*component_), 0u);
    EXPECT_EQ(peer::vc1_profile(*component_), 0u);
  }
}

// --- NAL size ---

struct nal_size_case {
  OMX_U32 n;
  OMX_ERRORTYPE result;
  uint32_t nal_length;  // afterwards
  // Differs from nal_length for nNaluBytes 0 only: the component then holds 0, while the framer,
  // when given length-prefixed bytes, still reads the size it had before, 2.
  uint32_t framer;      // the framer's size afterwards
};

TEST_F(ConfigurationTest, NalSizeTable) {
  // Starting from 2-byte lengths set by an earlier NAL size.
  const nal_size_case cases[] = {
      {0, OMX_ErrorNone, 0, 2},          {1, OMX_ErrorNone, 1, 1},
      {2, OMX_ErrorNone, 2, 2},          {3, OMX_ErrorBadParameter, 2, 2},
      {4, OMX_ErrorNone, 4, 4},          {5, OMX_ErrorBadParameter, 2, 2},
      {8, OMX_ErrorBadParameter, 2, 2},  {0xFFFFFFFFu, OMX_ErrorBadParameter, 2, 2},
  };
  for (const nal_size_case& k : cases) {
    SCOPED_TRACE("nNaluBytes " + std::to_string(k.n));
    loaded(k_avc);
    // Refused values must leave this 2 in both places, which sets them apart from a reset to 0.
    ASSERT_EQ(set_nal_size(2), OMX_ErrorNone);
    EXPECT_EQ(set_nal_size(k.n), k.result);
    EXPECT_EQ(peer::nal_length(*component_), k.nal_length);
    EXPECT_EQ(framer_size(), k.framer);
  }
  if (sizeof(OMX_U32) > sizeof(uint32_t)) {
    // A value whose low word is 4 is not 4.
    loaded(k_avc);
    EXPECT_EQ(set_nal_size(static_cast<OMX_U32>((uint64_t{1} << 32) | 4)), OMX_ErrorBadParameter);
    EXPECT_EQ(peer::nal_length(*component_), 0u);
    EXPECT_EQ(framer_size(), 0u);
  }
}

// The size 4 is in the list although it is already in effect: inside a unit a call that would
// change nothing is refused as well, and so is 0.
TEST_F(ConfigurationTest, NalSizeInsideANalUnitIsRefused) {
  for (bool in_payload : {false, true}) {
    for (OMX_U32 n : {0u, 1u, 2u, 4u}) {
      SCOPED_TRACE(std::string(in_payload ? "payload, " : "length field, ") + std::to_string(n));
      loaded(k_avc);
      ASSERT_EQ(set_nal_size(4), OMX_ErrorNone);
      leave_framer_inside_unit(in_payload);
      EXPECT_EQ(set_nal_size(n), OMX_ErrorBadParameter);
      EXPECT_EQ(peer::nal_length(*component_), 4u);
      peer::flush_framer(*component_);
      EXPECT_EQ(framer_size(), 4u);
      // The flush alone makes the same value acceptable.
      EXPECT_EQ(set_nal_size(n), OMX_ErrorNone);
      EXPECT_EQ(peer::nal_length(*component_), n);
    }
  }
}

// Unlike 0 in the middle of a length-prefixed unit, which the test above expects to be refused.
TEST_F(ConfigurationTest, NalSizeZeroFromStartCodesIsAlwaysTaken) {
  loaded(k_avc);
  // Never given a length size: start codes already, nothing to be inside of.
  EXPECT_EQ(set_nal_size(0), OMX_ErrorNone);
  EXPECT_EQ(peer::nal_length(*component_), 0u);
  EXPECT_EQ(framer_size(), 0u);
}

// --- State rules of set_config ---

struct set_state_case {
  OMX_STATETYPE state;
  uint32_t index;
  bool null_record;
  OMX_ERRORTYPE result;
  // Separate from result, because in Executing the call answers OMX_ErrorNone without acting.
  bool stores;  // the codec configuration is stored
};

// The rows fix the order of the checks. Invalid state comes before a null record, Executing
// returns success before record or index matter, and a null record is refused before an
// unsupported index is, as the two rotate rows in Loaded show.
TEST_F(ConfigurationTest, SetConfigStatesAndIndices) {
  const uint32_t codec = OMX_VexaIndexVideoCodecConfig;
  const uint32_t nal = OMX_IndexConfigVideoNalSize;
  const uint32_t rotate = OMX_IndexConfigCommonRotate;
  const set_state_case cases[] = {
      {OMX_StateInvalid, codec, false, OMX_ErrorInvalidState, false},
      {OMX_StateInvalid, codec, true, OMX_ErrorInvalidState, false},
      {OMX_StateExecuting, codec, false, OMX_ErrorNone, false},
      {OMX_StateExecuting, nal, false, OMX_ErrorNone, false},
      {OMX_StateExecuting, rotate, false, OMX_ErrorNone, false},
      {OMX_StateExecuting, 0x7FFFFFFEu, true, OMX_ErrorNone, false},
      {OMX_StateLoaded, codec, false, OMX_ErrorNone, true},
      {OMX_StateIdle, codec, false, OMX_ErrorNone, true},
      {OMX_StatePause, codec, false, OMX_ErrorNone, true},
      {OMX_StateWaitForResources, codec, false, OMX_ErrorNone, true},
      {OMX_StateLoaded, codec, true, OMX_ErrorBadParameter, false},
      {OMX_StateLoaded, nal, true, OMX_ErrorBadParameter, false},
      {OMX_StateLoaded, rotate, true, OMX_ErrorBadParameter, false},
      {OMX_StateLoaded, rotate, false, OMX_ErrorNotImplemented, false},
      {OMX_StateLoaded, static_cast<uint32_t>(OMX_VexaIndexConfigInterlaced), false,
       OMX_ErrorNotImplemented, false},
      {OMX_StateLoaded, 0xFF000004u, false, OMX_ErrorNotImplemented, false},
  };
  for (const set_state_case& k : cases) {
    SCOPED_TRACE("state " + std::to_string(k.state) + " index " + std::to_string(k.index));
    loaded(k_avc);
    // The state is forced through the peer, without the commands and buffers a real transition
    // would need.
    peer::set_state(*component_, k.state);
    client_bytes b(example_avcc(0xFF));
    OMX_VEXA_VIDEO_CODEC_CONFIG codec_record = {k_lead, static_cast<OMX_U32>(b.size),
                                                b.block.get()};
    auto nal_record = omx_record<OMX_VIDEO_CONFIG_NALSIZE>();
    nal_record.nNaluBytes = 4;
    // Indices other than the NAL size all get the codec record. For the unsupported ones its type
    // does not matter, because their rows expect an answer decided by the state or the index.
    void* record = k.null_record ? nullptr
                   : k.index == nal ? static_cast<void*>(&nal_record)
                                    : static_cast<void*>(&codec_record);
    EXPECT_EQ(set_raw(k.index, record), k.result);
    if (k.stores) {
      expect_stored(stored(),
                    {0x00, 0x00, 0x00, 0x04, 0xA1, 0xA2, 0xA3, 0xA4, 0x00, 0x00, 0x00, 0x02, 0xB1,
                     0xB2},
                    k_lead);
    } else {
      expect_empty(stored());
    }
    // The worked record sets 4-byte lengths. The 0 also covers the NAL size row in Executing,
    // where the value 4 was sent, accepted and not applied.
    EXPECT_EQ(peer::nal_length(*component_), k.stores ? 4u : 0u);
    // Undoes the forced state before the component is replaced or torn down.
    peer::set_state(*component_, OMX_StateLoaded);
  }
}

// --- get_config ---

struct interlace_case {
  OMX_U32 port;
  OMX_U32 index;
  OMX_ERRORTYPE result;
  OMX_U32 kind;  // written kind; 0xEEEE: left as the caller set it
};

// nIndex walks through the kinds: 0 to 2 return one each and 3 ends the list with OMX_ErrorNoMore.
// The port is checked first, so port 0 with nIndex 3 reports the port and not the end of the list.
TEST_F(ConfigurationTest, InterlaceKinds) {
  const interlace_case cases[] = {
      {1, 0, OMX_ErrorNone, 0},          {1, 1, OMX_ErrorNone, 1},
      {1, 2, OMX_ErrorNone, 2},          {1, 3, OMX_ErrorNoMore, 0xEEEE},
      {1, 0xFFFFFFFFu, OMX_ErrorNoMore, 0xEEEE},
      {0, 0, OMX_ErrorBadPortIndex, 0xEEEE}, {0, 3, OMX_ErrorBadPortIndex, 0xEEEE},
      {2, 1, OMX_ErrorBadPortIndex, 0xEEEE},
  };
  loaded(k_avc);
  for (const interlace_case& k : cases) {
    SCOPED_TRACE("port " + std::to_string(k.port) + " nIndex " + std::to_string(k.index));
    auto q = omx_record<OMX_VEXA_CONFIG_INTERLACETYPE>();
    q.nPortIndex = k.port;
    q.nIndex = k.index;
    // A value that is none of the kinds, so a refused query that wrote to the field anyway is
    // seen.
    q.eInterlaceType = 0xEEEE;
    EXPECT_EQ(get_raw(static_cast<uint32_t>(OMX_VexaIndexConfigInterlaced), &q), k.result);
    EXPECT_EQ(q.eInterlaceType, k.kind);
    EXPECT_EQ(q.nPortIndex, k.port);
    EXPECT_EQ(q.nIndex, k.index);
  }
  EXPECT_TRUE(harlow::log::captured_contains("get_config: Bad port index 0 queried on only o/p port"));
  EXPECT_TRUE(harlow::log::captured_contains("NoMore Interlaced formats"));
}

// A frame-packing SEI: id 0, not cancelled, type 3 (side by side), content interpretation 1,
// current frame is frame 0, grid positions 1 2 3 4, reserved byte 0, repetition period 1.
const bytes k_frame_packing_sei = {0x00, 0x00, 0x00, 0x01, 0x06, 0x2D, 0x07, 0x81,
                                   0x81, 0x10, 0x48, 0xD0, 0x01, 0x20, 0x80};

// The fill pattern makes a field that get_config leaves out differ from its expected value. The
// header fields are then set as a client would set them.
OMX_VEXA_FRAME_PACK_ARRANGEMENT marked_arrangement() {
  OMX_VEXA_FRAME_PACK_ARRANGEMENT a;
  std::memset(&a, 0xA5, sizeof(a));
  a.nSize = sizeof(a);
  a.nVersion.nVersion = 0x00000101;
  a.nPortIndex = 1;
  return a;
}

TEST_F(ConfigurationTest, FramePackingOfTheStream) {
  loaded(k_avc);
  // The SEI goes straight to the component's parser, so there is an arrangement to report without
  // any frame being decoded.
  peer::stream_parser(*component_)
      ->parse_nal(k_frame_packing_sei.data(), static_cast<OMX_U32>(k_frame_packing_sei.size()), 6,
                  true);
  OMX_VEXA_FRAME_PACK_ARRANGEMENT a = marked_arrangement();
  ASSERT_EQ(get_raw(static_cast<uint32_t>(OMX_VexaIndexConfigVideoFramePackingArrangement), &a),
            OMX_ErrorNone);
  EXPECT_EQ(a.nSize, sizeof(a));
  EXPECT_EQ(a.nVersion.nVersion, 0x00000101u);
  EXPECT_EQ(a.nPortIndex, 1u);
  // The first two payload bytes, 81 81, read as bits 1 0 0000011 0 000001: id 0 in Exp-Golomb
  // code, cancel flag 0, type 3, quincunx 0 and content interpretation 1. Both arrays keep the
  // order of the syntax, so a failing index names the field.
  const uint32_t expected[18] = {0, 0, 3, 0, 1, 0, 0, 0, 1, 0, 0, 1, 2, 3, 4, 0, 1, 0};
  const uint32_t got[18] = {a.frame_packing_arrangement_id,
                            a.frame_packing_arrangement_cancel_flag,
                            a.frame_packing_arrangement_type,
                            a.quincunx_sampling_flag,
                            a.content_interpretation_type,
                            a.spatial_flipping_flag,
                            a.frame0_flipped_flag,
                            a.field_views_flag,
                            a.current_frame_is_frame0_flag,
                            a.frame0_self_contained_flag,
                            a.frame1_self_contained_flag,
                            a.frame0_grid_position_x,
                            a.frame0_grid_position_y,
                            a.frame1_grid_position_x,
                            a.frame1_grid_position_y,
                            a.frame_packing_arrangement_reserved_byte,
                            a.frame_packing_arrangement_repetition_period,
                            a.frame_packing_arrangement_extension_flag};
  for (int i = 0; i < 18; ++i) EXPECT_EQ(got[i], expected[i]) << "field " << i;
}

// A missing parser is no error to the caller: the result is OMX_ErrorNone and the record stays as
// it was, so only the log tells the client's maintainer that nothing was filled in. An avc
// component after deinit gives the same message.
TEST_F(ConfigurationTest, FramePackingWithoutAStreamParserLeavesTheRecord) {
  struct case_ {
    const char* name;
    bool deinit;
  };
  for (const case_& k : {case_{k_mpeg4, false}, case_{k_vc1, false}, case_{k_avc, true}}) {
    SCOPED_TRACE(std::string(k.name) + (k.deinit ? " after deinit" : ""));
    loaded(k.name);
    if (k.deinit) {
      ASSERT_EQ(component_->component_deinit(nullptr), OMX_ErrorNone);
      ASSERT_EQ(peer::stream_parser(*component_), nullptr);
    }
    // Each row has to produce the message itself; one left from the row before would satisfy the
    // check below.
    harlow::log::clear_capture();
    OMX_VEXA_FRAME_PACK_ARRANGEMENT a = marked_arrangement();
    const OMX_VEXA_FRAME_PACK_ARRANGEMENT before = a;
    EXPECT_EQ(get_raw(static_cast<uint32_t>(OMX_VexaIndexConfigVideoFramePackingArrangement), &a),
              OMX_ErrorNone);
    EXPECT_EQ(std::memcmp(&a, &before, sizeof(a)), 0);
    EXPECT_TRUE(harlow::log::captured_contains("Framepack data not supported for non H264 codecs"));
  }
}

// The driver query record as raw bytes of `size`, its nSize saying `size`.
struct query_block {
  // n must be at least sizeof(OMX_U32), because nSize is copied into the front of the block. The
  // smallest size used is exactly that.
  explicit query_block(size_t n) : size(n), block(new uint8_t[n]) {
    // The pattern marks every byte the component has not written, so a write outside the answer
    // field is found as well as a missing one.
    std::memset(block.get(), 0xC3, n);
    const OMX_U32 nsize = static_cast<OMX_U32>(n);
    std::memcpy(block.get(), &nsize, sizeof(nsize));
  }
  size_t size;
  std::unique_ptr<uint8_t[]> block;
};

// Sizes are counted from this offset rather than from the whole struct, since what matters is
// whether the four answer bytes fit.
constexpr size_t k_answer_at = offsetof(OMX_VEXA_CONFIG_DRIVERQUERYTYPE, nDriverAnswer);

TEST_F(ConfigurationTest, DriverQueryWritesTheAnswerInsideTheRecord) {
  loaded(k_avc);
  const uint32_t answer = harlow::emu::defaults().vendor_config;
  struct query_case {
    size_t size;
    OMX_ERRORTYPE result;
    size_t requests;
  };
  // The driver's answer is 4 bytes at the answer field.
  const query_case cases[] = {
      {k_answer_at + 4, OMX_ErrorNone, 1},
      {sizeof(OMX_VEXA_CONFIG_DRIVERQUERYTYPE) + 16, OMX_ErrorNone, 1},
      {k_answer_at + 3, OMX_ErrorBadParameter, 0},
      {k_answer_at, OMX_ErrorBadParameter, 0},
      {sizeof(OMX_U32), OMX_ErrorBadParameter, 0},
  };
  for (const query_case& k : cases) {
    SCOPED_TRACE("nSize " + std::to_string(k.size));
    // The request log would otherwise add up over the rows and the count below would be wrong.
    harlow::emu::clear_requests();
    query_block q(k.size);
    EXPECT_EQ(get_raw(static_cast<uint32_t>(OMX_VexaIndexConfigDriverQuery), q.block.get()),
              k.result);
    const auto logged = harlow::emu::requests(VDEC_IOCTL_GET_VENDOR_CONFIG);
    // An ASSERT, because logged[0] is read next.
    ASSERT_EQ(logged.size(), k.requests);
    if (k.requests == 1) {
      EXPECT_FALSE(logged[0].has_in);
      EXPECT_TRUE(logged[0].has_out);
      EXPECT_EQ(logged[0].value, answer);
    }
    // Starts behind nSize, the one field that does not hold the pattern.
    for (size_t i = sizeof(OMX_U32); i < k.size; ++i) {
      const bool answer_byte = k.result == OMX_ErrorNone && i >= k_answer_at && i < k_answer_at + 4;
      // The answer is expected least significant byte first: the byte at offset 1 of the field
      // holds bits 8 to 15.
      const uint8_t expected =
          answer_byte ? static_cast<uint8_t>(answer >> (8 * (i - k_answer_at))) : 0xC3;
      EXPECT_EQ(q.block[i], expected) << "byte " << i;
    }
  }
}

TEST_F(ConfigurationTest, RefusedDriverQueryIsAHardwareError) {
  loaded(k_avc);
  // Makes a single vendor query fail with EIO; the second query at the end of the test succeeds
  // without the fault being cleared.
  harlow::emu::inject({VDEC_IOCTL_GET_VENDOR_CONFIG, -1, 0, 1, -EIO, false});
  query_block q(sizeof(OMX_VEXA_CONFIG_DRIVERQUERYTYPE));
  EXPECT_EQ(get_raw(static_cast<uint32_t>(OMX_VexaIndexConfigDriverQuery), q.block.get()),
            OMX_ErrorHardware);
  // On failure the answer field keeps the caller's bytes, so a client must look at the result
  // before it uses the field.
  for (size_t i = k_answer_at; i < k_answer_at + 4; ++i) EXPECT_EQ(q.block[i], 0xC3);
  // The next one goes through.
  EXPECT_EQ(get_raw(static_cast<uint32_t>(OMX_VexaIndexConfigDriverQuery), q.block.get()),
            OMX_ErrorNone);
}

// Unlike set_config, an index that is not supported gives OMX_ErrorBadParameter here, and
// Executing answers the query in the normal way. Invalid state again comes before a null record.
TEST_F(ConfigurationTest, GetConfigStatesAndIndices) {
  struct get_case {
    OMX_STATETYPE state;
    uint32_t index;
    bool null_record;
    OMX_ERRORTYPE result;
  };
  const uint32_t interlaced = static_cast<uint32_t>(OMX_VexaIndexConfigInterlaced);
  const get_case cases[] = {
      {OMX_StateInvalid, interlaced, false, OMX_ErrorInvalidState},
      {OMX_StateInvalid, interlaced, true, OMX_ErrorInvalidState},
      {OMX_StateLoaded, interlaced, true, OMX_ErrorBadParameter},
      {OMX_StateIdle, interlaced, false, OMX_ErrorNone},
      {OMX_StateExecuting, interlaced, false, OMX_ErrorNone},
      {OMX_StatePause, interlaced, false, OMX_ErrorNone},
      {OMX_StateLoaded, OMX_VexaIndexVideoCodecConfig, false, OMX_ErrorBadParameter},
      {OMX_StateLoaded, static_cast<uint32_t>(OMX_IndexConfigVideoNalSize), false,
       OMX_ErrorBadParameter},
      {OMX_StateLoaded, static_cast<uint32_t>(OMX_IndexConfigCommonRotate), false,
       OMX_ErrorBadParameter},
  };
  loaded(k_avc);
  for (const get_case& k : cases) {
    SCOPED_TRACE("state " + std::to_string(k.state) + " index " + std::to_string(k.index));
    peer::set_state(*component_, k.state);
    auto q = omx_record<OMX_VEXA_CONFIG_INTERLACETYPE>();
    q.nPortIndex = 1;
    q.nIndex = 1;
    EXPECT_EQ(get_raw(k.index, k.null_record ? nullptr : &q), k.result);
    peer::set_state(*component_, OMX_StateLoaded);
  }
  EXPECT_TRUE(harlow::log::captured_contains("Get Config in Invalid State"));
  // The log prints the index as a signed 32-bit number: 0xFF000003 is -16777213.
  EXPECT_TRUE(harlow::log::captured_contains("get_config: unknown param -16777213"));
}

// --- The lock the framer shares ---

TEST_F(ConfigurationTest, FramerNeverSeesAHalfReplacedConfiguration) {
  // The mpeg4 name stores the bytes unchanged, so every complete read must equal one of the two
  // inputs.
  loaded(k_mpeg4);
  // The two differ in length and content, so a new size with old bytes, or the reverse, matches
  // neither.
  const bytes a(64, 0x11);
  const bytes b(200, 0x22);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  // The framer's side: reads the stored bytes under the lock while set_config replaces them.
  std::thread framer([&] {
    while (!done.load()) {
      const peer::stored_config s = stored();
      ++reads;
      // No configuration at all is a valid answer, because the reader may run before the first
      // set.
      if (s.present && s.bytes != a && s.bytes != b) ++torn;
    }
  });
  // The last round, 1999, is odd and stores b, which the final check relies on.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(set_codec_config(i % 2 == 0 ? a : b), OMX_ErrorNone);
  // Let the reader see at least one read after the last replacement.
  const int seen = reads.load();
  EXPECT_TRUE(eventually([&] { return reads.load() > seen; }));
  // Ends the reader's loop, which has no other exit; torn is read only after the join, when it can
  // no longer change.
  done = true;
  framer.join();
  EXPECT_EQ(torn.load(), 0);
  expect_stored(stored(), b, k_lead);
}

// The input flush resets the framer on the message thread while a client changes the NAL size
// (Idle: set_config acts). Both go through the configuration lock, so the race detector sees no
// conflict and every answer is one of the two a serial order allows.
class ConfigurationFlushRaceTest : public InputFixture {};

TEST_F(ConfigurationFlushRaceTest, NalSizeDuringInputFlushes) {
  open("OMX.vexa.video.decoder.avc", /*arbitrary=*/true);
  populate(false);
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  std::thread client([&] {
    // Sizes 4 and 2 alternate, so successive calls really change the framer's setting while the
    // flushes reset it.
    for (OMX_U32 n = 0; !stop.load(); ++n) {
      auto record = omx_record<OMX_VIDEO_CONFIG_NALSIZE>();
      record.nNaluBytes = n % 2 == 0 ? 4 : 2;
      // Nothing is being framed, so the framer is never inside a unit: always taken.
      if (component_->set_config(nullptr, OMX_IndexConfigVideoNalSize, &record) != OMX_ErrorNone) {
        ++refused;
      }
    }
  });
  // The flushes come from this thread while the client thread keeps calling set_config without a
  // pause, so the two can overlap in any round.
  for (int i = 0; i < 20; ++i) {
    step(OMX_CommandFlush, 0, done(OMX_CommandFlush, 0));
  }
  // The client loop runs until it sees this flag, so it must be set before the join. The refusals
  // are counted there and checked here, once the thread has ended.
  stop = true;
  client.join();
  EXPECT_EQ(refused.load(), 0);
}

}  // namespace
}  // namespace harlow::test
