#pragma once

#include "formats/web/XyzTileProvider.h"
#include "formats/web/XyzTileProviderState.h"

#include <QMutexLocker>

namespace Quillmere::Formats::Raster::Xyz {

// What tests of failed tiles need and the provider does not offer: its
// failure clock moved on, as if that much time had passed, so that waits of
// seconds and minutes are tested without waiting for them.
class XyzTileProviderTestAccess
{
public:
    static void advanceClock(const XyzTileProvider& provider, qint64 milliseconds)
    {
        const QMutexLocker locker(&provider.m_state->mutex);
        provider.m_state->clockOffsetMs += milliseconds;
    }
};

} // namespace Quillmere::Formats::Raster::Xyz
