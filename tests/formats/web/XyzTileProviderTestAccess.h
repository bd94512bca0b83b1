#pragma once

#include "formats/web/XyzTileProvider.h"
#include "formats/web/XyzTileProviderState.h"

#include <QMutexLocker>

namespace Quillmere::Formats::Raster::Xyz {

// What tests of failed tiles need and the provider does not offer: its
// failure clock moved on, as if that much time had passed, so that waits of
// seconds and minutes are tested without waiting for them, and a shorter
// first wait.
class XyzTileProviderTestAccess
{
public:
    static void advanceClock(const XyzTileProvider& provider, qint64 milliseconds)
    {
        const QMutexLocker locker(&provider.m_state->mutex);
        provider.m_state->clockOffsetMs += milliseconds;
    }
    // The wait after a first failure (doubling as before), for tests of a
    // map that asks again by itself, which run on the real clock.
    static void setFirstRetryWait(const XyzTileProvider& provider, qint64 milliseconds)
    {
        const QMutexLocker locker(&provider.m_state->mutex);
        provider.m_state->firstRetryWaitMs = milliseconds;
    }
};

} // namespace Quillmere::Formats::Raster::Xyz
