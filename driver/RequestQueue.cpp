/*
 * Retiring or clearing shuffles node pointers, never the records, so a request keeps its address
 * while it waits and one freed record stays behind the waiting ones for reuse.
 */
#include "driver/RequestQueue.h"

#include <algorithm>

RequestQueue::~RequestQueue()
{
    for (Node *node : nodes)
        delete node;
}

void RequestQueue::append(const ComRequest &request, FrameFamily family)
{
    // Ensures a node exists at index waiting, which commit then uses unchecked.
    ComRequest &record = spare();
    record.frame = request.frame;
    record.frameLength = request.frameLength;
    record.replyLength = request.replyLength;
    record.replyDataOffset = request.replyDataOffset;
    record.replyDataLength = request.replyDataLength;
    commit(request.var, family);
}

void RequestQueue::removeFirstOfSeveral()
{
    Node *retired = nodes.front();
    if (nodes.size() > static_cast<size_t>(waiting)) {
        // A record is kept already.
        nodes.erase(nodes.begin());
        --waiting;
        delete retired;
        return;
    }
    // The retired record becomes the kept one: the waiting ones move up a
    // place.
    std::move(nodes.begin() + 1, nodes.end(), nodes.begin());
    // With A, B, C waiting, the order is now B, C, A; A sits just past the two still waiting,
    // where spare() looks.
    nodes.back() = retired;
    --waiting;
    keep(retired->request);
}

void RequestQueue::clear()
{
    if (nodes.empty())
        return;
    for (size_t i = 1; i < nodes.size(); ++i)
        delete nodes[i];
    // Only shrinks, since the list is not empty here; the first node survives, whether it was
    // waiting or already spare.
    nodes.resize(1);
    keep(nodes.front()->request);
    waiting = 0;
}
