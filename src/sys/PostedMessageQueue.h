// Messages that worker threads (the frame timer, network loads) post to the user-interface thread: one
// locked first-in first-out queue; each post also wakes the thread's event wait.
#pragma once
#include <cstdint>
#include <mutex>

namespace tvx {

struct PostedMessage {
    uint32_t message = 0;
    uint64_t wParam = 0;
    uint64_t lParam = 0;
};

class PostedMessageQueue {
public:
    using WakeFunction = void (*)(void* argument);

    PostedMessageQueue() = default;
    // Messages still queued are dropped (their payloads belong to whoever posted them).
    ~PostedMessageQueue();
    PostedMessageQueue(const PostedMessageQueue&) = delete;
    PostedMessageQueue& operator=(const PostedMessageQueue&) = delete;

    // Called after every post, outside the lock; any thread. Set before other threads post.
    void SetWake(WakeFunction wake, void* argument) {
        wake_ = wake;
        wakeArgument_ = argument;
    }
    // Any thread. False only when memory ran out.
    bool Post(const PostedMessage& message);
    // The oldest message; false when the queue is empty.
    bool Take(PostedMessage* out);
    int32_t Count();
    // Drops every queued message of one kind.
    void Discard(uint32_t message);

private:
    struct Node {
        Node* next;
        PostedMessage message;
    };
    std::mutex lock_;
    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    int32_t count_ = 0;
    WakeFunction wake_ = nullptr;
    void* wakeArgument_ = nullptr;
};

}  // namespace tvx
