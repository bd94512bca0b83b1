#pragma once

// What the vector format classes share when they list the layers of a
// dataset and when a read-only format refuses to be saved. Internal to the
// formats library: each class returns its own record type and message.

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

namespace Quillmere::Formats::Common::Gdal {

struct GdalSourceLayerEntry
{
    // 0-based index of the layer in the GDAL dataset.
    int index = 0;
    // The layer's name, or "Layer <index + 1>" when GDAL gives none.
    QString name;
};

struct GdalSourceLayerQuery
{
    // Short names of the only drivers that may open the path; any driver when
    // empty.
    QList<QByteArray> allowedDrivers;
    // Also leave out layers without a feature whose geometry is present and
    // not empty. The driver's cheap count decides when it knows one; else
    // features are read until one qualifies.
    bool requireDrawableFeature = false;
    // Keep only layers of these names (compared ignoring case); any name when
    // empty. Tested before the features are looked at.
    QList<QString> acceptedNames;
};

// The layers with a geometry type (tables without geometry left out) of the
// dataset GDAL opens at gdalPath, read-only and in vector mode, in dataset
// order. Empty when GDAL cannot open the path. Registers the drivers first;
// opens and closes its own dataset; throws nothing.
QList<GdalSourceLayerEntry> listGdalSourceLayers(const QString& gdalPath, const GdalSourceLayerQuery& query);

// The same list in a format class's own record type (fields index and name).
template <typename Info>
QList<Info> toSourceLayerInfos(const QList<GdalSourceLayerEntry>& entries)
{
    QList<Info> infos;
    infos.reserve(entries.size());
    for (const GdalSourceLayerEntry& entry : entries)
        infos.append(Info { entry.index, entry.name });
    return infos;
}

template <typename Info>
QList<QString> sourceLayerInfoNames(const QList<Info>& infos)
{
    QList<QString> names;
    names.reserve(infos.size());
    for (const Info& info : infos)
        names.append(info.name);
    return names;
}

// The saveAs of a read-only format: reports 0 to a set callback, then throws
// std::runtime_error with the message. Nothing is written.
[[noreturn]] void refuseReadOnlySave(const char* message, const std::function<void(int)>& progress);

} // namespace Quillmere::Formats::Common::Gdal
