#pragma once
// Counts every call of umask() made by the test program and the libraries linked into it: a call
// sets the process's mask, if only for a moment, and other threads may create files meanwhile.
// The definition stands in for the C library's, so include this header in one file of a test
// program only.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace UmaskCalls {

inline std::atomic<int> &count()
{
    static std::atomic<int> calls{0};
    return calls;
}

} // namespace UmaskCalls

extern "C" mode_t umask(mode_t mask) noexcept
{
    ++UmaskCalls::count();
    return mode_t(::syscall(SYS_umask, mask));
}
