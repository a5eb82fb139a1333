/*
 * Includes stdint.h and defines one global int, which starts at zero.
 */
#include <stdint.h>
int probe;
