/*
 * Finds the code-page file that belongs to a shapefile, reads its short content and reduces the
 * encoding name in it to a canonical spelling. Resolving builds the path, does a bounded read,
 * cleans the text and normalises it, in that order; the normaliser also works alone on a name from
 * elsewhere. Missing, unopenable and blank files all end in an empty string.
 */
#include "formats/gdal/TextEncodingResolver.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace Quillmere::Formats::Common {

namespace {

// A base-10 number as QString::toInt reads it, accepted only when positive.
bool isPositiveInt(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok && value > 0;
}

} // namespace

QString TextEncodingResolver::cpgPathForShapefile(const QString& shapefilePath)
{
    const QFileInfo info(shapefilePath);
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".cpg");
}

QString TextEncodingResolver::resolveForShapefile(const QString& shapefilePath)
{
    const QString cpgPath = cpgPathForShapefile(shapefilePath);
    // Regular files only: opening a pipe named x.cpg would wait for a writer.
    if (!QFileInfo(cpgPath).isFile())
        return {};
    QFile file(cpgPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QString text = QString::fromUtf8(file.read(kMaxCpgBytes)).trimmed();
    text.remove(QChar(0xFEFF));
    text.remove(QLatin1Char('"'));
    text.remove(QLatin1Char('\''));
    // Blanks inside quotes survive the first trim, but the normaliser trims again, so a quoted "
    // UTF-8 " still matches.
    return normalizeEncodingName(text);
}

QString TextEncodingResolver::normalizeEncodingName(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return {};
    QString key = trimmed.toUpper();
    key.replace(QLatin1Char('_'), QLatin1Char('-'));

    static const QHash<QString, QString> fixed = {
        { QStringLiteral("ACP"), QStringLiteral("System") },
        { QStringLiteral("ANSI"), QStringLiteral("System") },
        { QStringLiteral("SYSTEM"), QStringLiteral("System") },
        { QStringLiteral("UTF8"), QStringLiteral("UTF-8") },
        { QStringLiteral("UTF-8"), QStringLiteral("UTF-8") },
        { QStringLiteral("65001"), QStringLiteral("UTF-8") },
        { QStringLiteral("LATIN1"), QStringLiteral("ISO-8859-1") },
        { QStringLiteral("LATIN-1"), QStringLiteral("ISO-8859-1") },
        { QStringLiteral("ISO-8859-1"), QStringLiteral("ISO-8859-1") },
    };
    // The table has to be consulted before the numeric rule: 65001 is also a positive number and
    // would otherwise become "Windows-65001".
    if (const auto it = fixed.constFind(key); it != fixed.cend())
        return it.value();

    // "cp1252" has the key "CP1252", leaves "1252" after the prefix and gives "Windows-1252"; a
    // non-numeric rest falls through to the later rules.
    if (key.startsWith(QLatin1String("CP")) && isPositiveInt(key.mid(2)))
        return QStringLiteral("Windows-%1").arg(key.mid(2));
    if (key.startsWith(QLatin1String("WINDOWS-")))
        return QStringLiteral("windows-") + key.mid(8);
    if (isPositiveInt(key))
        return QStringLiteral("Windows-%1").arg(key);
    // Returning the trimmed input instead of the key lets an unknown name keep its own case and
    // underscores.
    return trimmed;
}

} // namespace Quillmere::Formats::Common
