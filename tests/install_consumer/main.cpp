// Calls one thing of each installed library, so that the program needs all
// three and each of them is loaded the way a host loads it.

#include "core/shapes/GisShapePoint.h"
#include "formats/web/GisLayerWFS.h"
#include "viewer/loading/JsonFormatSniffer.h"

#include <QString>

#include <cstdio>

int main()
{
    const QString core = Quillmere::Core::Shapes::GisShapePoint(3, 4).toWkt();
    const QString formats = Quillmere::Formats::Raster::Wfs::GisLayerWFS::buildGetCapabilitiesUrl(
        QStringLiteral("http://wfs.invalid/service"), QString());
    const QString viewer = Quillmere::Viewer::Loading::JsonFormatSniffer::formatNameForBytes(
        QByteArrayLiteral(R"({"type":"Topology","objects":{}})"), true);
    std::printf(
        "core: %s\nformats: %s\nviewer: %s\n", qPrintable(core), qPrintable(formats), qPrintable(viewer));
    const bool ok = core.startsWith(QStringLiteral("POINT"))
        && formats.contains(QStringLiteral("REQUEST=GetCapabilities"))
        && viewer == QStringLiteral("TopoJSON");
    return ok ? 0 : 1;
}
