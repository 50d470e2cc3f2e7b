#pragma once
// Symbols that leave a shared module; everything else is hidden.
#define VYN_EXPORT __attribute__((visibility("default")))
#define VYN_HIDDEN __attribute__((visibility("hidden")))
