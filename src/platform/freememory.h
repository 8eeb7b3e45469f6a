// SPDX-License-Identifier: MIT
#pragma once

// Hands the pages the allocator holds unused back to the system. The live
// store turns over all day, and the space it frees would otherwise stay
// resident for as long as the program runs.
void returnFreeMemory();
