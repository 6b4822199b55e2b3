#include "gis/core/ProcessHeap.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif
#if defined(__GLIBC__) && defined(__linux__)
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#endif

namespace gis {

void PrepareProcessHeap() {
#ifdef __GLIBC__
    // A thread's heap is 64 MiB of address space made accessible as the thread's allocations
    // reach further, one mprotect per step of the pages needed, each taking the process's
    // memory-map lock for writing: with 15 workers building their layers, some 100,000 of them
    // queue on that one lock. A top pad of the whole 64 MiB makes each heap accessible at once
    // when it is made (pages are still touched only when used), and the main heap grows by as
    // much; the pad is also kept when the top of a heap is given back.
    if constexpr (sizeof(void*) >= 8)
        mallopt(M_TOP_PAD, 64 << 20);
#endif
}

void PrepareThreadHeap() {
#if defined(__GLIBC__) && defined(__linux__)
    if constexpr (sizeof(void*) >= 8) {
        // A thread's heap (an arena other than the main one) is a region of 64 MiB aligned to
        // its size, anonymous memory that the heap makes accessible as it grows. The region
        // holding a fresh allocation of this thread is found in the process's map and advised
        // only when it is such memory; the main heap (brk) grows in place and is left alone.
        constexpr std::uintptr_t kHeapRegion = std::uintptr_t{64} << 20;
        void* probe = std::malloc(1);
        const auto address = reinterpret_cast<std::uintptr_t>(probe);
        std::free(probe);
        if (address == 0)
            return;
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line)) {
            unsigned long long from = 0;
            unsigned long long to = 0;
            int path = 0;
            if (std::sscanf(line.c_str(), "%llx-%llx %*s %*s %*s %*s %n", &from, &to, &path) < 2)
                continue;
            if (address < from || address >= to)
                continue;
            const bool anonymous = path <= 0 || static_cast<size_t>(path) >= line.size();
            const std::uintptr_t region = address & ~(kHeapRegion - 1);
            if (anonymous && from >= region && to <= region + kHeapRegion)
                static_cast<void>(
                    ::madvise(reinterpret_cast<void*>(region), kHeapRegion, MADV_HUGEPAGE));
            return;
        }
    }
#endif
}

}  // namespace gis
