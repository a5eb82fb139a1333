#pragma once
// The runtime library is built with hidden visibility: only what carries SUITE_RUNTIME_EXPORT
// is in its dynamic symbol table, and calls inside the library bind directly. The host and the
// modules use exported classes whole, so their vtables and type information are the library's
// one copy (dynamic_cast and catching the runtime's exceptions work across the boundary).

#define SUITE_RUNTIME_EXPORT __attribute__((visibility("default")))
