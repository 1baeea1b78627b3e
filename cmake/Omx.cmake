# The OpenMAX IL 1.1.2 headers come from Debian's libomxil-bellagio-dev. Only the Khronos
# headers are used (never the library, nor anything under bellagio/). They are copied into the
# build tree so that a cross build can include them without pulling in the host's /usr/include.
set(HARLOW_OMX_HEADER_DIR "/usr/include" CACHE PATH "Folder holding the OpenMAX IL OMX_*.h headers")
set(_omx_headers OMX_Audio.h OMX_Component.h OMX_ContentPipe.h OMX_Core.h OMX_IVCommon.h
                 OMX_Image.h OMX_Index.h OMX_Other.h OMX_Types.h OMX_Video.h)
set(HARLOW_OMX_INCLUDE "${CMAKE_BINARY_DIR}/omx-include")
foreach(h IN LISTS _omx_headers)
  if(NOT EXISTS "${HARLOW_OMX_HEADER_DIR}/${h}")
    message(FATAL_ERROR "OpenMAX IL header ${h} not found in ${HARLOW_OMX_HEADER_DIR}; "
                        "run scripts/install-deps.sh")
  endif()
  file(COPY "${HARLOW_OMX_HEADER_DIR}/${h}" DESTINATION "${HARLOW_OMX_INCLUDE}")
endforeach()
add_library(omx_headers INTERFACE)
target_include_directories(omx_headers SYSTEM INTERFACE "${HARLOW_OMX_INCLUDE}")
