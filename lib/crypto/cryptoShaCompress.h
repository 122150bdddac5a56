// The SHA-1 and SHA-256 compression functions of the crypto library: the
// processor's SHA instructions when CPUID reports them, portable code
// otherwise. Both take the chaining words in host order and 64-byte blocks
// whose words are read big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

void CryptoSha1Compress(uint32_t state[5], const uint8_t* blocks, size_t count);
void CryptoSha256Compress(uint32_t state[8], const uint8_t* blocks, size_t count);

// Whether the processor offers the SHA instructions (and the SSE levels
// their code needs).
bool CryptoSha_HasInstructions(void);
