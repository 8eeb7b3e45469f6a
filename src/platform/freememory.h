#pragma once

// Hands memory the allocator holds free back to the system. The live store
// turns over all day, and the rows read on worker threads leave each
// thread's heap with free pages in between live ones, which the allocator
// would otherwise keep resident for good.
void returnFreeMemory();
