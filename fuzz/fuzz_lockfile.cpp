// SPDX-License-Identifier: GPL-3.0-or-later
// The reader of another program's lock file on any content: whatever it finds, a pid it names
// is one a process could have, and an empty file is the only one that reads as empty.
#include "serial/tty/lockfile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView content(reinterpret_cast<const char *>(data), qsizetype(size));
    const serial::LockContent lock = serial::parseLockContent(content);
    switch (lock.kind) {
    case serial::LockContent::Pid:
        if (lock.pid < 1 || lock.pid > 0x7fffffff)
            std::abort();
        break;
    case serial::LockContent::Empty:
        if (size != 0)
            std::abort();
        break;
    case serial::LockContent::NoPid:
        break;
    }
    return 0;
}
