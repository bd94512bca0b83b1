// Feeds arbitrary bytes as a tile set's metadata.json and checks the zoom
// folder the vector tile layer resolves the root to against the plain reading
// of "maxzoom" through Qt's JSON document: the layer's own reading of the
// member must give Qt's answer for every text.

#include "formats/vector/mvt/GisLayerMVT.h"
#include "tests/formats/vector/mvt/MvtMaxZoomReference.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

using Quillmere::Formats::Vector::Mvt::GisLayerMVT;

constexpr int kHighestLevel = 12;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// A tile set root with the zoom folders 0 to 12, made once for the run.
const QString& rootFolder()
{
    static QTemporaryDir folder;
    static const QString root = [] {
        const QString path = folder.filePath(QStringLiteral("set"));
        for (int level = 0; level <= kHighestLevel; ++level)
            require(QDir().mkpath(path + QLatin1Char('/') + QString::number(level)));
        return path;
    }();
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray metadata(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString& root = rootFolder();
    QFile file(root + QStringLiteral("/metadata.json"));
    require(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    require(file.write(metadata) == metadata.size());
    file.close();
    const QString expected
        = root + QLatin1Char('/') + Quillmere::Tests::referenceSelectedLevel(metadata, kHighestLevel);
    require(GisLayerMVT::resolveDatasetPath(root) == expected);
    return 0;
}
