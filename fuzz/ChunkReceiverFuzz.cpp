// The chunk-stream receiver over arbitrary server bytes, served in pieces of varying sizes (short reads)
// either from the handshake or from the chunk state. Whatever arrives, the receiver's memory stays within
// its bounds, every message it gives is whole and within the largest length, it never reads more than
// it was given, and once in error it reads nothing more. Its events go to a sending half, as a session
// passes them on.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzCheck.h"
#include "remote/ChunkReceiver.h"
#include "remote/ChunkSession.h"

namespace {

struct Feed {
    const uint8_t* data;
    size_t size;
    size_t at;
    uint32_t state;  // chooses the piece sizes
    size_t allowance;  // bytes this round may still read
};

int32_t Read(void* context, uint8_t* buffer, int32_t count) {
    auto* f = static_cast<Feed*>(context);
    size_t n = static_cast<size_t>(count);
    if (n > f->size - f->at) n = f->size - f->at;
    if (n > f->allowance) n = f->allowance;
    std::memcpy(buffer, f->data + f->at, n);
    f->at += n;
    f->allowance -= n;
    return static_cast<int32_t>(n);
}

struct Owner {
    tvx::ChunkReceiver* receiver;
    tvx::ChunkSession* session;
};

bool OnEvent(void* context, const tvx::ChunkEvent& e) {
    auto* o = static_cast<Owner*>(context);
    if (e.kind == tvx::ChunkEvent::kUserControl) return true;
    if (!o->session->HandleReceiverEvent(e)) o->receiver->SetError();
    return true;
}

int32_t Discard(void*, const uint8_t*, int32_t count) { return count; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // Byte 0: bit 0 starts after a valid handshake; the rest seeds the piece sizes.
    const bool skipHandshake = data[0] & 1;
    Feed feed{data + 1, size - 1, 0, data[0] * 2654435761u + 1, 0};
    tvx::ChunkReceiver receiver;
    tvx::ChunkSession session;
    session.SetWriteFunction(Discard, nullptr);
    Owner owner{&receiver, &session};
    receiver.SetReadFunction(Read, &feed);
    receiver.SetEventFunction(OnEvent, &owner);
    if (skipHandshake) {
        static uint8_t hello[1 + 2 * tvx::kChunkHandshakeBlock] = {3};
        Feed h{hello, sizeof hello, 0, 0, sizeof hello};
        receiver.SetReadFunction(Read, &h);
        bool more = true;
        FUZZ_CHECK(receiver.Receive(&more) == nullptr);
        FUZZ_CHECK(receiver.HandshakeDone());
        receiver.SetReadFunction(Read, &feed);
    }
    for (int round = 0; round < 1000000 && feed.at < feed.size; ++round) {
        feed.state = feed.state * 1103515245u + 12345u;
        feed.allowance = 1 + (feed.state >> 16) % 3000;
        const size_t before = feed.at;
        bool more = true;
        while (more) {
            tvx::MessageBuffer* m = receiver.Receive(&more);
            if (m) {
                FUZZ_CHECK(m->Length() <= tvx::ChunkReceiver::kMaxMessageLength);
                FUZZ_CHECK(m->Capacity() >= m->Length());
                delete m;
            }
            FUZZ_CHECK(receiver.PartialMessages() <= tvx::ChunkReceiver::kMaxPartialMessages);
            FUZZ_CHECK(receiver.PartialBytes() <= tvx::ChunkReceiver::kMaxPartialBytes);
        }
        receiver.SendAckIfDue(1);
        bool progress = false;
        delete session.SendStep(&progress);
        if (receiver.Error()) {
            // In error nothing more is read.
            const size_t stopped = feed.at;
            feed.allowance = 1000;
            bool again = true;
            FUZZ_CHECK(receiver.Receive(&again) == nullptr && !again);
            FUZZ_CHECK(feed.at == stopped);
            break;
        }
        if (feed.at == before && feed.allowance > 0) break;
    }
    return 0;
}
