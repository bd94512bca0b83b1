#pragma once

// A stand-in feature source for the viewer's extent tests and benchmark: it
// has no file and no geometry, only an extent.

#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShapeType.h"
#include "viewer/feature_sources/GisFeatureSource.h"

#include <QList>
#include <QString>

namespace Quillmere::Tests::Viewer {

// A feature source of one polygon record whose extent is all it knows: enough
// for what a layer's extent and the view's fitting read, with nothing to
// decode.
class ExtentSource final : public Quillmere::Viewer::FeatureSources::GisFeatureSource
{
public:
    explicit ExtentSource(const Core::Shapes::GisExtent& extent)
        : m_extent(extent)
    {
    }
    bool open() override { return true; }
    bool isOpen() const override { return true; }
    void releaseResources() override { }
    QString path() const override { return {}; }
    Core::Shapes::GisShapeType shapeType() const override { return Core::Shapes::GisShapeType::Polygon; }
    Core::Shapes::GisExtent extent() const override { return m_extent; }
    int featureCount() const override { return 1; }
    QList<int> query(const Core::Shapes::GisExtent&) const override { return { 0 }; }
    QList<int> query(const Quillmere::Viewer::FeatureSources::GisFeatureRequest&) const override { return { 0 }; }

private:
    Core::Shapes::GisExtent m_extent;
};

} // namespace Quillmere::Tests::Viewer
