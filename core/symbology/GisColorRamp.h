#pragma once

#include "core/QuillmereCoreExport.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <initializer_list>

namespace Quillmere::Core::Symbology {

// One colour on a ramp. Inside a GisColorRamp the position is finite and within
// 0..1 and the colour is canonical ("#RRGGBB", upper-case digits).
struct GisColorRampStop
{
    double position = 0.0;
    QString color;
};

// Where n colours are taken from a ramp. Every value other than ClassCenters
// samples like Endpoints; the C interface passes the mode as an integer.
enum class GisColorRampMode : std::int32_t
{
    // At i / (n - 1): both ends of the ramp included.
    Endpoints = 0,
    // At the class centres (i + 0.5) / n.
    ClassCenters = 1,
};

// A named sequence of colour stops on 0..1, and the colour text of the
// symbology: how colours are read (leniently), written (canonical, upper case)
// and blended. A plain value; every change of the stops re-normalises them, so
// they are always sorted, finite, within 0..1, more than one machine epsilon
// apart and canonical. Positions before the first stop or after the last one
// take the colour of that end stop.
class QUILLMERE_CORE_EXPORT GisColorRamp
{
public:
    GisColorRamp() = default;
    explicit GisColorRamp(QString name);
    GisColorRamp(QString name, QList<GisColorRampStop> stops);

    const QString& name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }

    const QList<GisColorRampStop>& stops() const { return m_stops; }
    void setStops(QList<GisColorRampStop> stops);
    // Appends, then normalises the whole list, so the stop may move.
    void addStop(const GisColorRampStop& stop);
    void clearStops() { m_stops.clear(); }
    // True without stops; the name does not count.
    bool isEmpty() const { return m_stops.isEmpty(); }

    // The colour at a position (clamped to 0..1; read from the other end when
    // reversed), blended between the neighbouring stops. Empty without stops
    // and for a NaN position.
    QString colorAt(double position, bool reversed) const;
    // Exactly count colours (none for count <= 0 or an empty ramp); a single
    // colour is the one at 0.5 in either mode.
    QList<QString> colors(int count, GisColorRampMode mode, bool reversed) const;

    // Drops stops with an unreadable colour or a non-finite position, clamps
    // positions to 0..1, sorts stably by position and lets the later of two
    // stops at one position (within machine epsilon) replace the earlier.
    void normalizeStops();

    // Reads "#RRGGBB" or "#RGB", with or without the number sign, digits in
    // either case, white space around ignored. The channels are written in
    // order up to the first group that is not hexadecimal, which gets 0; the
    // result is false then and for any other length.
    static bool parseColor(const QString& text, int& red, int& green, int& blue);
    // "#RRGGBB" with upper-case digits; channels clamped to 0..255.
    static QString colorText(int red, int green, int blue);
    // Canonical form of a colour text; a null string when it is no colour.
    static QString normalizedColor(const QString& text);
    // Per channel from + (to - from) * t, t clamped to 0..1, rounded half away
    // from zero. Empty when either colour is unreadable or t is NaN.
    static QString interpolateColor(const QString& from, const QString& to, double t);

private:
    QString m_name;
    QList<GisColorRampStop> m_stops;
};

// A ramp whose colours sit at evenly spaced positions: colour i of n at
// i / (n - 1), a single colour at 0, then normalised.
QUILLMERE_CORE_EXPORT GisColorRamp makeRamp(const QString& name, std::initializer_list<QString> colors);

} // namespace Quillmere::Core::Symbology
