/*
 * Holds the fixed table of built-in ramps and finds entries in it by a forgiving name key. The
 * lookups all go through findByName(), which reduces both the requested name and each table name
 * with normalizedName() and compares the keys. contains(), tryGetRamp() and ramp() differ only in
 * how they report a miss: false, false with the output left alone, or an exception.
 */
#include "core/symbology/GisColorRampRegistry.h"

#include <stdexcept>

namespace Quillmere::Core::Symbology {

namespace {

// The white space of a regular expression's \s without Unicode properties.
bool isAsciiSpace(QChar c)
{
    // Tests a fixed set of six characters, so a no-break space inside a name is kept and prevents
    // a match.
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\n' || u == u'\v' || u == u'\f' || u == u'\r';
}

} // namespace

const QList<GisColorRamp>& builtInRamps()
{
    // Table order is the order of ramps() and names(), and the first match wins in findByName().
    // makeRamp() spaces the colours evenly, so "Unique" has stops at i / 9: ten Endpoints samples
    // return its ten colours exactly, while other counts generally blend neighbours.
    static const QList<GisColorRamp> ramps {
        makeRamp(QStringLiteral("GreenBlue"),
            { QStringLiteral("#E8F5E9"), QStringLiteral("#A5D6A7"), QStringLiteral("#4DB6AC"),
                QStringLiteral("#1E88E5"), QStringLiteral("#0D47A1") }),
        makeRamp(QStringLiteral("YellowGreenBlue"),
            { QStringLiteral("#FFFFCC"), QStringLiteral("#C7E9B4"), QStringLiteral("#7FCDBB"),
                QStringLiteral("#41B6C4"), QStringLiteral("#225EA8") }),
        makeRamp(QStringLiteral("Viridis"),
            { QStringLiteral("#440154"), QStringLiteral("#3B528B"), QStringLiteral("#21918C"),
                QStringLiteral("#5DC863"), QStringLiteral("#FDE725") }),
        makeRamp(QStringLiteral("Plasma"),
            { QStringLiteral("#0D0887"), QStringLiteral("#7E03A8"), QStringLiteral("#CC4778"),
                QStringLiteral("#F89540"), QStringLiteral("#F0F921") }),
        makeRamp(QStringLiteral("BrownGreen"),
            { QStringLiteral("#8C510A"), QStringLiteral("#DFC27D"), QStringLiteral("#F5F5F5"),
                QStringLiteral("#80CDC1"), QStringLiteral("#01665E") }),
        makeRamp(QStringLiteral("Unique"),
            { QStringLiteral("#1F77B4"), QStringLiteral("#FF7F0E"), QStringLiteral("#2CA02C"),
                QStringLiteral("#D62728"), QStringLiteral("#9467BD"), QStringLiteral("#8C564B"),
                QStringLiteral("#E377C2"), QStringLiteral("#7F7F7F"), QStringLiteral("#BCBD22"),
                QStringLiteral("#17BECF") }),
    };
    return ramps;
}

QList<GisColorRamp> GisColorRampRegistry::ramps()
{
    return builtInRamps();
}

QList<QString> GisColorRampRegistry::names()
{
    QList<QString> result;
    result.reserve(builtInRamps().size());
    for (const GisColorRamp& ramp : builtInRamps())
        result.append(ramp.name());
    return result;
}

QString GisColorRampRegistry::normalizedName(const QString& name)
{
    // trimmed() also strips Unicode white space at both ends, which the ASCII filter below would
    // keep.
    const QString trimmed = name.trimmed();
    QString compact;
    compact.reserve(trimmed.size());
    for (const QChar c : trimmed) {
        if (!isAsciiSpace(c))
            compact.append(c);
    }
    return compact.toCaseFolded();
}

std::optional<GisColorRamp> GisColorRampRegistry::findByName(const QString& name)
{
    const QString key = normalizedName(name);
    // A name of nothing but white space ends here.
    if (key.isEmpty())
        return std::nullopt;
    for (const GisColorRamp& ramp : builtInRamps()) {
        // Returning the reference as an optional copies the ramp, so callers own what they get.
        if (normalizedName(ramp.name()) == key)
            return ramp;
    }
    return std::nullopt;
}

bool GisColorRampRegistry::contains(const QString& name)
{
    return findByName(name).has_value();
}

bool GisColorRampRegistry::tryGetRamp(const QString& name, GisColorRamp& out)
{
    std::optional<GisColorRamp> found = findByName(name);
    if (!found)
        return false;
    out = std::move(*found);
    return true;
}

GisColorRamp GisColorRampRegistry::ramp(const QString& name)
{
    std::optional<GisColorRamp> found = findByName(name);
    if (!found)
        throw std::invalid_argument("Unknown Quillmere color ramp.");
    // The optional is local, so its ramp can be moved out instead of copied a second time.
    return std::move(*found);
}

GisColorRamp GisColorRampRegistry::defaultRamp()
{
    // This text must keep matching an entry in builtInRamps(); if that ramp were renamed, this
    // call would throw.
    return ramp(QStringLiteral("Viridis"));
}

} // namespace Quillmere::Core::Symbology
