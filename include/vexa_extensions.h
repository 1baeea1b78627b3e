// The component's vendor extensions to OpenMAX IL 1.1, by number: parameter and configuration
// indices, the tiled colour format, the DivX coding type, the interlace event and the extradata
// record types.
#ifndef HARLOW_INCLUDE_VEXA_EXTENSIONS_H
#define HARLOW_INCLUDE_VEXA_EXTENSIONS_H

#include <OMX_Core.h>
#include <OMX_IVCommon.h>
#include <OMX_Index.h>
#include <OMX_Video.h>

#include <cstddef>
#include <cstdint>

// Parameter indices.
#define OMX_VexaIndexParamFramePackingFormat ((OMX_INDEXTYPE)0x7F000002)
#define OMX_VexaIndexParamVideoDivx ((OMX_INDEXTYPE)0x7F00000B)
#define OMX_VexaIndexParamVideoDecoderPictureOrder ((OMX_INDEXTYPE)0x7F000010)
#define OMX_VexaIndexParamMBMapExtradata ((OMX_INDEXTYPE)0x7F000012)
#define OMX_VexaIndexParamFrameInfoExtradata ((OMX_INDEXTYPE)0x7F000013)
#define OMX_VexaIndexParamInterlaceExtradata ((OMX_INDEXTYPE)0x7F000014)
#define OMX_VexaIndexParamStreamTimingExtradata ((OMX_INDEXTYPE)0x7F000015)

// Record of OMX_VexaIndexParamFramePackingFormat: how the client cuts its input stream.
struct OMX_VEXA_PARAM_FRAMEPACKINGTYPE {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U32 nPortIndex;           // only port 0 is framed
  OMX_U32 nReserved[2];         // not read
  OMX_U32 nFramePackingFormat;  // OMX_VEXA_FramePacking_Arbitrary or _OnlyOneCompleteFrame
};
#define OMX_VEXA_FramePacking_Arbitrary 1u
#define OMX_VEXA_FramePacking_OnlyOneCompleteFrame 3u

// Record of OMX_VexaIndexParamVideoDivx.
struct OMX_VEXA_PARAM_DIVXTYPE {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U32 nPortIndex;
  OMX_U32 eFormat;  // DivX format; OMX_VEXA_DivxFormat311 is not decoded
};
#define OMX_VEXA_DivxFormat311 2u

// Record of OMX_VexaIndexParamVideoDecoderPictureOrder.
struct OMX_VEXA_PARAM_PICTUREORDERTYPE {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U32 nPortIndex;
  OMX_U32 eOutputPictureOrder;  // OMX_VEXA_PictureOrderDisplay or OMX_VEXA_PictureOrderDecode
};
#define OMX_VEXA_PictureOrderDisplay 1u
#define OMX_VEXA_PictureOrderDecode 2u

// Record of the four extradata switches (OMX_VexaIndexParamMBMapExtradata to
// OMX_VexaIndexParamStreamTimingExtradata): one 32-bit boolean and no OpenMAX header.
struct OMX_VEXA_PARAM_EXTRADATA_SWITCH {
  uint32_t bEnable;  // non-zero: on
};

#if defined(__arm__)
// Where OMX_U32 is 32 bits wide these are the driver-era layouts clients rely on.
static_assert(offsetof(OMX_VEXA_PARAM_FRAMEPACKINGTYPE, nFramePackingFormat) == 20,
              "OMX_VEXA_PARAM_FRAMEPACKINGTYPE layout");
static_assert(offsetof(OMX_VEXA_PARAM_DIVXTYPE, eFormat) == 12, "OMX_VEXA_PARAM_DIVXTYPE layout");
static_assert(offsetof(OMX_VEXA_PARAM_PICTUREORDERTYPE, eOutputPictureOrder) == 12,
              "OMX_VEXA_PARAM_PICTUREORDERTYPE layout");
#endif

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
