/*
 * Supplies the fallback answers of a layer provider: an empty source and not open.
 */
#include "core/layers/providers/GisLayerProvider.h"

namespace Quillmere::Core::Layers::Providers {

GisLayerProvider::~GisLayerProvider() = default;

QString GisLayerProvider::source() const
{
    return QString();
}

bool GisLayerProvider::isOpen() const
{
    return false;
}

} // namespace Quillmere::Core::Layers::Providers
