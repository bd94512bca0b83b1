#include "viewer/feature_sources/GdalFeatureReader.h"

#include <cpl_string.h>

#include <algorithm>
#include <string>
#include <utility>

namespace Quillmere::Viewer::FeatureSources {


GdalFeatureReader::GdalFeatureReader(GDALDatasetUniquePtr dataset)
    : m_dataset(std::move(dataset))
{
}

GdalFeatureReader::~GdalFeatureReader()
{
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
    if (m_filtered && m_layer != nullptr)
        m_layer->SetAttributeFilter(nullptr);
    m_filtered = false;
    m_layer = nullptr;
    m_position = Position::Unknown;
    m_lastFid = OGRNullFID;
    m_firstFid = OGRNullFID;
    m_lastRequested = OGRNullFID;
    m_readAhead.reset();
}

bool GdalFeatureReader::nearStart(GIntBig fid) const
{
    return m_firstFid == OGRNullFID ? fid <= kReadAheadLimit
                                    : fid >= m_firstFid && fid - m_firstFid <= kReadAheadLimit;
}

void GdalFeatureReader::startOver()
{
    m_readAhead.reset();
    if (m_filtered) {
        // Taking the filter away restarts the read as well.
        m_layer->SetAttributeFilter(nullptr);
        m_filtered = false;
    }
    m_layer->ResetReading();
    m_position = Position::AtStart;
}

bool GdalFeatureReader::startAt(GIntBig fid)
{
    // Where a filter on the FID column becomes part of the driver's SQL
    // query; other drivers would read the layer from its start to find it.
    const GDALDriver* driver = m_dataset->GetDriver();
    const char* fidColumn = m_layer->GetFIDColumn();
    if (driver == nullptr || fidColumn == nullptr || *fidColumn == '\0'
        || (!EQUAL(driver->GetDescription(), "GPKG") && !EQUAL(driver->GetDescription(), "SQLite")))
        return false;
    m_readAhead.reset();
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
    if (fid < 0)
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
        readOn = fid > m_lastFid && fid - m_lastFid <= kReadAheadLimit;
    if (!readOn && nearStart(fid)) {
        // A read from the start of the layer (a whole-layer read beginning,
        // or the first read on this dataset).
        startOver();
        readOn = true;
    } else if (!readOn && previous != OGRNullFID && fid > previous && fid - previous <= kReadAheadLimit) {
        // Requests ascend from elsewhere: read on in sequence from here.
        readOn = startAt(fid);
    }
    if (readOn) {
        if (OGRFeatureUniquePtr feature = readOnTo(fid))
            return feature;
    }
    // The sequential position stays as it was: drivers fetch by FID without
    // moving it, and one that does is caught by the FID check of readOnTo.
    return OGRFeatureUniquePtr(layer.GetFeature(fid));
}

OGRFeatureUniquePtr GdalFeatureReader::readOnTo(GIntBig fid)
{
    for (int read = 0; read <= kReadAheadLimit; ++read) {
        OGRFeatureUniquePtr feature(m_layer->GetNextFeature());
        if (!feature) {
            // Past the end: where the next read starts is up to the driver.
            m_position = Position::Unknown;
            return nullptr;
        }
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
