/*
 * Builds the text line that opens a YUV4MPEG2 stream, with the chroma tag chosen from the stream's
 * chroma siting.
 */
#include "tools/decode/y4m_header.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace harlow::tools {

const char* y4m_chroma_tag(int chroma_location) {
  switch (chroma_location) {
    case AVCHROMA_LOC_LEFT: return "C420mpeg2";
    case AVCHROMA_LOC_TOPLEFT: return "C420paldv";
    // Unspecified siting and every location without a case of its own get this tag.
    default: return "C420jpeg";
  }
}

std::string y4m_header(uint32_t width, uint32_t height, int fps_num, int fps_den,
                       int chroma_location) {
  return "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" +
         std::to_string(fps_num) + ":" + std::to_string(fps_den) + " Ip A1:1 " +
         y4m_chroma_tag(chroma_location) + "\n";
}

}  // namespace harlow::tools
