#pragma once

namespace Quillmere::Core::Common {

// Starts to load the cache line at `address` into the processor's caches and
// returns at once; an address that is not mapped is no fault. For lookups
// whose memory lies all over a large table: the load starts a few records
// ahead of its use.
//
// GCC takes a function whose only effect is __builtin_prefetch for one
// without effects and drops calls to it (a helper, or a lambda it does not
// inline), so on x86-64 the instruction is written out as an asm statement,
// which it keeps.
inline void prefetch(const void* address)
{
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
    asm volatile("prefetcht0 (%0)" : : "r"(address));
#elif defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

} // namespace Quillmere::Core::Common
