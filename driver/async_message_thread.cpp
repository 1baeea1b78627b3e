// The driver-event thread: the component's only reader of the driver's messages. Each message
// it acts on becomes an event for the message thread, carrying the driver status as param2;
// timestamp reordering may hold an output buffer back, or let two go at once.
#include <cerrno>
#include <cstring>

#include "component/element_index.h"
#include "component/omx_vdec.h"
#include "component/vdec_log.h"
#include "platform/syscalls.h"

namespace {

// The event posted for each message code that needs no work on this thread. The buffer
// messages (input and output done or returned) and the output flush done (which lets a
// reordered picture go) have their own paths; a code without a row posts nothing.
struct message_event {
  vdec_msg_code code;
  uintptr_t event;
};
const message_event k_message_events[] = {
    {DRV_MSG_INPUT_FLUSH_DONE, OMX_COMPONENT_GENERATE_EVENT_INPUT_FLUSH},
    {DRV_MSG_START_DONE, OMX_COMPONENT_GENERATE_START_DONE},
    {DRV_MSG_STOP_DONE, OMX_COMPONENT_GENERATE_STOP_DONE},
    {DRV_MSG_PAUSE_DONE, OMX_COMPONENT_GENERATE_PAUSE_DONE},
    {DRV_MSG_RESUME_DONE, OMX_COMPONENT_GENERATE_RESUME_DONE},
    {DRV_MSG_SETTINGS_CHANGED, OMX_COMPONENT_GENERATE_PORT_RECONFIG},
    {DRV_MSG_HARDWARE_ERROR, OMX_COMPONENT_GENERATE_HARDWARE_ERROR},
};

// The event for `code`, 0 for none.
uintptr_t event_of(uint32_t code) {
  for (const message_event& row : k_message_events) {
    if (row.code == code) return row.event;
  }
  return 0;
}

// The component whose driver-event thread this is, or null on every other thread.
thread_local const omx_vdec* t_driver_event_thread_of = nullptr;

}  // namespace

bool omx_vdec::on_driver_event_thread() const { return t_driver_event_thread_of == this; }

void* async_message_thread(void* component) {
  omx_vdec* self = static_cast<omx_vdec*>(component);
  t_driver_event_thread_of = self;
  VDEC_LOG("omx_vdec: Async thread start\n");
  // Reused for every message and not cleared between reads.
  vdec_msginfo message;
  std::memset(&message, 0, sizeof(message));
  vdec_ioctl_args args = {nullptr, &message};
  for (;;) {
    int result =
        harlow::sys::ioctl(self->drv_ctx.video_driver_fd.get(), VDEC_IOCTL_GET_NEXT_MSG, &args);
    if (result == VDEC_ERESTARTSYS) {
      VDEC_LOG("\n ERESTARTSYS received in ioctl read next msg!");
      continue;
    }
    // A signal that interrupted the wait ends nothing either.
    if (result == -EINTR) continue;
    if (result < 0) {
      VDEC_LOG("\n Error in ioctl read next msg");
      break;
    }
    if (omx_vdec::async_message_process(self, &message) < 0) {
      VDEC_LOG("\nERROR:Wrong ioctl message");
    }
  }
  // No message is read again for the life of the component: unless that was asked for, the
  // client must hear that the decoder is gone.
  if (!self->m_async_stop_requested.load()) {
    self->post_event(0, 0, OMX_COMPONENT_GENERATE_HARDWARE_ERROR);
  }
  VDEC_LOG("omx_vdec: Async thread stop\n");
  return nullptr;
}

