// The component's one way to log: every line goes to the platform log at the error priority
// under the component's tag, progress messages included.
#ifndef HARLOW_COMPONENT_VDEC_LOG_H
#define HARLOW_COMPONENT_VDEC_LOG_H

#include "platform/log.h"

#define VDEC_LOG_TAG "OMX-VDEC-720P"

#define VDEC_LOG(...) __android_log_print(ANDROID_LOG_ERROR, VDEC_LOG_TAG, __VA_ARGS__)

#endif  // HARLOW_COMPONENT_VDEC_LOG_H
