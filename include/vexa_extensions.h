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
#include <cstring>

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
// The codec configuration index lies above OMX_IndexMax, outside the values an OMX_INDEXTYPE
// holds in C++, so it is an unsigned number: compare it with vexa_index_value() of an index
// argument, and pass it to SetConfig as vexa_index_arg(OMX_VexaIndexVideoCodecConfig).
#define OMX_VexaIndexVideoCodecConfig 0xFF000003u

static_assert(sizeof(OMX_INDEXTYPE) == sizeof(uint32_t), "OMX_INDEXTYPE is a 32-bit word");

// The number an index argument carries, read from its bytes: a vendor number above OMX_IndexMax
// is never loaded as an enumeration value.
inline uint32_t vexa_index_value(const OMX_INDEXTYPE& index) {
  uint32_t value;
  std::memcpy(&value, &index, sizeof(value));
  return value;
}

// The index argument for a number, as the C calling convention passes it.
inline OMX_INDEXTYPE vexa_index_arg(uint32_t value) { return static_cast<OMX_INDEXTYPE>(value); }

// Record of OMX_VexaIndexVideoCodecConfig (set): the stream's codec configuration bytes, for avc
// an AVC decoder configuration record (avcC), for mpeg4 the stream headers, for vc1 a sequence
// layer or the advanced profile's sequence header. No OpenMAX header.
struct OMX_VEXA_VIDEO_CODEC_CONFIG {
  OMX_U32 nLeadingWord;  // kept with the bytes, not interpreted
  OMX_U32 nDataSize;     // bytes at pData
  OMX_U8* pData;         // the bytes; read during the call only
};

// Record of OMX_VexaIndexConfigInterlaced (get): the interlace kind number nIndex of port 1.
struct OMX_VEXA_CONFIG_INTERLACETYPE {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U32 nPortIndex;      // 1
  OMX_U32 nIndex;          // 0, 1 or 2
  OMX_U32 eInterlaceType;  // written: 0 progressive, 1 and 2 the two interlaced kinds
};

// Record of OMX_VexaIndexConfigDriverQuery (get): the driver writes its vendor answer at
// nDriverAnswer. nSize must cover the answer.
struct OMX_VEXA_CONFIG_DRIVERQUERYTYPE {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U32 nPortIndex;      // not read
  uint32_t nDriverAnswer;  // written by the driver
};

#if defined(__arm__)
static_assert(sizeof(OMX_VEXA_VIDEO_CODEC_CONFIG) == 12, "OMX_VEXA_VIDEO_CODEC_CONFIG layout");
static_assert(offsetof(OMX_VEXA_VIDEO_CODEC_CONFIG, nDataSize) == 4 &&
                  offsetof(OMX_VEXA_VIDEO_CODEC_CONFIG, pData) == 8,
              "OMX_VEXA_VIDEO_CODEC_CONFIG layout");
static_assert(offsetof(OMX_VEXA_CONFIG_INTERLACETYPE, nPortIndex) == 8 &&
                  offsetof(OMX_VEXA_CONFIG_INTERLACETYPE, nIndex) == 12 &&
                  offsetof(OMX_VEXA_CONFIG_INTERLACETYPE, eInterlaceType) == 16,
              "OMX_VEXA_CONFIG_INTERLACETYPE layout");
static_assert(offsetof(OMX_VEXA_CONFIG_DRIVERQUERYTYPE, nDriverAnswer) == 12,
              "OMX_VEXA_CONFIG_DRIVERQUERYTYPE layout");
static_assert(offsetof(OMX_VIDEO_CONFIG_NALSIZE, nNaluBytes) == 12, "OMX_VIDEO_CONFIG_NALSIZE layout");
#endif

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
