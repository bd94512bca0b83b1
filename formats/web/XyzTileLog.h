#pragma once

#include "core/common/LogField.h"
#include "core/common/LogLevel.h"
#include "formats/QuillmereFormatsExport.h"

#include <QList>
#include <QNetworkReply>
#include <QString>

// The tile log channel "xyz.tile" and the helpers that build its rows.
namespace Quillmere::Formats::Raster::Xyz {

QUILLMERE_FORMATS_EXPORT extern const QString XyzTileLogChannel;

// True when a row of this level would be written (warnings and errors always,
// other levels in verbose mode), so that callers build costly fields only then.
QUILLMERE_FORMATS_EXPORT bool tileLogWanted(Core::Common::LogLevel level);

// Writes one row on "xyz.tile" when tileLogWanted(level); −1 as elapsedMs
// means no duration.
QUILLMERE_FORMATS_EXPORT void writeTileLog(const QString& event, Core::Common::LogLevel level, qint64 elapsedMs,
    const QList<Core::Common::LogField>& fields);

// "z", "x", "y", then "url" (with its secrets redacted) and "cachePath" when
// not empty.
QUILLMERE_FORMATS_EXPORT QList<Core::Common::LogField> tileFields(
    int z, int x, int y, const QString& url, const QString& cachePath);

// "1" or "0": truth values in the tile log are never words.
QUILLMERE_FORMATS_EXPORT QString boolText(bool value);

// The error code in decimal ("0" for none).
QUILLMERE_FORMATS_EXPORT QString networkErrorText(QNetworkReply::NetworkError error);

// The text with the values of secret-bearing query parameters (key, apikey,
// token, access_token, signature and the like, compared ignoring letter case)
// and any password in a URL's user information replaced by "REDACTED". Works
// on any text that contains URLs (a URL itself, a network error message), so
// that API keys in tile templates never reach the log.
QUILLMERE_FORMATS_EXPORT QString redactUrlSecrets(const QString& text);

} // namespace Quillmere::Formats::Raster::Xyz
