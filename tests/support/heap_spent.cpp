// SPDX-License-Identifier: GPL-2.0-or-later
// Preloaded into a program (LD_PRELOAD), a heap that runs out for good: once
// one request of KESTRO_HEAP_SPENT_FROM bytes or more has been made, that one
// and every allocation after it fails, as on a machine whose memory is gone.
// A handler of the failure that itself allocates then fails too.
#include <dlfcn.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace {

bool spent;

bool runs_out(std::size_t size)
{
    static std::size_t from;
    if (!from) {
        const char *text = std::getenv("KESTRO_HEAP_SPENT_FROM");
        from = text ? std::strtoull(text, nullptr, 10) : std::size_t(-1);
    }
    if (size >= from)
        spent = true;
    if (spent)
        errno = ENOMEM;
    return spent;
}

// The allocator's function of that name, which this one stands in front of.
template <typename Function>
Function *real(const char *name)
{
    return reinterpret_cast<Function *>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

void *malloc(std::size_t size)
{
    static auto *next = real<void *(std::size_t)>("malloc");
    return runs_out(size) ? nullptr : next(size);
}

void *calloc(std::size_t count, std::size_t size)
{
    static auto *next = real<void *(std::size_t, std::size_t)>("calloc");
    return runs_out(count * size) ? nullptr : next(count, size);
}

void *realloc(void *old, std::size_t size)
{
    static auto *next = real<void *(void *, std::size_t)>("realloc");
    return runs_out(size) ? nullptr : next(old, size);
}

int posix_memalign(void **out, std::size_t alignment, std::size_t size)
{
    static auto *next = real<int(void **, std::size_t, std::size_t)>("posix_memalign");
    return runs_out(size) ? ENOMEM : next(out, alignment, size);
}

void *aligned_alloc(std::size_t alignment, std::size_t size)
{
    static auto *next = real<void *(std::size_t, std::size_t)>("aligned_alloc");
    return runs_out(size) ? nullptr : next(alignment, size);
}

}  // extern "C"
