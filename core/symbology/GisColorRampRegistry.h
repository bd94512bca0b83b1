#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/symbology/GisColorRamp.h"

#include <QList>
#include <QString>

#include <optional>

namespace Quillmere::Core::Symbology {

// The table of built-in ramps, built on the first call (thread-safe static
// initialisation) and only read afterwards, until the process ends.
QUILLMERE_CORE_EXPORT const QList<GisColorRamp>& builtInRamps();

// Lookup over the built-in ramps. Names match after trimming, removing ASCII
// white space and case folding ("yellow green blue" finds "YellowGreenBlue").
// Every operation hands out copies, so the table cannot be changed through
// them, and every one may run on any thread.
class QUILLMERE_CORE_EXPORT GisColorRampRegistry
{
public:
    GisColorRampRegistry() = delete;

    static QList<GisColorRamp> ramps();
    static QList<QString> names();
    static QString normalizedName(const QString& name);
    // The first ramp whose lookup key equals that of the name; nothing for an
    // empty key.
    static std::optional<GisColorRamp> findByName(const QString& name);
    static bool contains(const QString& name);
    // Leaves out untouched when nothing matches.
    static bool tryGetRamp(const QString& name, GisColorRamp& out);
    // Throws std::invalid_argument("Unknown Quillmere color ramp.") when
    // nothing matches.
    static GisColorRamp ramp(const QString& name);
    // "Viridis".
    static GisColorRamp defaultRamp();
};

} // namespace Quillmere::Core::Symbology
