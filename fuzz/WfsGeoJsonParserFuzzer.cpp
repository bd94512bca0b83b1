// Feeds arbitrary bytes to the streaming WFS GeoJSON parser and checks it
// against the plain reading through Qt's JSON document: what the parser
// accepts, Qt accepts and reads the same; what Qt refuses, the parser
// refuses; the parser refuses only texts that Qt tolerates beyond JSON.

#include "formats/web/WfsGeoJsonParser.h"
#include "tests/formats/web/WfsGeoJsonReference.h"

#include <cstdint>
#include <cstdlib>

namespace {

using Quillmere::Formats::Raster::Wfs::WfsGeoJsonParser;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView view(reinterpret_cast<const char*>(data), qsizetype(size));
    const WfsGeoJsonParser::Result parsed = WfsGeoJsonParser::parse(view);
    const QByteArray text = view.toByteArray();
    const Quillmere::Tests::ReferenceReading reference = Quillmere::Tests::referenceReading(text);
    if (parsed.error.isEmpty()) {
        require(reference.ok);
        require(Quillmere::Tests::readingDifference(parsed.features, reference.features).isEmpty());
    } else {
        require(parsed.features.empty());
        require(!reference.ok || Quillmere::Tests::refusedOnlyWhatQtToleratesBeyondJson(text, parsed.error));
    }
    return 0;
}
