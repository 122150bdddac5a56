// Settings of the crypto library for tests, fuzz targets and benchmarks
// only: which code paths run, and where host random bytes come from.
#pragma once

#include <cstddef>

struct HostinfoCpuIdInfo;

// True makes SHA-1 and SHA-256 use the portable code even where the
// processor has SHA instructions.
void CryptoTestSeam_UsePortableSha(bool portable);

// The CPUID source of the AES choice (null restores Hostinfo_GetCpuid).
void CryptoTestSeam_SetCpuidSource(bool (*source)(HostinfoCpuIdInfo* info));
// Forgets the AES choice so that the next AES key makes it again. Keys
// made before keep the implementation they were made with.
void CryptoTestSeam_ResetAesChoice(void);
// How often the AES choice has been made in this process.
int CryptoTestSeam_AesChoicesMade(void);
// Whether AES keys made now use the AES-NI entry points (makes the choice).
bool CryptoTestSeam_AesUsesNi(void);

// The host random source of the default generator (null restores the
// host's random device). It fills length bytes and answers true, or false.
void CryptoTestSeam_SetHostRandomSource(bool (*source)(void* buffer, size_t length));

// The most rounds a key derivation accepts (0 restores the default).
void CryptoTestSeam_SetRoundLimit(int rounds);
