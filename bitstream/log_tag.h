// The component's log tag: every part of the bitstream library reports under it, like the rest of
// the component.
#ifndef HARLOW_BITSTREAM_LOG_TAG_H
#define HARLOW_BITSTREAM_LOG_TAG_H

inline constexpr char k_bitstream_log_tag[] = "OMX-VDEC-720P";

#endif  // HARLOW_BITSTREAM_LOG_TAG_H
