// Descriptors 0, 1 and 2 as every part of the program takes them: standard input, output and error.
//
// A program started with one of them closed (`tvxplayer >&-`) would hand that number to the next file or
// connection it opens: the display's connection took 1, trace lines went into the window system's stream,
// and the program hung. OpenStandardDescriptors, called first thing, opens /dev/null on each that is
// closed, as daemons and careful command-line programs do, so writes there go nowhere.
#pragma once

namespace tvx {

// Before anything else opens a descriptor. Each closed one of 0, 1 and 2 is opened on /dev/null (read and
// write); where even that cannot be opened, on a descriptor that refuses every read and write.
void OpenStandardDescriptors();

}  // namespace tvx
