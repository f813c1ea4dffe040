/*
 * Keeps a linked list of consumers and turns script values into finite numbers and clamped
 * integers. A list owns only its nodes; each back pointer belongs to the consumer and must stay
 * valid until Remove or Clear writes null through it.
 */
#include "remote/MediaSource.h"

#include <cmath>

#include "core/FloatMath.h"
#include "remote/MessageBuffer.h"
#include "sys/SystemClock.h"

namespace tvx {

void SinkList::Add(void* sink, MediaSource** backPointer) {
    if (Contains(sink)) return;
    Node* node = new Node{head_, sink, backPointer};
    head_ = node;
}

void SinkList::Remove(void* sink) {
    // Walking the links rather than the nodes lets the head be unlinked like any other node.
    for (Node** link = &head_; *link; link = &(*link)->next) {
        Node* node = *link;
        if (node->sink != sink) continue;
        *link = node->next;
        if (node->backPointer) *node->backPointer = nullptr;
        delete node;
        return;
    }
}

void SinkList::Clear() {
    while (Node* node = head_) {
        head_ = node->next;
        if (node->backPointer) *node->backPointer = nullptr;
        delete node;
    }
}

bool SinkList::Contains(const void* sink) const {
    for (const Node* n = head_; n; n = n->next)
        if (n->sink == sink) return true;
    return false;
}

int32_t SinkList::Count() const {
    int32_t count = 0;
    for (const Node* n = head_; n; n = n->next) ++count;
    return count;
}

double MediaNumber(CorePlayer* player, ScriptValue value) {
    ScriptValue v = value.Resolved();
    const double n = ScriptValue::ToNumber(v, 0, player);
    return std::isfinite(n) ? n : 0.0;
}

int32_t MediaInteger(CorePlayer* player, ScriptValue value) {
    double n = MediaNumber(player, value);
    // The cast below truncates, so adding half first rounds: 2.5 becomes 3 and -2.5 becomes -3.
    // The limits are tested before the cast, which is undefined outside the range.
    n = n < 0 ? n - 0.5 : n + 0.5;
    if (n >= 2147483647.0) return 2147483647;
    if (n <= -2147483648.0) return static_cast<int32_t>(-2147483647 - 1);
    return static_cast<int32_t>(n);
}

uint32_t MessageTimestamp(const MessageBuffer* message) { return message ? message->Timestamp() : 0; }

double TimeNoiseNumber() { return static_cast<double>(HashNoiseInteger(static_cast<int32_t>(MillisecondClock()))); }

}  // namespace tvx
