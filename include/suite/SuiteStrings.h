#pragma once
/*
 * Shared string handles of the suite runtime (C linkage, no Qt).
 *
 * A string is one pointer-sized handle: the address of its first code unit. The 32-bit
 * reference count and the 32-bit length in code units are stored in the 8 bytes before it,
 * and a 0 terminator after it. The empty string is the null handle. Blocks are allocated
 * and freed only by the runtime, so host and modules can release each other's strings.
 */
#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef char16_t *SuiteUStr;  /* UTF-16 */
typedef char *SuiteAStr;      /* 8-bit, ANSI code page */

/* New string with one reference; length 0 gives the null handle. */
SuiteUStr suite_ustr_new(const char16_t *units, size_t length);
SuiteAStr suite_astr_new(const char *bytes, size_t length);
/* Adds a reference; returns the handle. Null is ignored. */
SuiteUStr suite_ustr_addref(SuiteUStr s);
SuiteAStr suite_astr_addref(SuiteAStr s);
/* Drops a reference; the block is freed with the last one. Null is ignored. */
void suite_ustr_release(SuiteUStr s);
void suite_astr_release(SuiteAStr s);
/* Length in code units (0 for null) and current reference count (0 for null). */
size_t suite_ustr_length(SuiteUStr s);
size_t suite_astr_length(SuiteAStr s);
int32_t suite_ustr_refcount(SuiteUStr s);
int32_t suite_astr_refcount(SuiteAStr s);
/* Replaces *target by source (new reference to source, old one released). */
void suite_ustr_assign(SuiteUStr *target, SuiteUStr source);
void suite_astr_assign(SuiteAStr *target, SuiteAStr source);
/* Number of blocks currently alive (for leak checks). */
int64_t suite_str_live_blocks(void);

#ifdef __cplusplus
}
#endif
