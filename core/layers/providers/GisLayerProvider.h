#pragma once

#include "core/QuillmereCoreExport.h"

#include <QString>

namespace Quillmere::Core::Layers::Providers {

// The data behind a layer (a vector data source, a raster or elevation file, a
// tile service), reached through GisLayer::layerProvider. The layer owns its
// provider; callers get a non-owning pointer.
class QUILLMERE_CORE_EXPORT GisLayerProvider
{
public:
    GisLayerProvider() = default;
    // The interface has no state, so copying copies nothing.
    GisLayerProvider(const GisLayerProvider&) = default;
    GisLayerProvider& operator=(const GisLayerProvider&) = default;
    virtual ~GisLayerProvider();

    // 1 vector data source, 2 raster data source (also the elevation reader),
    // 3 tile service.
    virtual int providerType() const = 0;
    virtual QString providerName() const = 0;
    // What the provider reads from; empty in the base.
    virtual QString source() const;
    // False in the base.
    virtual bool isOpen() const;
};

} // namespace Quillmere::Core::Layers::Providers
