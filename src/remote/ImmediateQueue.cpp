/*
 * Message pointers pass from the threads that queue them to the thread that takes them, under one
 * lock held for the whole of each operation. Queue and Adopt add at the back and Take removes from
 * the front, so each list keeps its order of arrival. Take, TakeAll and TakeSound give up the
 * pointers, and the receiver must then delete them.
 */
#include "remote/ImmediateQueue.h"

#include "remote/MessageBuffer.h"

namespace tvx {

namespace {

// Subtracting before the cast keeps the sign right across the 32-bit wrap: a = 5 and b =
// 0xFFFFFFFB give 10.
int32_t Diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

bool Disposable(const MessageBuffer* m) { return m->Type() == 9 && m->Length() > 0 && (m->Data()[0] >> 4) == 3; }

}  // namespace

void ImmediateQueue::Queue(MessageBuffer* m) {
    std::lock_guard<std::mutex> hold(lock_);
    if (m->Type() != 8) mode_ = true;
    lists_[m->Type() == 18 ? kData : kMedia].push_back(m);
}

void ImmediateQueue::Adopt(std::deque<MessageBuffer*>& data, std::deque<MessageBuffer*>& video) {
    std::lock_guard<std::mutex> hold(lock_);
    for (MessageBuffer* m : data) lists_[kData].push_back(m);
    for (MessageBuffer* m : video) lists_[kMedia].push_back(m);
    // Must be tested before the two deques are cleared below.
    if (!data.empty() || !video.empty()) mode_ = true;
    data.clear();
    video.clear();
}

void ImmediateQueue::TakeAll(std::deque<MessageBuffer*> out[2]) {
    std::lock_guard<std::mutex> hold(lock_);
    // A swap hands back whatever out held, so both deques must come in empty for the queue to end
    // empty.
    out[0].swap(lists_[kData]);
    out[1].swap(lists_[kMedia]);
}

MessageBuffer* ImmediateQueue::Take(int32_t list, bool limitToAudio, uint32_t audioPosition) {
    std::lock_guard<std::mutex> hold(lock_);
    auto& q = lists_[list];
    while (!q.empty()) {
        MessageBuffer* m = q.front();
        // A message not yet due stays at the front and holds back those behind it.
        if (limitToAudio && Diff(m->Timestamp(), audioPosition) > 0) return nullptr;
        q.pop_front();
        // With the sound at 100, a disposable frame at 80 is dropped if the next is at 90, but
        // returned if the next is at 120.
        if (list == kMedia && Disposable(m) && !q.empty() &&
            (!limitToAudio || Diff(q.front()->Timestamp(), audioPosition) <= 0)) {
            delete m;
            continue;
        }
        return m;
    }
    return nullptr;
}

std::deque<MessageBuffer*> ImmediateQueue::TakeSound() {
    std::deque<MessageBuffer*> sound;
    std::lock_guard<std::mutex> hold(lock_);
    auto& q = lists_[kMedia];
    for (auto it = q.begin(); it != q.end();) {
        if ((*it)->Type() == 8) {
            sound.push_back(*it);
            it = q.erase(it);
        } else {
            ++it;
        }
    }
    return sound;
}

void ImmediateQueue::Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& q : lists_) {
        for (MessageBuffer* m : q) delete m;
        q.clear();
    }
}

bool ImmediateQueue::Mode() {
    std::lock_guard<std::mutex> hold(lock_);
    return mode_;
}

void ImmediateQueue::SetMode(bool on) {
    std::lock_guard<std::mutex> hold(lock_);
    mode_ = on;
}

uint64_t ImmediateQueue::HeldBytes() {
    std::lock_guard<std::mutex> hold(lock_);
    uint64_t bytes = 0;
    for (const auto& q : lists_)
        for (const MessageBuffer* m : q) bytes += m->Capacity();
    return bytes;
}

int32_t ImmediateQueue::MediaSpanMs() {
    std::lock_guard<std::mutex> hold(lock_);
    const auto& q = lists_[kMedia];
    return q.empty() ? 0 : Diff(q.back()->Timestamp(), q.front()->Timestamp());
}

}  // namespace tvx
