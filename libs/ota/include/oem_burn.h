/* OEM partition: applies the settings of the OEM partition (/oem) to the system. */
#pragma once

/* 0 on success, non-zero on failure. */
int oem_burn(void);
