/*
 * Implements the packet queue as a deque guarded by one mutex. Put and both marker puts go through
 * Push, which appends, adds to the byte count and wakes one blocked Get. Get pops in arrival order
 * and subtracts the same byte amount for packets. Once Abort is set, Get returns -1 even if items
 * remain. ManualEvent is a flag under its own mutex: Set wakes every waiter, and Reset wakes no
 * one.
 */
#include "PacketQueue.h"

namespace talvoro {

int PacketQueue::Put(AVPacket* packet) {
    // The queue's own packet is allocated first, so a failed allocation leaves the caller's packet
    // untouched and returns -1.
    PacketPtr owned = MakePacket();
    if (!owned) {
        return -1;
    }
    // A packet whose data is not reference-counted (some demuxers' static buffers) gets its own
    // copy, since the demuxer may overwrite the original with the next read.
    if (packet->buf == nullptr && packet->size > 0) {
        if (av_packet_ref(owned.get(), packet) < 0) {
            return -1;
        }
        // Both branches leave the caller's packet blank, so the caller may reuse it for the next
        // read.
        av_packet_unref(packet);
    } else {
        av_packet_move_ref(owned.get(), packet);
    }
    // For example, a 1000-byte packet adds 1072 to byteSize_. Get subtracts the same amount when
    // it hands the packet out, so the count returns to zero once the queue is empty.
    const int64_t bytes = owned->size + kEntryOverheadBytes;
    Push({QueueItemKind::Packet, std::move(owned)}, bytes);
    return 0;
}

void PacketQueue::PutFlush() {
    Push({QueueItemKind::Flush, nullptr}, 0);
}

void PacketQueue::PutEndOfStream() {
    Push({QueueItemKind::EndOfStream, nullptr}, 0);
}

void PacketQueue::Push(QueueItem item, int64_t bytes) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    byteSize_ += bytes;
    // One item can satisfy only one Get, so a single waiter is woken.
    available_.notify_one();
}

int PacketQueue::Get(QueueItem& item, bool block) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The abort test comes before the item test, so items still queued after Abort are never
        // handed out.
        if (isAborted_) {
            return -1;
        }
        if (!items_.empty()) {
            item = std::move(items_.front());
            items_.pop_front();
            if (item.kind == QueueItemKind::Packet) {
                byteSize_ -= item.packet->size + kEntryOverheadBytes;
            }
            return 1;
        }
        if (!block) {
            return 0;
        }
        // The wait can wake without a new item or an abort; the loop tests both again before
        // returning.
        available_.wait(lock);
    }
}

void PacketQueue::Flush() {
    // The items are swapped into a local deque, so their packets are freed when it goes out of
    // scope, after the mutex has been released.
    std::deque<QueueItem> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(items_);
        byteSize_ = 0;
    }
}

void PacketQueue::Abort() {
    std::lock_guard lock(mutex_);
    isAborted_ = true;
    available_.notify_all();
}

bool PacketQueue::IsAborted() const {
    std::lock_guard lock(mutex_);
    return isAborted_;
}

int PacketQueue::Count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(items_.size());
}

int64_t PacketQueue::ByteSize() const {
    std::lock_guard lock(mutex_);
    return byteSize_;
}

void ManualEvent::Set() {
    std::lock_guard lock(mutex_);
    isSet_ = true;
    changed_.notify_all();
}

void ManualEvent::Reset() {
    std::lock_guard lock(mutex_);
    // Reset wakes nobody; waiters already blocked keep waiting for the next Set.
    isSet_ = false;
}

bool ManualEvent::IsSet() const {
    std::lock_guard lock(mutex_);
    return isSet_;
}

bool ManualEvent::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Returns true at once when the event is already set. A zero timeout therefore works as a
    // poll.
    return changed_.wait_for(lock, timeout, [this] { return isSet_; });
}

} // namespace talvoro
