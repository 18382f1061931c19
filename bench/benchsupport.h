// Measurements shared by the benchmarks.
#pragma once

#include <QtGlobal>
#include <cstdio>
#include <unistd.h>

// Resident memory of this process, in bytes, as the kernel counts it.
inline qint64 rssBytes()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return qint64(resident) * sysconf(_SC_PAGESIZE);
}
