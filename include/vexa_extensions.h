// The component's vendor extensions to OpenMAX IL 1.1, by number: parameter and configuration
// indices, the tiled colour format, the DivX coding type, the interlace event and the extradata
// record types.
#ifndef HARLOW_INCLUDE_VEXA_EXTENSIONS_H
#define HARLOW_INCLUDE_VEXA_EXTENSIONS_H

#include <OMX_Core.h>
#include <OMX_IVCommon.h>
#include <OMX_Index.h>
#include <OMX_Video.h>

// Parameter indices.
#define OMX_VexaIndexParamFramePackingFormat ((OMX_INDEXTYPE)0x7F000002)
#define OMX_VexaIndexParamVideoDivx ((OMX_INDEXTYPE)0x7F00000B)
#define OMX_VexaIndexParamVideoDecoderPictureOrder ((OMX_INDEXTYPE)0x7F000010)
#define OMX_VexaIndexParamMBMapExtradata ((OMX_INDEXTYPE)0x7F000012)
#define OMX_VexaIndexParamFrameInfoExtradata ((OMX_INDEXTYPE)0x7F000013)
#define OMX_VexaIndexParamInterlaceExtradata ((OMX_INDEXTYPE)0x7F000014)
#define OMX_VexaIndexParamStreamTimingExtradata ((OMX_INDEXTYPE)0x7F000015)

// Configuration indices.
#define OMX_VexaIndexConfigInterlaced ((OMX_INDEXTYPE)0x7F000005)
#define OMX_VexaIndexConfigDriverQuery ((OMX_INDEXTYPE)0x7F00000E)
#define OMX_VexaIndexConfigVideoFramePackingArrangement ((OMX_INDEXTYPE)0x7F000011)
#define OMX_VexaIndexVideoCodecConfig ((OMX_INDEXTYPE)0xFF000003)

// Tiled YUV 4:2:0 semi-planar output (driver output format 2).
#define OMX_COLOR_FormatYUV420SemiPlanarTiled ((OMX_COLOR_FORMATTYPE)0x7FA30C03)

// DivX compressed video.
#define OMX_VIDEO_CodingDivx ((OMX_VIDEO_CODINGTYPE)0x7FA30C02)

// Event sent after OMX_EventPortSettingsChanged for an interlaced stream (nData1: the driver's
// interlace format).
#define OMX_EventVexaInterlaced ((OMX_EVENTTYPE)0x7F000000)

// Extradata record types behind the picture in an output buffer.
#define EXTRADATA_TYPE_FRAME_INFO ((OMX_EXTRADATATYPE)0x7F000001)
#define EXTRADATA_TYPE_MB_MAP ((OMX_EXTRADATATYPE)0x7F000006)
#define EXTRADATA_TYPE_INTERLACE ((OMX_EXTRADATATYPE)0x7F000007)
#define EXTRADATA_TYPE_HIDDEN ((OMX_EXTRADATATYPE)0x7FFFFFFF)

#endif  // HARLOW_INCLUDE_VEXA_EXTENSIONS_H
