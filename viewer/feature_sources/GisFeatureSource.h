#pragma once

#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShapeType.h"
#include "viewer/QuillmereViewerExport.h"
#include "viewer/feature_sources/GisFeatureRequest.h"

#include <QList>
#include <QString>

namespace Quillmere::Viewer::FeatureSources {

// The read side of one vector dataset as render workers, hit tests and
// editing see it: a record count, a shape type, an extent, and the record
// indexes that lie in a window. Sources are shared by std::shared_ptr and read
// from many threads at once; open() and releaseResources() run only while no
// other thread reads. Reads never throw: they answer with empty values.
//
// Derived classes outside this library override these operations, so their
// slot order (destructor first) is binding.
class QUILLMERE_VIEWER_EXPORT GisFeatureSource
{
public:
    virtual ~GisFeatureSource();

    // (Re)opens the dataset and prepares it for reading; true when ready.
    virtual bool open() = 0;
    virtual bool isOpen() const = 0;
    // Gives back every dataset handle and cache; open() may follow.
    virtual void releaseResources() = 0;
    virtual QString path() const = 0;
    virtual Core::Shapes::GisShapeType shapeType() const = 0;
    virtual Core::Shapes::GisExtent extent() const = 0;
    virtual int featureCount() const = 0;
    // Record indexes whose bounds meet the extent (all of them for an empty
    // extent), ascending.
    virtual QList<int> query(const Core::Shapes::GisExtent& extent) const = 0;
    virtual QList<int> query(const GisFeatureRequest& request) const = 0;

protected:
    GisFeatureSource() = default;
    GisFeatureSource(const GisFeatureSource&) = default;
    GisFeatureSource& operator=(const GisFeatureSource&) = default;
};

} // namespace Quillmere::Viewer::FeatureSources
