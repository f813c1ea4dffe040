// Address space and page commitment from the operating system.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tvx {

// Reservations handed out by the low-memory calls lie below this address, so that
// every address inside them fits a 32-bit word (and stays clear of the sanitizers'
// shadow memory, which starts here on x86-64).
constexpr uintptr_t kLowMemoryLimit = 0x7fff8000;
// Reservations are made in whole granules of this size.
constexpr size_t kReserveGranule = 64 * 1024;

// Reserves size bytes of inaccessible address space below kLowMemoryLimit, anywhere.
// Null when no free range is left.
void* ReserveLowAddressSpace(size_t size);
// Reserves exactly [address, address + size) when that range is free; false otherwise.
bool ReserveAddressSpaceAt(void* address, size_t size);
// Reserves size bytes anywhere (no address limit). Null on failure.
void* ReserveAddressSpace(size_t size);
void ReleaseAddressSpace(void* address, size_t size);
// Makes reserved pages readable and writable; fresh pages read as zero.
bool CommitPages(void* address, size_t size);
// Returns the pages' memory to the system and makes them inaccessible again.
bool DecommitPages(void* address, size_t size);
// Asks for large pages behind the whole 2 MB stretches of a block (a hint: nothing happens where the system
// does not give them), so that filling a large buffer faults once per 2 MB rather than per 4 KB.
void AdviseLargePages(void* address, size_t size);
// Why a reservation of `needed` bytes the program cannot do without was refused, in a sentence for a person:
// "cannot reserve 32 MB of address space for the program's memory: the address space is limited to
// 18432 kB (ulimit -v)", or "...: the system refused it" when no limit is set.
std::string DescribeRefusedReservation(size_t needed);

}  // namespace tvx
