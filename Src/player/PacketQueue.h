// The player's packet queues (read thread → audio callback, video and subtitle threads) and the
// manual-reset events its threads signal each other with.
//
// A queue carries packets and two markers: Flush (the decoder must forget what it holds: a seek
// happened) and EndOfStream (the input is exhausted: drain the decoder). Markers are entries of
// their own kind, so nothing has to recognise them by a data pointer.
//
// Threads: every operation may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "LibraryHandles.h"

namespace talvoro {

enum class QueueItemKind { Packet, Flush, EndOfStream };

struct QueueItem {
    QueueItemKind kind = QueueItemKind::Packet;
    PacketPtr packet; // set for Packet only
};

class PacketQueue {
public:
    // Bookkeeping counted per queued packet on top of its data, so that many tiny packets still
    // reach the reader's memory limit.
    static constexpr int kEntryOverheadBytes = 72;

    PacketQueue() = default;
    ~PacketQueue() { Flush(); }
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    // Takes over the packet's data (the packet is left blank); -1 when memory runs out.
    int Put(AVPacket* packet);
    void PutFlush();
    void PutEndOfStream();

    // 1 with an item; 0 when empty and `block` is false; -1 once aborted.
    int Get(QueueItem& item, bool block);

    // Drops every queued item.
    void Flush();
    // Wakes a blocked Get for good.
    void Abort();
    bool IsAborted() const;

    // Entries of every kind.
    int Count() const;
    // Packet data plus the per-packet overhead; markers count nothing.
    int64_t ByteSize() const;

private:
    void Push(QueueItem item, int64_t bytes);

    mutable std::mutex mutex_;
    std::condition_variable available_;
    std::deque<QueueItem> items_;
    int64_t byteSize_ = 0;
    bool isAborted_ = false;
};

// A manual-reset event: stays set until reset, wakes every waiter.
class ManualEvent {
public:
    explicit ManualEvent(bool isInitiallySet) : isSet_(isInitiallySet) {}
    void Set();
    void Reset();
    bool IsSet() const;
    // True when the event is set, at once or within `timeout`.
    bool Wait(std::chrono::milliseconds timeout);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool isSet_;
};

} // namespace talvoro
