// Handing a finished PDF document to a queue of the system's print server (CUPS; CUPS_SERVER and the
// user's client.conf choose the server, as for every other program). The job carries its copies as the
// queue's copies option, so the server's filters make them, not the player.
#pragma once
#include <cstdint>
#include <string>

namespace tvx {

// Sends the document as one job of application/pdf; false, with the server's reason in error, when the
// queue is unknown or the server refuses any step.
bool SendToPrintQueue(const char* queue, const std::string& pdf, int32_t copies, const char* title,
                      std::string* error);

}  // namespace tvx
