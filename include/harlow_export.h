// Marks the classes libHarlow.so offers to other users of the library; everything else of the
// component stays inside it.
#ifndef HARLOW_INCLUDE_HARLOW_EXPORT_H
#define HARLOW_INCLUDE_HARLOW_EXPORT_H

#define HARLOW_EXPORT __attribute__((visibility("default")))

#endif  // HARLOW_INCLUDE_HARLOW_EXPORT_H