int omx_vdec::async_message_process(void* context, void* message) {
  if (context == nullptr || message == nullptr) {
    VDEC_LOG("\n FATAL ERROR in omx_vdec::async_message_process NULL Check");
    return -1;
  }
  omx_vdec* self = static_cast<omx_vdec*>(context);
  HARLOW_DCHECK_ON_DRIVER_EVENT_THREAD(self);
  vdec_msginfo* msg = static_cast<vdec_msginfo*>(message);

  if (self->m_debug_timestamp && msg->msgcode == DRV_MSG_OUTPUT_DONE &&
      !self->output_flush_progress.load()) {
    long long expected = 0;
    // With none pending `expected` is 0, and the check below logs any other timestamp.
    (void)self->m_ts_list.pop_min_ts(expected);
    if (expected != msg->msgdata.output_frame.timestamp) {
      VDEC_LOG("\n ERROR in omx_vdec::async_message_process timestamp Check");
    }
  }

  switch (msg->msgcode) {
    case DRV_MSG_INPUT_DONE:
    case DRV_MSG_INPUT_RETURNED: {
      void* header = msg->msgdata.input_frame_clientdata;
      if (self->is_own_input_header(header)) {
        self->post_event(reinterpret_cast<uintptr_t>(header), msg->status_code,
                         OMX_COMPONENT_GENERATE_EBD);
      } else {
        msg->status_code = VDEC_STATUS_BAD_BUFFER;
        self->post_event(0, VDEC_STATUS_BAD_BUFFER, OMX_COMPONENT_GENERATE_EBD);
      }
      break;
    }
    case DRV_MSG_OUTPUT_DONE:
    case DRV_MSG_OUTPUT_RETURNED:
      self->process_output_done(msg);
      break;
    case DRV_MSG_OUTPUT_FLUSH_DONE:
      // The held picture goes back ahead of the flush completion.
      if (self->m_ts_reorder.load()) {
        self->handle_timestamp_reordering(self->held_reorder_buffer(), msg);
      }
      self->post_event(0, msg->status_code, OMX_COMPONENT_GENERATE_EVENT_OUTPUT_FLUSH);
      break;
    default:
      // Teardown may be waiting for this reply, after which the driver holds no buffer.
      if (msg->msgcode == DRV_MSG_STOP_DONE) self->note_stop_reply();
      if (const uintptr_t event = event_of(msg->msgcode); event != 0) {
        if (msg->msgcode == DRV_MSG_SETTINGS_CHANGED) VDEC_LOG("\n Port settings changed");
        self->post_event(0, msg->status_code, event);
      }
      break;
  }
  return 1;
}

bool omx_vdec::is_own_input_header(const void* hdr) const {
  return harlow::element_index(m_inp_mem_ptr.load(), m_inp_count.load(), sizeof(OMX_BUFFERHEADERTYPE),
                       hdr) >= 0;
}

bool omx_vdec::is_usable_output_header(const void* hdr) const {
  // Membership first: a header that is not ours is never read.
  if (harlow::element_index(m_out_mem_ptr.load(), m_out_count.load(), sizeof(OMX_BUFFERHEADERTYPE), hdr) < 0) {
    return false;
  }
  const void* record = static_cast<const OMX_BUFFERHEADERTYPE*>(hdr)->pOutputPortPrivate;
  return harlow::element_index(drv_ctx.m_out_frame_records, m_out_count.load(),
                       sizeof(vdec_output_frame), record) >= 0;
}

void omx_vdec::process_output_done(vdec_msginfo* message) {
  HARLOW_DCHECK_ON_DRIVER_EVENT_THREAD(this);
  vdec_output_frame& frame = message->msgdata.output_frame;
  const bool sync = m_coding_type == OMX_VIDEO_CodingAVC ? frame.pic_type == PICTURE_TYPE_IDR
                                                         : frame.pic_type == PICTURE_TYPE_I;
  if (sync) {
    frame.flags |= OMX_BUFFERFLAG_SYNCFRAME;
  } else {
    frame.flags &= ~static_cast<uint32_t>(OMX_BUFFERFLAG_SYNCFRAME);
  }

  if (!is_usable_output_header(frame.client_data)) {
    // Nothing is written anywhere; end of stream still reaches the client.
    post_event(0, message->status_code,
               (frame.flags & OMX_BUFFERFLAG_EOS) ? OMX_COMPONENT_GENERATE_EOS_DONE
                                                  : OMX_COMPONENT_GENERATE_HARDWARE_ERROR);
    return;
  }

  OMX_BUFFERHEADERTYPE* header = static_cast<OMX_BUFFERHEADERTYPE*>(frame.client_data);
  // A picture that does not lie inside the client's buffer goes back empty, the rest of the
  // header as it was.
  if (frame.data_length > header->nAllocLen ||
      frame.data_offset > header->nAllocLen - frame.data_length) {
    header->nFilledLen = 0;
  } else {
    header->nFilledLen = frame.data_length;
    header->nOffset = frame.data_offset;
    header->nTimeStamp = frame.timestamp;
    header->nFlags = frame.flags;
    vdec_output_frame* record = static_cast<vdec_output_frame*>(header->pOutputPortPrivate);
    record->data_offset = frame.data_offset;
    record->data_length = frame.data_length;
    record->flags = frame.flags;
    record->timestamp = frame.timestamp;
    record->pic_type = frame.pic_type;
    std::memcpy(record->frame_words, frame.frame_words, sizeof(record->frame_words));
  }
  if (m_ts_reorder.load()) {
    // The reordering posts the buffers it lets go itself.
    handle_timestamp_reordering(header, message);
  } else {
    post_event(reinterpret_cast<uintptr_t>(header), message->status_code,
               OMX_COMPONENT_GENERATE_FBD);
  }
}
