#include "viewer/SelectionMembership.h"

namespace Quillmere::Viewer {

using FeatureSources::FeatureHitTestResult;

namespace {

enum KeyKind : quint8
{
    // A feature-source hit's feature id.
    SourceFeatureId = 1,
    // An in-memory hit's positive feature id.
    ShapeFeatureId,
    // The shape of an in-memory hit without a positive feature id.
    ShapeWithoutId,
    // The shape of any in-memory hit.
    AnyShape,
};

SelectionMembership::Key key(const FeatureHitTestResult& hit, KeyKind kind)
{
    const quintptr value = kind == SourceFeatureId || kind == ShapeFeatureId
        ? quintptr(quint32(hit.featureId))
        : reinterpret_cast<quintptr>(hit.shape);
    return { hit.layer, value, quint8(kind) };
}

} // namespace

SelectionMembership::Keys SelectionMembership::entryKeys(const FeatureHitTestResult& entry)
{
    Keys keys;
    if (entry.isProviderFeature) {
        if (entry.featureId > 0)
            keys.keys[keys.count++] = key(entry, SourceFeatureId);
        return keys;
    }
    keys.keys[keys.count++] = key(entry, AnyShape);
    keys.keys[keys.count++] = key(entry, entry.featureId > 0 ? ShapeFeatureId : ShapeWithoutId);
    return keys;
}

SelectionMembership::Keys SelectionMembership::probeKeys(const FeatureHitTestResult& hit)
{
    // As sameFeatureHit(listed, hit): a feature-source hit matches only
    // feature-source entries of the same positive id; an in-memory hit only
    // in-memory entries, by id when both have a positive one, else by shape.
    Keys keys;
    if (hit.isProviderFeature) {
        if (hit.featureId > 0)
            keys.keys[keys.count++] = key(hit, SourceFeatureId);
        return keys;
    }
    if (hit.featureId > 0) {
        keys.keys[keys.count++] = key(hit, ShapeFeatureId);
        keys.keys[keys.count++] = key(hit, ShapeWithoutId);
    } else {
        keys.keys[keys.count++] = key(hit, AnyShape);
    }
    return keys;
}

void SelectionMembership::insert(const FeatureHitTestResult& entry)
{
    for (const Key& k : entryKeys(entry))
        ++m_counts[k];
}

void SelectionMembership::remove(const FeatureHitTestResult& entry)
{
    for (const Key& k : entryKeys(entry)) {
        const auto found = m_counts.find(k);
        if (found != m_counts.end() && --found.value() <= 0)
            m_counts.erase(found);
    }
}

bool SelectionMembership::contains(const FeatureHitTestResult& hit) const
{
    for (const Key& k : probeKeys(hit)) {
        if (m_counts.contains(k))
            return true;
    }
    return false;
}

void SelectionMembership::clear()
{
    m_counts.clear();
}

void SelectionMembership::rebuild(const QList<FeatureHitTestResult>& selection)
{
    m_counts.clear();
    m_counts.reserve(selection.size() * 2);
    for (const FeatureHitTestResult& entry : selection)
        insert(entry);
}

} // namespace Quillmere::Viewer
