/*
 * Keeps a ramp's stop list in one normal form and turns positions into colour text. Every path
 * that takes in stops, the list constructor, setStops, addStop and makeRamp, ends in
 * normalizeStops(), and the sampling code relies on the result: colorAt() searches a sorted list
 * and hands two canonical colours to interpolateColor(). colors() only computes positions and
 * leaves clamping, reversal and blending to colorAt(). Colour text is read in parseColor() and
 * written in colorText(), so what counts as a colour is decided in one place. Unreadable input
 * gives an empty string or a dropped stop, not an exception.
 */
#include "core/symbology/GisColorRamp.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Quillmere::Core::Symbology {

namespace {

// Stops closer than this are one stop; the same bound guards the blend
// between two stops against a division by (almost) zero.
constexpr double kStopEpsilon = std::numeric_limits<double>::epsilon();

// Compares UTF-16 code units against the ASCII ranges, so digits of other scripts give -1 too.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Two characters as one base-16 number, or -1 when either is no hexadecimal
// digit.
int hexPair(QChar high, QChar low)
{
    const int h = hexDigit(high);
    const int l = hexDigit(low);
    if (h < 0 || l < 0)
        return -1;
    return h * 16 + l;
}

// Keeps both digit indices in colorText() within 0..15.
int clampChannel(int value)
{
    return std::clamp(value, 0, 255);
}

} // namespace

GisColorRamp::GisColorRamp(QString name)
    : m_name(std::move(name))
{
}

GisColorRamp::GisColorRamp(QString name, QList<GisColorRampStop> stops)
    : m_name(std::move(name))
    , m_stops(std::move(stops))
{
    normalizeStops();
}

void GisColorRamp::setStops(QList<GisColorRampStop> stops)
{
    m_stops = std::move(stops);
    normalizeStops();
}

void GisColorRamp::addStop(const GisColorRampStop& stop)
{
    m_stops.append(stop);
    // The new stop is last before the stable sort, so at exactly the position of an existing stop
    // it comes after that one and replaces it.
    normalizeStops();
}

void GisColorRamp::normalizeStops()
{
    QList<GisColorRampStop> kept;
    kept.reserve(m_stops.size());
    for (const GisColorRampStop& stop : std::as_const(m_stops)) {
        if (!std::isfinite(stop.position))
            continue;
        // Rewriting the colour here, for example "abc" to "#AABBCC", is what lets colorAt() return
        // a stop's text directly and blend without a parse failure.
        QString color = normalizedColor(stop.color);
        if (color.isEmpty())
            continue;
        kept.append(GisColorRampStop { std::clamp(stop.position, 0.0, 1.0), std::move(color) });
    }

    // Stability matters: stops at equal positions keep their input order, and the merge below
    // depends on that to let the later one win.
    std::stable_sort(kept.begin(), kept.end(),
        [](const GisColorRampStop& a, const GisColorRampStop& b) { return a.position < b.position; });

    QList<GisColorRampStop> result;
    result.reserve(kept.size());
    for (GisColorRampStop& stop : kept) {
        // The replacement brings its own position along, so the next stop is compared with the
        // survivor, not with the stop it displaced.
        if (!result.isEmpty() && std::abs(result.last().position - stop.position) <= kStopEpsilon)
            result.last() = std::move(stop);
        else
            result.append(std::move(stop));
    }
    m_stops = std::move(result);
}

QString GisColorRamp::colorAt(double position, bool reversed) const
{
    if (m_stops.isEmpty() || std::isnan(position))
        return QString();

    // Infinities pass the NaN test above and end up at 0 or 1 here.
    double p = std::clamp(position, 0.0, 1.0);
    if (reversed)
        p = 1.0 - p;

    const GisColorRampStop& first = m_stops.first();
    if (m_stops.size() == 1 || p <= first.position)
        return first.color;
    const GisColorRampStop& last = m_stops.last();
    if (p >= last.position)
        return last.color;

    // The first stop is below p and the last above it, so a later stop at or
    // above p exists.
    qsizetype i = 1;
    // Example with stops at 0, 0.25, 0.5, 0.75 and 1 and p = 0.1: the loop stops at i = 1, and the
    // blend factor is 0.1 / 0.25 = 0.4. From "#440154" to "#3B528B" that gives "#40216A".
    while (m_stops.at(i).position < p)
        ++i;
    const GisColorRampStop& lower = m_stops.at(i - 1);
    const GisColorRampStop& upper = m_stops.at(i);
    const double span = upper.position - lower.position;
    if (span <= kStopEpsilon)
        return upper.color;
    return interpolateColor(lower.color, upper.color, (p - lower.position) / span);
}

