// The queue of built requests with several waiting at once (the driver keeps
// at most one; a host's tool or a test may append more): order, the address
// of each waiting record, and what a retired record keeps.
#include "driver/RequestQueue.h"

#include <gtest/gtest.h>

namespace {

ComRequest Request(qint32 tag, qint32 frameLength)
{
    ComRequest request = ComRequest();
    request.frame = QByteArray(frameLength, static_cast<char>(tag));
    request.frameLength = frameLength;
    request.var.callerTag = tag;
    request.var.data = QByteArray(4, 'd');
    return request;
}

TEST(RequestQueue, SeveralWaitingKeepTheirOrderAndAddresses)
{
    RequestQueue queue;
    for (qint32 tag : {1, 2, 3})
        queue.append(Request(tag, 8));
    const ComRequest *second = &queue.at(1);
    const ComRequest *third = &queue.at(2);

    queue.removeFirst(); // its record is kept for the next request
    ASSERT_EQ(queue.size(), 2);
    EXPECT_EQ(&queue.first(), second);
    EXPECT_EQ(queue.first().var.callerTag, 2);

    queue.removeFirst(); // a record is kept already: this one goes
    ASSERT_EQ(queue.size(), 1);
    EXPECT_EQ(&queue.first(), third);
    EXPECT_EQ(queue.first().var.callerTag, 3);
    EXPECT_EQ(queue.first().var.data, QByteArray(4, 'd'));

    // The kept record serves the next append, with the new request's fields
    // only; the waiting one stays where it is.
    queue.append(Request(4, 70000));
    ASSERT_EQ(queue.size(), 2);
    EXPECT_EQ(&queue.first(), third);
    EXPECT_EQ(queue.at(1).var.callerTag, 4);
    EXPECT_EQ(queue.at(1).frame, QByteArray(70000, '\x04'));
}

TEST(RequestQueue, ClearDropsEveryWaitingRequest)
{
    RequestQueue queue;
    queue.clear(); // nothing yet
    EXPECT_TRUE(queue.isEmpty());
    for (qint32 tag : {1, 2, 3})
        queue.append(Request(tag, tag == 2 ? 70000 : 8));
    queue.clear();
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_EQ(queue.begin(), queue.end());

    queue.append(Request(5, 8));
    ASSERT_EQ(queue.size(), 1);
    EXPECT_EQ(queue.first().var.callerTag, 5);
    EXPECT_EQ(queue.first().frame, QByteArray(8, '\x05'));
}

} // namespace
