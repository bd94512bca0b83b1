#include "viewer/feature_sources/GdalFeatureReader.h"

#include <cpl_string.h>

#include <algorithm>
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
    const auto found = std::find(m_withoutFields.begin(), m_withoutFields.end(), &layer);
    if (withFields == (found == m_withoutFields.end()))
        return;
    forgetReadPosition();
    if (withFields) {
        m_withoutFields.erase(found);
        layer.SetIgnoredFields(nullptr);
        return;
    }
    m_withoutFields.push_back(&layer);
    CPLStringList ignored;
    if (const OGRFeatureDefn* definition = layer.GetLayerDefn()) {
        for (int i = 0; i < definition->GetFieldCount(); ++i)
            ignored.AddString(definition->GetFieldDefn(i)->GetNameRef());
    }
    ignored.AddString("OGR_STYLE");
    // A driver that cannot leave fields out reads them all: only slower.
    layer.SetIgnoredFields(const_cast<const char**>(ignored.List()));
}

void GdalFeatureReader::forgetReadPosition()
{
    m_layer = nullptr;
    m_atStart = false;
    m_lastFid = OGRNullFID;
    m_firstFid = OGRNullFID;
    m_readAhead.reset();
}

OGRFeatureUniquePtr GdalFeatureReader::featureByFid(OGRLayer& layer, GIntBig fid)
{
    if (fid < 0)
        return nullptr;
    if (m_layer != &layer) {
        // The position of this layer is not known: another layer was read
        // last, or nothing was.
        forgetReadPosition();
    } else if (m_readAhead && m_readAhead->GetFID() == fid) {
        return std::move(m_readAhead);
    }

    const auto nearStart = [&] {
        return m_firstFid == OGRNullFID ? fid <= kReadAheadLimit
                                        : fid >= m_firstFid && fid - m_firstFid <= kReadAheadLimit;
    };
    bool readOn = false;
    if (m_layer == &layer)
        readOn = m_atStart ? nearStart() : fid > m_lastFid && fid - m_lastFid <= kReadAheadLimit;
    if (!readOn && nearStart()) {
        // A read from the start of the layer (a whole-layer read beginning,
        // or the first read on this dataset): position it there.
        const GIntBig firstFid = m_layer == &layer ? m_firstFid : OGRNullFID;
        forgetReadPosition();
        layer.ResetReading();
        m_layer = &layer;
        m_atStart = true;
        m_firstFid = firstFid;
        readOn = true;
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
            forgetReadPosition();
            return nullptr;
        }
        const GIntBig got = feature->GetFID();
        if (!m_atStart && got <= m_lastFid) {
            // Not ascending: the driver reads in another order, or the
            // position was moved by someone else.
            forgetReadPosition();
            return nullptr;
        }
        if (m_atStart && m_firstFid == OGRNullFID)
            m_firstFid = got;
        m_atStart = false;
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

} // namespace Quillmere::Viewer::FeatureSources
