// The two classes libHarlow.so offers other users, reached through the shared library alone (this
// program links nothing else of the project): a frame-packing SEI written by one handler reads
// back whole in another, and a meter adds up the time between its start and stop calls.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "extra_data_handler.h"
#include "perf_metrics.h"

namespace {

uint64_t g_now = 0;
uint64_t fake_clock() { return g_now; }

OMX_VEXA_FRAME_PACK_ARRANGEMENT side_by_side() {
  OMX_VEXA_FRAME_PACK_ARRANGEMENT a;
  std::memset(&a, 0, sizeof a);
  a.frame_packing_arrangement_id = 7;
  a.frame_packing_arrangement_cancel_flag = 0;
  a.frame_packing_arrangement_type = 3;  // side by side
  a.content_interpretation_type = 1;
  a.frame0_grid_position_x = 4;
  a.frame0_grid_position_y = 8;
  a.frame1_grid_position_x = 12;
  a.frame1_grid_position_y = 3;
  a.frame_packing_arrangement_repetition_period = 1;
  return a;
}

TEST(LibraryClasses, FramePackingSeiWrittenByOneHandlerReadsBackInAnother) {
  const OMX_VEXA_FRAME_PACK_ARRANGEMENT given = side_by_side();
  extra_data_handler writer;
  ASSERT_EQ(writer.set_frame_pack_data(&given), 1);
  std::vector<OMX_U8> unit(extra_data_handler::k_max_sei_bytes);
  const OMX_U32 length = writer.create_sei(unit.data());
  ASSERT_GT(length, 4u);
  // Start code and an SEI NAL header (type 6) lead the unit.
  EXPECT_EQ(unit[0] | unit[1], 0);
  EXPECT_EQ(unit[4] & 0x1F, 6);

  extra_data_handler reader;
  ASSERT_EQ(reader.parse_sei(unit.data(), length), 1);
  OMX_VEXA_FRAME_PACK_ARRANGEMENT got;
  std::memset(&got, 0xEE, sizeof got);
  ASSERT_EQ(reader.get_frame_pack_data(&got), 1);
  const size_t fields = offsetof(OMX_VEXA_FRAME_PACK_ARRANGEMENT, frame_packing_arrangement_id);
  EXPECT_EQ(std::memcmp(reinterpret_cast<const OMX_U8*>(&got) + fields,
                        reinterpret_cast<const OMX_U8*>(&given) + fields, sizeof got - fields),
            0);
}

TEST(LibraryClasses, MeterAddsUpStartStopPairs) {
  g_now = 5000;
  perf_metrics meter{&fake_clock};
  meter.reset();
  meter.start();
  g_now += 1500;
  meter.stop();
  g_now += 999;
  meter.start();
  g_now += 250;
  meter.end(2);
  EXPECT_EQ(meter.processing_time_us(), 1750u);
}

}  // namespace
