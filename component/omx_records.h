// Checked access to the OpenMAX records a client hands to the parameter calls: every record
// with a header states its own size in nSize, and nothing is read or written past it.
#ifndef HARLOW_COMPONENT_OMX_RECORDS_H
#define HARLOW_COMPONENT_OMX_RECORDS_H

#include <OMX_Types.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace harlow {

// Version 1.1, revision 0, step 0, as every record the component fills carries it.
inline constexpr OMX_U32 k_omx_version = 0x00000101;

// `data` as a T when the nSize in its first word covers a whole T, else null.
template <typename T>
T* sized_record(void* data) {
  OMX_U32 size = 0;
  std::memcpy(&size, data, sizeof(size));
  return size >= sizeof(T) ? static_cast<T*>(data) : nullptr;
}

// The word a client stored in an enumeration field of its record, as its integer. The record is
// client memory and the field may hold any 32-bit value, while loading a word that is none of
// the enumeration's values as the enumeration itself is undefined behaviour: such a field is
// only ever judged through this word.
template <typename E>
uint32_t enum_word(const E& field) {
  static_assert(std::is_enum<E>::value && sizeof(E) == sizeof(uint32_t),
                "a 32-bit enumeration field");
  uint32_t word;
  std::memcpy(&word, &field, sizeof(word));
  return word;
}

// Writes nSize (the record's own size) and nVersion.
template <typename T>
void fill_header(T* record) {
  record->nSize = sizeof(T);
  record->nVersion.nVersion = k_omx_version;
}

}  // namespace harlow

#endif  // HARLOW_COMPONENT_OMX_RECORDS_H
