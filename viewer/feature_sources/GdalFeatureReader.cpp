#include "viewer/feature_sources/GdalFeatureReader.h"

#include "formats/gdal/GdalSharedVectorDatasets.h"
#include "viewer/feature_sources/FidRecords.h"

#include <cpl_string.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

namespace Quillmere::Viewer::FeatureSources {

GdalFeatureReader::GdalFeatureReader(GDALDatasetUniquePtr dataset)
    : m_owned(std::move(dataset))
    , m_dataset(m_owned.get())
{
}

GdalFeatureReader::GdalFeatureReader(GDALDataset& borrowed)
    : m_dataset(&borrowed)
{
}

GdalFeatureReader::~GdalFeatureReader()
{
    countInto(nullptr);
    // The kept feature refers to its layer's definition: free it before the
    // dataset closes.
    m_readAhead.reset();
}

void GdalFeatureReader::readFields(OGRLayer& layer, bool withFields)
{
    const auto some = std::find(m_someFields.begin(), m_someFields.end(), &layer);
    const bool someFields = some != m_someFields.end();
    const auto found = std::find(m_withoutFields.begin(), m_withoutFields.end(), &layer);
    if (!someFields && withFields == (found == m_withoutFields.end()))
        return;
    forgetReadPosition();
    if (someFields)
        m_someFields.erase(some);
    if (withFields) {
        if (found != m_withoutFields.end())
            m_withoutFields.erase(found);
        layer.SetIgnoredFields(nullptr);
        return;
    }
    m_withoutFields.push_back(&layer);
    // A driver that cannot leave fields out reads them all: only slower.
    ignoreFieldsBut(layer, {});
}

void GdalFeatureReader::readOnlyFields(OGRLayer& layer, const std::vector<int>& fieldIndexes)
{
    forgetReadPosition();
    const auto without = std::find(m_withoutFields.begin(), m_withoutFields.end(), &layer);
    if (without != m_withoutFields.end())
        m_withoutFields.erase(without);
    if (std::find(m_someFields.begin(), m_someFields.end(), &layer) == m_someFields.end())
        m_someFields.push_back(&layer);
    ignoreFieldsBut(layer, fieldIndexes);
}

void GdalFeatureReader::ignoreFieldsBut(OGRLayer& layer, const std::vector<int>& kept)
{
    CPLStringList ignored;
    if (const OGRFeatureDefn* definition = layer.GetLayerDefn()) {
        for (int i = 0; i < definition->GetFieldCount(); ++i) {
            if (std::find(kept.begin(), kept.end(), i) == kept.end())
                ignored.AddString(definition->GetFieldDefn(i)->GetNameRef());
        }
    }
    ignored.AddString("OGR_STYLE");
    layer.SetIgnoredFields(const_cast<const char**>(ignored.List()));
}

void GdalFeatureReader::forgetReadPosition()
{
    // Taking the filter away restarts the read as well; a read in sequence
    // that is not restarted keeps its statement, and a GeoPackage's or
    // SQLite's statement keeps the database's shared lock.
    if (m_filtered && m_layer != nullptr)
        m_layer->SetAttributeFilter(nullptr);
    else if (m_layer != nullptr)
        m_layer->ResetReading();
    m_filtered = false;
    m_layer = nullptr;
    m_position = Position::Unknown;
    m_lastFid = OGRNullFID;
    m_firstFid = OGRNullFID;
    m_lastRequested = OGRNullFID;
    m_nextPosition = -1;
    m_readAhead.reset();
}

void GdalFeatureReader::endRead()
{
    if (!readsFidsOfSql(m_dataset))
        return;
    // The next lease starts afresh: a single feature is then fetched by its
    // FID through the driver's one prepared statement, which lets go of the
    // lock after each fetch, cheaper than a new statement from that FID on.
    forgetReadPosition();
    // Any layer may have been read in sequence by the reader's user (a
    // spatial filter's query, a key walk): each lets go of its statement. A
    // layer without one has nothing to let go of.
    for (int i = 0; i < m_dataset->GetLayerCount(); ++i) {
        if (OGRLayer* each = m_dataset->GetLayer(i))
            each->ResetReading();
    }
}

void GdalFeatureReader::endSharedRead(int layerIndex)
{
    forgetReadPosition();
    for (OGRLayer* layer : m_withoutFields)
        layer->SetIgnoredFields(nullptr);
    for (OGRLayer* layer : m_someFields)
        layer->SetIgnoredFields(nullptr);
    m_withoutFields.clear();
    m_someFields.clear();
    const int count = m_dataset->GetLayerCount();
    const int first = layerIndex >= 0 ? layerIndex : 0;
    const int end = layerIndex >= 0 ? std::min(layerIndex + 1, count) : count;
    for (int i = first; i < end; ++i) {
        if (OGRLayer* layer = m_dataset->GetLayer(i))
            Formats::Common::Gdal::GdalSharedVectorDatasets::leaveTableAsOpened(*layer);
    }
}

bool GdalFeatureReader::nearStart(GIntBig fid) const
{
    return m_firstFid == OGRNullFID ? fid <= kReadAheadLimit
                                    : fid == m_firstFid || fidWithinAhead(m_firstFid, fid, kReadAheadLimit);
}

void GdalFeatureReader::countInto(GdalReadCounts* counts)
{
    if (m_counts != nullptr)
        m_counts->add(m_counted);
    m_counted = {};
    m_counts = counts;
}

OGRFeatureUniquePtr GdalFeatureReader::nextFeature()
{
    OGRFeatureUniquePtr feature(m_layer->GetNextFeature());
    if (feature)
        ++m_counted.featuresRead;
    return feature;
}

void GdalFeatureReader::startOver()
{
    ++m_counted.sequentialPasses;
    m_readAhead.reset();
    if (m_filtered) {
        // Taking the filter away restarts the read as well.
        m_layer->SetAttributeFilter(nullptr);
        m_filtered = false;
    }
    m_layer->ResetReading();
    m_position = Position::AtStart;
    m_nextPosition = 0;
}

bool GdalFeatureReader::startAt(GIntBig fid)
{
    // Where a filter on the FID column becomes part of the driver's SQL
    // query; other drivers would read the layer from its start to find it.
    const char* fidColumn = m_layer->GetFIDColumn();
    // The lowest FID has no FID before it to stand for the position.
    if (!readsFidsOfSql(m_dataset) || fidColumn == nullptr || *fidColumn == '\0'
        || fid == std::numeric_limits<GIntBig>::min())
        return false;
    m_readAhead.reset();
    m_nextPosition = -1;
    const std::string filter = quotedIdentifier(fidColumn) + " >= " + std::to_string(fid);
    m_filtered = true;
    if (m_layer->SetAttributeFilter(filter.c_str()) != OGRERR_NONE) {
        m_layer->SetAttributeFilter(nullptr);
        m_filtered = false;
        m_position = Position::Unknown;
        return false;
    }
    m_position = Position::After;
    m_lastFid = fid - 1;
    return true;
}

OGRFeatureUniquePtr GdalFeatureReader::featureByFid(OGRLayer& layer, GIntBig fid)
{
    // Negative FIDs are FIDs like others (GeoPackage and SQLite keep any
    // 64-bit key); only OGR's "no FID" names no feature.
    if (fid == OGRNullFID)
        return nullptr;
    if (m_layer != &layer) {
        // Another layer was read last, or nothing was.
        forgetReadPosition();
        m_layer = &layer;
    } else if (m_readAhead && m_readAhead->GetFID() == fid) {
        m_lastRequested = fid;
        return std::move(m_readAhead);
    }
    const GIntBig previous = std::exchange(m_lastRequested, fid);

    bool readOn = false;
    if (m_position == Position::AtStart)
        readOn = nearStart(fid);
    else if (m_position == Position::After)
        readOn = fidWithinAhead(m_lastFid, fid, kReadAheadLimit);
    if (!readOn && nearStart(fid)) {
        // A read from the start of the layer (a whole-layer read beginning,
        // or the first read on this dataset).
        startOver();
        readOn = true;
    } else if (!readOn && previous != OGRNullFID && fidWithinAhead(previous, fid, kReadAheadLimit)) {
        // Requests ascend from elsewhere: read on in sequence from here.
        readOn = startAt(fid);
    }
    if (readOn) {
        if (OGRFeatureUniquePtr feature = readOnTo(fid))
            return feature;
    }
    // The sequential position stays as it was: drivers fetch by FID without
    // moving it, and one that does is caught by the FID check of readOnTo.
    ++m_counted.fetchesByFid;
    OGRFeatureUniquePtr fetched(layer.GetFeature(fid));
    if (fetched)
        ++m_counted.featuresRead;
    return fetched;
}

OGRFeatureUniquePtr GdalFeatureReader::readOnTo(
    GIntBig fid, qint64 limit, const std::function<bool()>& cancelled)
{
    for (qint64 read = 0; limit < 0 || read <= limit; ++read) {
        // A long way to the feature (a driver without random read, far into
        // its layer) stops when its reader is no longer wanted.
        if (read > 0 && read % 64 == 0 && cancelled && cancelled())
            return nullptr;
        OGRFeatureUniquePtr feature = nextFeature();
        if (!feature) {
            // Past the end: where the next read starts is up to the driver.
            m_position = Position::Unknown;
            m_nextPosition = -1;
            return nullptr;
        }
        if (m_nextPosition >= 0)
            ++m_nextPosition;
        const GIntBig got = feature->GetFID();
        if (m_position == Position::After && got <= m_lastFid) {
            // Not ascending: the driver reads in another order, or the
            // position was moved by someone else.
            m_position = Position::Unknown;
            return nullptr;
        }
        if (m_position == Position::AtStart && !m_filtered && m_firstFid == OGRNullFID)
            m_firstFid = got;
        m_position = Position::After;
        m_lastFid = got;
        if (got == fid)
            return feature;
        if (got > fid) {
            // Passed it: the FID is missing from the sequence (deleted, or
            // never there). Keep what was read for the next request.
            m_readAhead = std::move(feature);
            return nullptr;
        }
    }
    return nullptr;
}

bool GdalFeatureReader::toLayerSystem(
    const std::shared_ptr<const Formats::Common::Gdal::GdalTableSystems>& systems, int layerIndex,
    OGRGeometry* geometry)
{
    // A reader outlives an open of its source only when the pool keeps it
    // across one: its transformations then follow the source's systems.
    if (m_conversion.systems() != systems)
        m_conversion = Formats::Common::Gdal::GdalTableSystems::Conversion(systems);
    return m_conversion.toLayerSystem(layerIndex, geometry);
}

OGRFeatureUniquePtr GdalFeatureReader::featureAtPosition(
    OGRLayer& layer, qint64 position, GIntBig expectedFid, const std::function<bool()>& cancelled)
{
    if (position < 0)
        return nullptr;
    if (m_layer != &layer) {
        forgetReadPosition();
        m_layer = &layer;
    }
    // Reads by FID that follow assume nothing of where this leaves the
    // sequence; the count of features read stays known.
    m_readAhead.reset();
    m_lastRequested = OGRNullFID;
    if (m_filtered || m_nextPosition < 0 || position < m_nextPosition)
        startOver();
    m_position = Position::Unknown;
    bool restarted = false;
    for (qint64 read = 1;; ++read) {
        // A long way to the feature (a driver without fetching by FID, far
        // into its layer) stops when its reader is no longer wanted.
        if (read % 64 == 0 && cancelled && cancelled())
            return nullptr;
        OGRFeatureUniquePtr feature = nextFeature();
        if (!feature) {
            m_nextPosition = -1;
            return nullptr;
        }
        const qint64 at = m_nextPosition++;
        if (at < position)
            continue;
        if (expectedFid != OGRNullFID && feature->GetFID() != expectedFid && !restarted) {
            // The layer's read position moved behind the count (a driver
            // whose fetch by FID moves it): count again from the start.
            restarted = true;
            startOver();
            m_position = Position::Unknown;
            continue;
        }
        return feature;
    }
}

OGRFeatureUniquePtr GdalFeatureReader::featureInSequence(
    OGRLayer& layer, GIntBig fid, const std::function<bool()>& cancelled)
{
    if (fid == OGRNullFID)
        return nullptr;
    if (m_layer != &layer) {
        forgetReadPosition();
        m_layer = &layer;
    }
    m_lastRequested = fid;
    // The feature read past the last one asked for (the last read of all).
    if (m_readAhead && m_readAhead->GetFID() == fid)
        return std::move(m_readAhead);
    m_readAhead.reset();
    // On from here when the FID lies ahead; from the start otherwise (or
    // when where the sequence stands is not known).
    if (m_filtered
        || !(m_position == Position::AtStart || (m_position == Position::After && fid > m_lastFid)))
        startOver();
    return readOnTo(fid, -1, cancelled);
}

bool GdalFeatureReader::readsFidsOfSql(GDALDataset* dataset)
{
    const GDALDriver* driver = dataset != nullptr ? dataset->GetDriver() : nullptr;
    return driver != nullptr
        && (EQUAL(driver->GetDescription(), "GPKG") || EQUAL(driver->GetDescription(), "SQLite"));
}

bool GdalFeatureReader::opensByReadingWholeFile(GDALDataset* dataset)
{
    const GDALDriver* driver = dataset != nullptr ? dataset->GetDriver() : nullptr;
    if (driver == nullptr)
        return false;
    for (const char* name :
        { "GeoJSON", "GeoJSONSeq", "TopoJSON", "ESRIJSON", "KML", "LIBKML", "GML", "GPX" }) {
        if (EQUAL(driver->GetDescription(), name))
            return true;
    }
    return false;
}

std::string GdalFeatureReader::quotedIdentifier(const char* name)
{
    std::string quoted = "\"";
    for (const char* c = name; *c != '\0'; ++c) {
        quoted += *c;
        if (*c == '"')
            quoted += '"';
    }
    return quoted + '"';
}

} // namespace Quillmere::Viewer::FeatureSources
