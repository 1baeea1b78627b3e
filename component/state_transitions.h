// What a state-set command does, by current state and target: one table that the command path
// carries out and the tests walk row by row.
#ifndef HARLOW_COMPONENT_STATE_TRANSITIONS_H
#define HARLOW_COMPONENT_STATE_TRANSITIONS_H

#include <OMX_Core.h>

#include <cstddef>

namespace harlow {

// The work one row asks for.
enum class transition_action {
  go_invalid,          // post the Invalid report
  same_state,          // post an error event with OMX_ErrorSameState
  incorrect,           // post an error event with OMX_ErrorIncorrectStateTransition
  complete,            // post a state completion for the target
  loaded_to_idle,      // complete when every enabled port is populated, else IDLE_PENDING
  idle_to_loaded,      // complete when both ports are released, else LOADING_PENDING
  start_to_executing,  // driver start; EXECUTE_PENDING once accepted
  start_to_pause,      // driver start; PAUSE_PENDING once accepted (then pause on its reply)
  pause,               // driver pause; PAUSE_PENDING once accepted
  resume,              // driver resume; EXECUTE_PENDING and an immediate resume-done
  flush_to_idle,       // IDLE_PENDING, flush both ports; the stop follows the flush replies
  refused,             // only the message: the client hears nothing
};

// A target matching every value that no earlier row of the same state names.
constexpr OMX_STATETYPE k_any_target = OMX_StateMax;

struct state_transition {
  OMX_STATETYPE from;      // current state
  OMX_STATETYPE to;        // target, or k_any_target
  transition_action action;
  // Logged before the action, or null. Takes the target as its one argument, except the row
  // from Invalid, which takes the current state and then the target.
  const char* message;
};

// Every row, each state's explicit targets before its k_any_target row.
extern const state_transition k_state_transitions[];
extern const size_t k_state_transition_count;

// The row for a move from `from` to `to`; every state of the component has one for any target.
const state_transition& find_transition(OMX_STATETYPE from, OMX_U32 to);

}  // namespace harlow

#endif  // HARLOW_COMPONENT_STATE_TRANSITIONS_H
