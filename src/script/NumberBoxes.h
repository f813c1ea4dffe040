// How many boxes numbers took on this thread: a double boxed twice, or boxed where it never had to
// leave the decoded form, shows in the count (tests compare it with what a program must box).
#pragma once
#include <cstdint>

namespace tvx {

uint64_t NumberBoxesMade();

}  // namespace tvx
