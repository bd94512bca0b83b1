#pragma once

#include "viewer/feature_sources/FeatureHitTestResult.h"

#include <QHash>
#include <QList>
#include <QtGlobal>

#include <array>
#include <cstddef>

namespace Quillmere::Viewer {

// Which features the viewer's selection holds, so that a membership test
// costs the same for a selection of a hundred thousand features as for one:
// it answers as a scan of the list with GisViewer::sameFeatureHit(listed,
// hit) would. Each listed hit is filed under the keys that rule compares it
// by: a feature-source hit under its feature id (one of 0 or less names no
// feature and is filed under nothing), an in-memory hit under its shape and,
// when positive, its feature id, else as a shape without an id. Keys are
// counted, since a list rebuilt by an edit may hold one feature twice.
//
// The viewer keeps it beside its list: every change of the list goes through
// insert and remove, or is followed by rebuild. GUI thread only.
class SelectionMembership
{
public:
    struct Key
    {
        const void* layer = nullptr;
        quintptr value = 0;
        quint8 kind = 0;

        friend bool operator==(const Key& a, const Key& b)
        {
            return a.layer == b.layer && a.value == b.value && a.kind == b.kind;
        }
        friend size_t qHash(const Key& key, size_t seed = 0)
        {
            return qHashMulti(seed, key.layer, key.value, key.kind);
        }
    };
    // At most two keys; `count` of them are set.
    struct Keys
    {
        std::array<Key, 2> keys;
        int count = 0;
        const Key* begin() const { return keys.data(); }
        const Key* end() const { return keys.data() + count; }
    };

    // The keys a listed hit is filed under.
    static Keys entryKeys(const FeatureSources::FeatureHitTestResult& entry);
    // The keys under which the listed hits that name the same feature as
    // this one are filed.
    static Keys probeKeys(const FeatureSources::FeatureHitTestResult& hit);

    void insert(const FeatureSources::FeatureHitTestResult& entry);
    // Takes out what insert(entry) put in.
    void remove(const FeatureSources::FeatureHitTestResult& entry);
    bool contains(const FeatureSources::FeatureHitTestResult& hit) const;
    void clear();
    void rebuild(const QList<FeatureSources::FeatureHitTestResult>& selection);

private:
    QHash<Key, int> m_counts;
};

} // namespace Quillmere::Viewer
