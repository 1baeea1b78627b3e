// The Y4M stream header the decode command writes in front of its pictures.
#ifndef HARLOW_TOOLS_DECODE_Y4M_HEADER_H
#define HARLOW_TOOLS_DECODE_Y4M_HEADER_H

#include <cstdint>
#include <string>

namespace harlow::tools {

// The colour-space tag for planar 4:2:0 pictures whose chroma siting libavformat reports as
// `chroma_location` (an AVChromaLocation), chosen as libavformat's own Y4M writer chooses it:
// "C420mpeg2" for chroma co-sited with the left luma sample, "C420paldv" for the top left one,
// and "C420jpeg" (centred between the luma samples, the Y4M default) for every other siting and
// for an unspecified one.
const char* y4m_chroma_tag(int chroma_location);

// The whole header line, newline included: progressive, square pixels, the frame rate as a
// fraction and the chroma tag above.
std::string y4m_header(uint32_t width, uint32_t height, int fps_num, int fps_den,
                       int chroma_location);

}  // namespace harlow::tools

#endif  // HARLOW_TOOLS_DECODE_Y4M_HEADER_H
