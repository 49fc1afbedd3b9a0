#include "driver/RequestQueue.h"

#include <algorithm>

namespace {

// A retired record keeps a frame buffer up to this size; a larger one (a
// long write) is freed rather than held for a request that will not need it.
const qint32 KeptFrameCapacity = 512;

} // namespace

RequestQueue::~RequestQueue()
{
    for (ComRequest *request : nodes)
        delete request;
}

void RequestQueue::append(const ComRequest &request)
{
    ComRequest &record = spare();
    record.frame = request.frame;
    record.frameLength = request.frameLength;
    record.replyLength = request.replyLength;
    record.replyDataOffset = request.replyDataOffset;
    record.replyDataLength = request.replyDataLength;
    commit(request.var);
}

// What a retired record holds on to: its frame buffer (unless large) and the
// strings of its entry. Bytes to write are released at once.
void RequestQueue::keep(ComRequest &request)
{
    if (request.frame.capacity() > KeptFrameCapacity)
        request.frame = QByteArray();
    if (!request.var.data.isEmpty())
        request.var.data = QByteArray();
}

void RequestQueue::removeFirst()
{
    ComRequest *retired = nodes.front();
    if (nodes.size() > static_cast<size_t>(waiting)) {
        // A record is kept already.
        nodes.erase(nodes.begin());
        --waiting;
        delete retired;
        return;
    }
    // The retired record becomes the kept one: the waiting ones move up a
    // place (mostly there are none).
    std::move(nodes.begin() + 1, nodes.end(), nodes.begin());
    nodes.back() = retired;
    --waiting;
    keep(*retired);
}

void RequestQueue::clear()
{
    if (nodes.empty())
        return;
    for (size_t i = 1; i < nodes.size(); ++i)
        delete nodes[i];
    nodes.resize(1);
    keep(*nodes.front());
    waiting = 0;
}