QList<QString> GisColorRamp::colors(int count, GisColorRampMode mode, bool reversed) const
{
    QList<QString> result;
    if (count <= 0 || m_stops.isEmpty())
        return result;
    result.reserve(count);
    // Handled apart because the Endpoints formula would divide 0 by 0 for one colour.
    if (count == 1) {
        result.append(colorAt(0.5, reversed));
        return result;
    }
    const double n = static_cast<double>(count);
    for (int i = 0; i < count; ++i) {
        // For four colours, ClassCenters gives 0.125, 0.375, 0.625 and 0.875, and Endpoints gives
        // 0, 1/3, 2/3 and 1.
        const double position = mode == GisColorRampMode::ClassCenters ? (static_cast<double>(i) + 0.5) / n
                                                                       : static_cast<double>(i) / (n - 1.0);
        result.append(colorAt(position, reversed));
    }
    return result;
}

bool GisColorRamp::parseColor(const QString& text, int& red, int& green, int& blue)
{
    QString s = text.trimmed();
    if (!s.startsWith(QLatin1Char('#')))
        s.prepend(QLatin1Char('#'));

    // The short form has one digit per channel, read doubled.
    const bool shortForm = s.size() == 4;
    // The number sign is present by now, so the lengths 4 and 7 stand for three and six digits.
    if (!shortForm && s.size() != 7)
        return false;
    int* const channels[3] = { &red, &green, &blue };
    for (int c = 0; c < 3; ++c) {
        const QChar high = s.at(shortForm ? 1 + c : 1 + 2 * c);
        const int value = hexPair(high, shortForm ? high : s.at(2 + 2 * c));
        // A channel that is no number reads as 0 and ends the parse; later
        // channels stay as they were.
        if (value < 0) {
            *channels[c] = 0;
            return false;
        }
        *channels[c] = value;
    }
    return true;
}

QString GisColorRamp::colorText(int red, int green, int blue)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    const int channels[3] = { clampChannel(red), clampChannel(green), clampChannel(blue) };
    // The first character keeps the fill, which is the number sign; the loop overwrites the other
    // six. A channel of 232 becomes 14 and 8, written "E8".
    QString text(7, QLatin1Char('#'));
    for (int c = 0; c < 3; ++c) {
        text[1 + 2 * c] = QLatin1Char(digits[channels[c] / 16]);
        text[2 + 2 * c] = QLatin1Char(digits[channels[c] % 16]);
    }
    return text;
}

QString GisColorRamp::normalizedColor(const QString& text)
{
    int r = 0;
    int g = 0;
    int b = 0;
    if (!parseColor(text, r, g, b))
        return QString();
    return colorText(r, g, b);
}

QString GisColorRamp::interpolateColor(const QString& from, const QString& to, double t)
{
    int r0 = 0;
    int g0 = 0;
    int b0 = 0;
    int r1 = 0;
    int g1 = 0;
    int b1 = 0;
    if (!parseColor(from, r0, g0, b0) || !parseColor(to, r1, g1, b1) || std::isnan(t))
        return QString();
    const double f = std::clamp(t, 0.0, 1.0);
    // The integer difference first, then one rounding (std::lround rounds
    // halves away from zero); the result lies between the two channels.
    const auto blend = [f](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * f)); };
    return colorText(blend(r0, r1), blend(g0, g1), blend(b0, b1));
}

GisColorRamp makeRamp(const QString& name, std::initializer_list<QString> colors)
{
    QList<GisColorRampStop> stops;
    stops.reserve(static_cast<qsizetype>(colors.size()));
    const std::size_t n = colors.size();
    std::size_t i = 0;
    for (const QString& color : colors) {
        // Five colours land on 0, 0.25, 0.5, 0.75 and 1. One colour would otherwise divide 0 by 0,
        // and an empty list never enters the loop and gives an empty ramp.
        const double position = n == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(n - 1);
        stops.append(GisColorRampStop { position, color });
        ++i;
    }
    return GisColorRamp(name, std::move(stops));
}

} // namespace Quillmere::Core::Symbology
