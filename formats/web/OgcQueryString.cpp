/*
 * Helpers that encode values, fill in defaults and join parameters into a service URL; they keep
 * no state.
 */
#include "formats/web/OgcQueryString.h"

#include <QUrl>

namespace Quillmere::Formats::Raster::Wms {

QString encodedQueryValue(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString trimmedOr(const QString& value, const QString& fallback)
{
    const QString trimmed = value.trimmed();
    return trimmed.isEmpty() ? fallback : trimmed;
}

QString appendQueryParameters(QString base, const QList<QString>& items)
{
    base = base.trimmed();
    if (base.isEmpty())
        return QString();
    // A base ending in "?x=1" gets "&" first, one ending in "?" or "&" gets nothing, so no empty
    // parameter arises.
    if (!base.contains(u'?'))
        base.append(u'?');
    else if (!base.endsWith(u'?') && !base.endsWith(u'&'))
        base.append(u'&');
    base.append(items.join(u'&'));
    return base;
}

} // namespace Quillmere::Formats::Raster::Wms
