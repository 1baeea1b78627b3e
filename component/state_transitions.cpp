// The state-set rows, by current state. The messages are the component's long-standing log
// lines; clients' support tools look for them.
#include "component/state_transitions.h"

namespace harlow {

namespace {
using A = transition_action;
}  // namespace

// The first matching row wins, so a k_any_target row placed above an explicit row of the same
// state would hide it. Each message goes to VDEC_LOG as the format string: a row may hold at most
// one %d, filled with the target, and only a row whose from is OMX_StateInvalid gets two
// arguments.
const state_transition k_state_transitions[] = {
    {OMX_StateLoaded, OMX_StateInvalid, A::go_invalid,
     "ERROR::send_command_proxy(): Loaded-->Invalid\n"},
    {OMX_StateLoaded, OMX_StateLoaded, A::same_state,
     "ERROR::send_command_proxy(): Loaded-->Loaded\n"},
    {OMX_StateLoaded, OMX_StateIdle, A::loaded_to_idle, nullptr},
    {OMX_StateLoaded, OMX_StateExecuting, A::incorrect,
     "ERROR::send_command_proxy(): Loaded-->Executing\n"},
    {OMX_StateLoaded, OMX_StatePause, A::incorrect,
     "ERROR::send_command_proxy(): Loaded-->Pause\n"},
    {OMX_StateLoaded, OMX_StateWaitForResources, A::complete, nullptr},
    {OMX_StateLoaded, k_any_target, A::refused,
     "ERROR::send_command_proxy(): Loaded-->Invalid(%d Not Handled)\n"},

    {OMX_StateIdle, OMX_StateInvalid, A::go_invalid,
     "ERROR::send_command_proxy(): Idle-->Invalid\n"},
    {OMX_StateIdle, OMX_StateLoaded, A::idle_to_loaded, nullptr},
    {OMX_StateIdle, OMX_StateIdle, A::same_state, "ERROR::send_command_proxy(): Idle-->Idle\n"},
    {OMX_StateIdle, OMX_StateExecuting, A::start_to_executing, nullptr},
    {OMX_StateIdle, OMX_StatePause, A::start_to_pause, nullptr},
    {OMX_StateIdle, OMX_StateWaitForResources, A::incorrect,
     "ERROR::send_command_proxy(): Idle-->WaitForResources\n"},
    {OMX_StateIdle, k_any_target, A::refused,
     "ERROR::send_command_proxy(): Idle --> %d Not Handled\n"},

    {OMX_StateExecuting, OMX_StateInvalid, A::go_invalid,
     "\n send_command_proxy(): Executing --> Invalid \n"},
    {OMX_StateExecuting, OMX_StateLoaded, A::incorrect,
     "\n send_command_proxy(): Executing --> Loaded \n"},
    {OMX_StateExecuting, OMX_StateIdle, A::flush_to_idle, nullptr},
    {OMX_StateExecuting, OMX_StateExecuting, A::same_state,
     "\n send_command_proxy(): Executing --> Executing \n"},
    {OMX_StateExecuting, OMX_StatePause, A::pause, nullptr},
    {OMX_StateExecuting, OMX_StateWaitForResources, A::incorrect,
     "\n send_command_proxy(): Executing --> WaitForResources \n"},
    {OMX_StateExecuting, k_any_target, A::refused,
     "ERROR::send_command_proxy(): Executing --> %d Not Handled\n"},

    {OMX_StatePause, OMX_StateInvalid, A::go_invalid, "\n Pause --> Invalid \n"},
    {OMX_StatePause, OMX_StateLoaded, A::incorrect, "\n Pause --> loaded \n"},
    {OMX_StatePause, OMX_StateIdle, A::flush_to_idle, nullptr},
    {OMX_StatePause, OMX_StateExecuting, A::resume, nullptr},
    {OMX_StatePause, OMX_StatePause, A::same_state, "\n Pause --> Pause \n"},
    {OMX_StatePause, OMX_StateWaitForResources, A::incorrect, "\n Pause --> WaitForResources \n"},
    {OMX_StatePause, k_any_target, A::refused,
     "ERROR::send_command_proxy(): Paused --> %d Not Handled\n"},

    {OMX_StateWaitForResources, OMX_StateInvalid, A::go_invalid,
     "ERROR::send_command_proxy(): WaitForResources-->Invalid\n"},
    {OMX_StateWaitForResources, OMX_StateLoaded, A::complete, nullptr},
    {OMX_StateWaitForResources, OMX_StateIdle, A::complete, nullptr},
    {OMX_StateWaitForResources, OMX_StateExecuting, A::incorrect,
     "ERROR::send_command_proxy(): WaitForResources-->Executing\n"},
    {OMX_StateWaitForResources, OMX_StatePause, A::incorrect,
     "ERROR::send_command_proxy(): WaitForResources-->Pause\n"},
    {OMX_StateWaitForResources, OMX_StateWaitForResources, A::same_state,
     "ERROR::send_command_proxy(): WaitForResources-->WaitForResources\n"},
    {OMX_StateWaitForResources, k_any_target, A::refused, nullptr},

    // Last: also the answer for a current state no row above names.
    {OMX_StateInvalid, k_any_target, A::refused,
     "ERROR::send_command_proxy(): %d --> %d(Not Handled)\n"},
};

// Computed here because the header declares the array without a bound, so sizeof works only where
// the initializer is visible. A new row is counted without further edits.
const size_t k_state_transition_count = sizeof(k_state_transitions) / sizeof(k_state_transitions[0]);

// Scans the rows in order and returns a reference into the constant table, never a null or a copy.
// For Pause to Executing it passes the rows of Loaded, Idle and Executing, then stops at the
// resume row.
const state_transition& find_transition(OMX_STATETYPE from, OMX_U32 to) {
  // Stops one short of the end: of the 36 rows, 35 are compared and the last is kept as the
  // fallback.
  for (size_t i = 0; i + 1 < k_state_transition_count; ++i) {
    const state_transition& row = k_state_transitions[i];
    // The target is compared as a plain number, since it comes from the client and need not be a
    // valid state. From Idle, a target of 9 equals no explicit row and ends at Idle's k_any_target
    // row, which is refused.
    if (row.from == from && (row.to == k_any_target || static_cast<OMX_U32>(row.to) == to)) {
      return row;
    }
  }
  // Reached from Invalid with any target, even Invalid itself. The row's from is then
  // OMX_StateInvalid whatever state was passed in, and execute_state_set relies on that to log
  // both numbers.
  return k_state_transitions[k_state_transition_count - 1];
}

}  // namespace harlow
