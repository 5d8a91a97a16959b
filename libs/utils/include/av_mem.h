/* Tracked allocator: every block is accounted to its call site; av_mem_show_state reports the sites in use.
 * The pool size is an accounting budget, not a hard limit. */
#pragma once

#include <stddef.h>

typedef enum { MEM_TYPE_TOTAL = 0, MEM_TYPE_FREE = 1 } MEM_TYPE;

int av_mem_create_pool(size_t bytes);
void av_mem_show_state(void);
void av_mem_destroy_pool(void);

void* mem_alloc(size_t size, const char* function, const char* file, int line);
void* mem_calloc(size_t size, const char* function, const char* file, int line);
void mem_free(void* pointer, const char* function, const char* file, int line); /* null tolerated */

/* Bytes of the pool in use and blocks outstanding (for tests and reports). */
size_t av_mem_used_bytes(void);
size_t av_mem_used_blocks(void);

/* KiB of the system's memory (total or free). */
int mem_get_size(MEM_TYPE type);
void mem_drop_caches(void);
void av_free_system_caches(void);

#define MEM_ALLOC(size) mem_alloc((size), __func__, __FILE__, __LINE__)
#define MEM_CALLOC(size) mem_calloc((size), __func__, __FILE__, __LINE__)
#define MEM_FREE(p) mem_free((p), __func__, __FILE__, __LINE__)
