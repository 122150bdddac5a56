// Random numbers: the kernel's random device, a small seedable generator
// and a one-word step generator.
#pragma once

#include <cstddef>
#include <cstdint>

struct RandomSimpleState;

// True when size bytes of the kernel's random device were stored.
bool Random_Crypto(size_t size, void* buffer);
// The same source for the crypto library's default generator, with its own
// log lines; a failed close of the device fails it too.
bool RandomBytesHost(void* buffer, size_t size);
// A new generator state (freed with free).
RandomSimpleState* Random_SimpleInit(uint32_t seed);
uint32_t Random_Simple(RandomSimpleState* state);
// The next value of the Park-Miller step generator (0 gives 1).
uint32_t Random_Quick(uint32_t value);
