#pragma once

#include "formats/web/ReplyBodyBuffer.h"

#include <QEventLoop>

class QNetworkReply;

namespace Quillmere::Formats::Raster::Xyz {

// Waits for a network reply in a local event loop of the calling thread and
// reads its body as it arrives, with a time limit and a size cap that really
// bound memory: Qt's HTTP thread reads ahead without limit unless the reply
// has a read buffer size, so the reader sets one and drains it
// incrementally. Tile downloads and the feature download share it.
class CappedReplyReader
{
public:
    struct Outcome
    {
        // The bytes read; meaningful only when the reply ended without error
        // and none of the flags below is set. They live in pages of their own,
        // not on the reading thread's heap.
        ReplyBodyBuffer body;
        // The time ran out and the reply was aborted.
        bool timedOut = false;
        // The declared length or the bytes received went beyond the cap; the
        // reply was aborted or the excess left unread.
        bool tooLarge = false;
        // The reply reported success for an identity body shorter or longer
        // than its Content-Length (Qt sometimes takes a connection closed
        // early for the end of the body); declaredLength is that length.
        bool truncated = false;
        qint64 declaredLength = -1;
    };

    // Reads the reply until it finishes, the cap is exceeded or timeoutMs has
    // passed (then the reply is aborted). The reply stays the caller's.
    static Outcome read(QNetworkReply& reply, qint64 maxBytes, int timeoutMs,
        QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);
};

} // namespace Quillmere::Formats::Raster::Xyz
