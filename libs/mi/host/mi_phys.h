/* Physical addresses of the host media pipeline: buffers that a unit reads by physical address (the IPU
 * reads its input planes so) are mapped here while they are handed out. Addresses are never reused, so a
 * stale one is found unmapped. Safe from any thread. */
#pragma once

#include <stddef.h>

#include "mi_common.h"

/* Maps size bytes at vir; answers the physical address of vir (0 when vir is null or size 0). */
MI_PHY sim_phys_map(void* vir, size_t size);
/* Removes the mapping that starts at phy (nothing when none does). */
void sim_phys_unmap(MI_PHY phy);
/* The virtual address of phy and the bytes mapped from there to the end of its buffer; false when phy
 * lies in no mapped buffer. */
bool sim_phys_lookup(MI_PHY phy, void** vir, size_t* avail);
