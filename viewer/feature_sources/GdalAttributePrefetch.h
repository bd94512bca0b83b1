#pragma once

#include "viewer/QuillmereViewerExport.h"
#include "viewer/feature_sources/GisAttributeCache.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtGlobal>

#include <vector>

class OGRFeature;
class OGRFeatureDefn;
class OGRLayer;

namespace Quillmere::Viewer::FeatureSources {

// Reads the value of one field for many records of one OGR layer in a single
// forward pass, as drawing needs before it evaluates a field for every
// feature in view: one random access per record costs a query each in some
// drivers (GeoPackage), a forward read costs a row.
//
// The layer's read position, spatial filter and ignored fields are changed
// while the pass runs; the caller holds the dataset alone (a lease) and
// tells its feature reader to forget the read position.
class QUILLMERE_VIEWER_EXPORT GdalAttributePrefetch
{
public:
    // One record whose value is still to be read: where it sits in the
    // layer's sequential read and its FID.
    struct PendingAttribute
    {
        int record = -1;
        int sequence = -1;
        qint64 fid = -1;
    };

    // Values go to the cache in batches of this many, each under one lock.
    static constexpr int kCacheBatch = 4096;

    // The field's value as a Qt value: double for OFTReal, 64-bit integer for
    // OFTInteger64, int for OFTInteger, GDAL's UTF-8 text for every other
    // type; invalid for no feature, a bad index, a field that is unset or
    // null, or no field definition.
    static QVariant variantFromFeatureField(const OGRFeature* feature, int fieldIndex);

    // GDAL's index for the name, else the first field in definition order
    // whose name equals it ignoring case, else -1.
    static int fieldIndexForName(const OGRFeatureDefn& definition, const QString& fieldName);

    // Sorts the items by (sequence, record) and caches under `foldedName` the
    // field's value of each: features are read from the layer's start until
    // the last wanted sequence number; an item whose sequence number was
    // passed without a feature gets an invalid value; items past the layer's
    // end are fetched by FID. A feature read in sequence whose FID is not the
    // item's (the layer changed since the locators were taken, or a driver
    // reads in another order) does not give its value: the item is fetched
    // by its FID instead, and gets an invalid value when that fetch finds no
    // feature of that FID. The layer is left rewound, unfiltered and with
    // every field read again. Returns the number of features read in
    // sequence.
    static qint64 readLayer(OGRLayer& layer, int fieldIndex, std::vector<PendingAttribute>& items,
        GisAttributeCache& cache, const QString& foldedName);

    // Reads the values of several fields for records addressed by FID
    // (record = FID), `fids` ascending and unique, into `values`: one row
    // per FID, each in the order of `fieldIndexes`. Only those fields are
    // decoded. With rangeStatements (a driver that turns a filter on its FID
    // column into its own query: GeoPackage, SQLite) each run of nearby FIDs
    // is read in sequence through one filter; a FID that run does not give,
    // and every FID without rangeStatements, is fetched on its own. A FID
    // with no feature gets invalid values. The layer is left rewound,
    // unfiltered and with every field read again. Returns the features read
    // in sequence.
    static qint64 readByFid(OGRLayer& layer, const std::vector<int>& fieldIndexes, const std::vector<qint64>& fids,
        bool rangeStatements, std::vector<QVariant>& values);
};

} // namespace Quillmere::Viewer::FeatureSources
