#pragma once

#include <QtGlobal>

#include <atomic>

namespace Quillmere::Viewer::FeatureSources {

// What the reads of one feature source have cost GDAL, counted as they go
// (any thread): features fetched by their FID (GetFeature, which a driver
// without random read answers by reading its layer from the start), reads of
// a layer begun at its first feature and read on in sequence, and the
// features GDAL gave. Tests and benchmarks compare them at n and 10n
// features; nothing in the source decides by them.
struct GdalReadCounts
{
    struct Snapshot
    {
        qint64 fetchesByFid = 0;
        qint64 sequentialPasses = 0;
        qint64 featuresRead = 0;
    };

    std::atomic<qint64> fetchesByFid { 0 };
    std::atomic<qint64> sequentialPasses { 0 };
    std::atomic<qint64> featuresRead { 0 };

    // Adds what one read counted on its own.
    void add(const Snapshot& counted)
    {
        fetchesByFid.fetch_add(counted.fetchesByFid, std::memory_order_relaxed);
        sequentialPasses.fetch_add(counted.sequentialPasses, std::memory_order_relaxed);
        featuresRead.fetch_add(counted.featuresRead, std::memory_order_relaxed);
    }

    Snapshot snapshot() const
    {
        return { fetchesByFid.load(std::memory_order_relaxed),
            sequentialPasses.load(std::memory_order_relaxed), featuresRead.load(std::memory_order_relaxed) };
    }
};

} // namespace Quillmere::Viewer::FeatureSources
