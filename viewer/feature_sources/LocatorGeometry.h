#pragma once

#include "viewer/feature_sources/GisFeatureGeometry.h"

#include <memory>
#include <utility>

namespace Quillmere::Viewer::FeatureSources {

// The decoded geometry a feature locator may keep, held apart from the
// locator: most tables (every large one) keep none, and a geometry's lists
// inline in each locator would double the size of a table of a million
// records, which is read, copied and freed at every open.
//
// It reads as a GisFeatureGeometry (an empty one while nothing is held) and
// copies deeply, so a locator stays a plain value.
class LocatorGeometry
{
public:
    LocatorGeometry() = default;
    LocatorGeometry(const LocatorGeometry& other)
        : m_geometry(other.m_geometry ? std::make_unique<GisFeatureGeometry>(*other.m_geometry) : nullptr)
    {
    }
    LocatorGeometry(LocatorGeometry&&) noexcept = default;
    LocatorGeometry& operator=(const LocatorGeometry& other)
    {
        if (this != &other)
            m_geometry = other.m_geometry ? std::make_unique<GisFeatureGeometry>(*other.m_geometry) : nullptr;
        return *this;
    }
    LocatorGeometry& operator=(LocatorGeometry&&) noexcept = default;
    LocatorGeometry& operator=(GisFeatureGeometry geometry)
    {
        m_geometry = std::make_unique<GisFeatureGeometry>(std::move(geometry));
        return *this;
    }
    ~LocatorGeometry() = default;

    bool isSet() const { return m_geometry != nullptr; }
    const GisFeatureGeometry& get() const { return m_geometry ? *m_geometry : empty(); }
    operator const GisFeatureGeometry&() const { return get(); }
    // The held geometry, made empty first when there is none.
    GisFeatureGeometry& edit()
    {
        if (!m_geometry)
            m_geometry = std::make_unique<GisFeatureGeometry>();
        return *m_geometry;
    }
    void reset() { m_geometry.reset(); }

private:
    static const GisFeatureGeometry& empty()
    {
        static const GisFeatureGeometry none;
        return none;
    }

    std::unique_ptr<GisFeatureGeometry> m_geometry;
};

} // namespace Quillmere::Viewer::FeatureSources
