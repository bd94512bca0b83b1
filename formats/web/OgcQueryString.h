#pragma once

#include "formats/QuillmereFormatsExport.h"

#include <QList>
#include <QString>

// The query-string functions that the WMS, WMTS and WFS layers build their
// requests with.
namespace Quillmere::Formats::Raster::Wms {

// The value as UTF-8, percent-encoded as in RFC 3986: letters, digits and
// "-._~" stay, every other byte becomes "%" and two upper-case hexadecimal
// digits. Every value put into a query goes through it; placeholders such as
// "{z}" never do, so that the tile URL builder still finds them.
QUILLMERE_FORMATS_EXPORT QString encodedQueryValue(const QString& value);

// The trimmed value, or the fallback when that is empty: the defaults of the
// service settings apply only while a URL is built.
QUILLMERE_FORMATS_EXPORT QString trimmedOr(const QString& value, const QString& fallback);

// The trimmed base with the items ("KEY=value", already encoded) joined by
// "&" after a "?" (no query yet), an "&" (a query that does not end in "?" or
// "&") or nothing. Empty when the trimmed base is empty: no URL is built.
QUILLMERE_FORMATS_EXPORT QString appendQueryParameters(QString base, const QList<QString>& items);

} // namespace Quillmere::Formats::Raster::Wms
