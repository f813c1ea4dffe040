/*
 * Keeps posted messages in a singly linked list with head and tail pointers, so posting and taking
 * need no walk. List and count change only together under the lock; allocation, freeing in Take
 * and Discard, and the wake call stay outside it.
 */
#include "sys/PostedMessageQueue.h"

#include <new>

namespace tvx {

// Takes no lock, so no other thread may still be using the queue.
PostedMessageQueue::~PostedMessageQueue() {
    while (head_) {
        Node* next = head_->next;
        delete head_;
        head_ = next;
    }
}

bool PostedMessageQueue::Post(const PostedMessage& message) {
    // Global new is the program's allocator; a failed post is reported, never thrown.
    Node* node = new (std::nothrow) Node;
    if (!node) return false;
    node->next = nullptr;
    node->message = message;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (tail_) {
            tail_->next = node;
        } else {
            head_ = node;
        }
        tail_ = node;
        ++count_;
    }
    // The node is already linked, so the woken thread can find it.
    if (wake_) wake_(wakeArgument_);
    return true;
}

bool PostedMessageQueue::Take(PostedMessage* out) {
    Node* node;
    {
        std::lock_guard<std::mutex> guard(lock_);
        node = head_;
        if (!node) return false;
        head_ = node->next;
        // Otherwise the next post would link onto a deleted node.
        if (!head_) tail_ = nullptr;
        --count_;
    }
    *out = node->message;
    delete node;
    return true;
}

int32_t PostedMessageQueue::Count() {
    std::lock_guard<std::mutex> guard(lock_);
    return count_;
}

void PostedMessageQueue::Discard(uint32_t message) {
    Node* dropped = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // link addresses the pointer leading to the current node, so the head needs no special
        // case. Dropping A from A, B, A leaves B as head and tail.
        Node** link = &head_;
        tail_ = nullptr;
        while (Node* node = *link) {
            if (node->message.message == message) {
                *link = node->next;
                node->next = dropped;
                dropped = node;
                --count_;
            } else {
                tail_ = node;
                link = &node->next;
            }
        }
    }
    while (dropped) {
        Node* next = dropped->next;
        delete dropped;
        dropped = next;
    }
}

}  // namespace tvx
