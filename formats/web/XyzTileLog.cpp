#include "formats/web/XyzTileLog.h"

#include "core/common/Logger.h"

#include <QStringView>

namespace Quillmere::Formats::Raster::Xyz {

using Core::Common::LogField;
using Core::Common::Logger;
using Core::Common::LogLevel;

const QString XyzTileLogChannel = QStringLiteral("xyz.tile");

namespace {

const QString kRedacted = QStringLiteral("REDACTED");

// Query parameter names whose values are credentials at common tile, map and
// storage services (signed URLs included). Compared ignoring letter case.
bool isSecretParameter(QStringView name)
{
    static const char16_t* const names[] = { u"key", u"apikey", u"api_key", u"api-key", u"accesskey",
        u"access_key", u"token", u"access_token", u"accesstoken", u"auth", u"auth_token", u"authorization",
        u"id_token", u"refresh_token", u"session", u"sessionid", u"session_id", u"signature", u"sig",
        u"secret", u"client_secret", u"password", u"passwd", u"pwd", u"credential", u"credentials",
        u"x-amz-signature", u"x-amz-credential", u"x-amz-security-token", u"x-goog-signature",
        u"x-goog-credential", u"subscription-key", u"subscription_key" };
    for (const char16_t* candidate : names) {
        if (name.compare(QStringView(candidate), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool endsValue(QChar c)
{
    return c == u'&' || c == u'#' || c == u';' || c.isSpace();
}

// "scheme://user:password@host" keeps the user and hides the password.
QString redactUserInfo(const QString& text)
{
    QString result;
    qsizetype copied = 0;
    qsizetype from = 0;
    while (true) {
        const qsizetype scheme = text.indexOf(QStringLiteral("://"), from);
        if (scheme < 0)
            break;
        const qsizetype authority = scheme + 3;
        qsizetype end = authority;
        while (end < text.size() && text[end] != u'/' && text[end] != u'?' && text[end] != u'#'
            && !text[end].isSpace())
            ++end;
        const qsizetype at = text.lastIndexOf(u'@', end - 1);
        if (at >= authority) {
            const qsizetype colon = text.indexOf(u':', authority);
            if (colon >= 0 && colon < at) {
                result += QStringView(text).mid(copied, colon + 1 - copied);
                result += kRedacted;
                copied = at;
            }
        }
        from = end;
    }
    if (copied == 0)
        return text;
    result += QStringView(text).mid(copied);
    return result;
}

} // namespace

bool tileLogWanted(LogLevel level)
{
    return level >= LogLevel::Warning || Logger::isVerbose();
}

void writeTileLog(const QString& event, LogLevel level, qint64 elapsedMs, const QList<LogField>& fields)
{
    if (tileLogWanted(level))
        Logger::writeEvent(XyzTileLogChannel, event, level, elapsedMs, fields);
}

QList<LogField> tileFields(int z, int x, int y, const QString& url, const QString& cachePath)
{
    QList<LogField> fields { { QStringLiteral("z"), QString::number(z) }, { QStringLiteral("x"), QString::number(x) },
        { QStringLiteral("y"), QString::number(y) } };
    if (!url.isEmpty())
        fields.append({ QStringLiteral("url"), redactUrlSecrets(url) });
    if (!cachePath.isEmpty())
        fields.append({ QStringLiteral("cachePath"), cachePath });
    return fields;
}

QString boolText(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

QString networkErrorText(QNetworkReply::NetworkError error)
{
    return QString::number(static_cast<int>(error));
}

QString redactUrlSecrets(const QString& text)
{
    QString result;
    qsizetype copied = 0;
    qsizetype pos = 0;
    while (true) {
        const qsizetype eq = text.indexOf(u'=', pos);
        if (eq < 0)
            break;
        // The name runs back from '=' to the separator that opens it.
        qsizetype start = eq;
        while (start > 0 && text[start - 1] != u'?' && text[start - 1] != u'&' && text[start - 1] != u';'
            && text[start - 1] != u'=' && !text[start - 1].isSpace())
            --start;
        const bool opened = start > 0 && (text[start - 1] == u'?' || text[start - 1] == u'&' || text[start - 1] == u';');
        qsizetype end = eq + 1;
        while (end < text.size() && !endsValue(text[end]))
            ++end;
        if (opened && end > eq + 1 && isSecretParameter(QStringView(text).mid(start, eq - start))) {
            result += QStringView(text).mid(copied, eq + 1 - copied);
            result += kRedacted;
            copied = end;
        }
        pos = end > eq ? end : eq + 1;
    }
    if (copied > 0) {
        result += QStringView(text).mid(copied);
        return redactUserInfo(result);
    }
    return redactUserInfo(text);
}

} // namespace Quillmere::Formats::Raster::Xyz
