#ifndef VANTRELL_DRIVER_REQUESTQUEUE_H
#define VANTRELL_DRIVER_REQUESTQUEUE_H

#include "vantrell.h"

#include "frames/ReplyHeader.h"
#include "varlist/RecordCopy.h"

#include <vector>

// The built requests waiting for their replies, first built first. Only the
// communication thread uses it (ComCommunication appends, DataCom retires).
//
// A request is built and retired on every exchange, so the record of a
// retired request is kept for the next one instead of being freed and made
// anew: its frame buffer, and the strings it shares with the list entry it
// was built from, serve the next request of that entry without an allocation
// or a reference count changing hands. A record stays at one address from its
// append until it is retired, as the host's pointer to the first request
// needs. Each request keeps the family its frame was built in, which tells
// what a reply to it must name (frames/ReplyHeader.h).
class RequestQueue {
    struct Node {
        ComRequest request;
        FrameFamily family = FrameFamily::Modbus;
    };

public:
    class const_iterator {
    public:
        explicit const_iterator(std::vector<Node *>::const_iterator at) : it(at) {}
        const ComRequest &operator*() const { return (*it)->request; }
        const ComRequest *operator->() const { return &(*it)->request; }
        const_iterator &operator++()
        {
            ++it;
            return *this;
        }
        bool operator==(const const_iterator &other) const { return it == other.it; }
        bool operator!=(const const_iterator &other) const { return it != other.it; }

    private:
        std::vector<Node *>::const_iterator it;
    };

    RequestQueue() = default;
    ~RequestQueue();
    RequestQueue(const RequestQueue &) = delete;
    RequestQueue &operator=(const RequestQueue &) = delete;

    bool isEmpty() const { return waiting == 0; }
    qint32 size() const { return waiting; }
    // Callers test for an empty queue first.
    ComRequest &first() { return nodes.front()->request; }
    const ComRequest &first() const { return nodes.front()->request; }
    FrameFamily firstFamily() const { return nodes.front()->family; }
    const ComRequest &at(qint32 index) const { return nodes[static_cast<size_t>(index)]->request; }
    const_iterator begin() const { return const_iterator(nodes.begin()); }
    const_iterator end() const { return const_iterator(nodes.begin() + waiting); }

    // Appends a full copy of request, a frame of the given family.
    void append(const ComRequest &request, FrameFamily family = FrameFamily::Modbus);
    // The record the next request is built in, in place: a retired one kept
    // for reuse, or a new one. It is not waiting until committed, and its
    // fields may still hold a retired request's values, so the encoder
    // writes every one of them but var.
    ComRequest &spare()
    {
        if (nodes.size() == static_cast<size_t>(waiting))
            nodes.push_back(new Node());
        return nodes[static_cast<size_t>(waiting)]->request;
    }
    // Appends the spare record as the last waiting request, with a full copy
    // of var, the entry it was built from, and the family of its frame.
    void commit(const VarInfo &var, FrameFamily family)
    {
        Node &node = *nodes[static_cast<size_t>(waiting++)];
        FullCopy(node.request.var, var);
        node.family = family;
    }
    // Retires the first request; the queue must not be empty. Mostly it is
    // the only record, and becomes the kept one where it stands.
    void removeFirst()
    {
        if (waiting == 1 && nodes.size() == 1) {
            waiting = 0;
            keep(nodes.front()->request);
        } else {
            removeFirstOfSeveral();
        }
    }
    void clear();

private:
    // A retired record keeps a frame buffer up to this size; a larger one (a
    // long write) is freed rather than held for a request that will not need
    // it.
    static const qint32 KeptFrameCapacity = 512;

    // What a retired record holds on to: its frame buffer (unless large) and
    // the strings of its entry. Bytes to write are released at once.
    static void keep(ComRequest &request)
    {
        if (request.frame.capacity() > KeptFrameCapacity)
            request.frame = QByteArray();
        if (!request.var.data.isEmpty())
            request.var.data = QByteArray();
    }
    void removeFirstOfSeveral();

    // The waiting requests [0, waiting), then at most one retired record
    // kept for reuse.
    std::vector<Node *> nodes;
    qint32 waiting = 0;
};

#endif
