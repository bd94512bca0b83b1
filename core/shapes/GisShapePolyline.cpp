/*
 * Implements line geometry as a list of parts, with hit testing by distance, simplification and
 * format conversion. The static routines at the end do the numeric work and also serve the polygon
 * class. simplifyPart sets up one keep flag per vertex, simplifyDouglasPeucker raises the flags
 * using distancePointToSegment as its measure, and simplifyPart then collects the flagged vertices
 * in their original order.
 */
#include "core/shapes/GisShapePolyline.h"

#include "core/serialization/geojson/GisGeoJsonReader.h"
#include "core/serialization/geojson/GisGeoJsonWriter.h"
#include "core/serialization/wkb/GisWkbReader.h"
#include "core/serialization/wkb/GisWkbWriter.h"
#include "core/serialization/wkt/GisWktReader.h"
#include "core/serialization/wkt/GisWktWriter.h"
#include "core/shapes/GisShapeParts.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Quillmere::Core::Shapes {

using Serialization::GeoJson::GisGeoJsonReader;
using Serialization::GeoJson::GisGeoJsonWriter;
using Serialization::Wkb::GisWkbReader;
using Serialization::Wkb::GisWkbWriter;
using Serialization::Wkt::GisWktReader;
using Serialization::Wkt::GisWktWriter;

GisShapePolyline::~GisShapePolyline() = default;

GisExtent GisShapePolyline::extent() const
{
    return Detail::partsExtent(m_parts);
}

bool GisShapePolyline::isEmpty() const
{
    return Detail::partsAreEmpty(m_parts);
}

bool GisShapePolyline::contains(const GisShapePoint& point, double tolerance) const
{
    for (const GisShapePart& part : m_parts) {
        for (qsizetype i = 0; i + 1 < part.size(); ++i) {
            // A distance equal to the tolerance is a hit, a NaN distance is not. A part with a
            // single vertex has no segment and so cannot be hit.
            if (distancePointToSegment(point, part[i], part[i + 1]) <= tolerance)
                return true;
        }
    }
    return false;
}

std::unique_ptr<GisShape> GisShapePolyline::clone() const
{
    auto copy = std::make_unique<GisShapePolyline>();
    copy->m_parts = m_parts;
    copyAttributesTo(*copy);
    return copy;
}

std::unique_ptr<GisShape> GisShapePolyline::simplify(double tolerance) const
{
    auto result = std::make_unique<GisShapePolyline>();
    for (const GisShapePart& part : m_parts) {
        GisShapePart simplified = simplifyPart(part, tolerance);
        // Only parts that came in with fewer than two vertices are dropped here, because
        // simplifyPart always keeps both ends of a longer one.
        if (simplified.size() >= 2)
            result->m_parts.append(std::move(simplified));
    }
    copyAttributesTo(*result);
    return result;
}

QString GisShapePolyline::toWkt() const
{
    if (isEmpty())
        return QStringLiteral("LINESTRING EMPTY");
    return GisWktWriter::writePolyline(*this);
}

void GisShapePolyline::fromWkt(const QString& text)
{
    // Trimmed first so that the keyword stands at the very start for the prefix test that picks
    // the reader.
    const QString trimmed = text.trimmed();
    GisShapePolyline read = GisWktReader::startsWith(trimmed, QStringLiteral("MULTILINESTRING"))
        ? GisWktReader::readMultiLineString(trimmed)
        : GisWktReader::readLineString(trimmed);
    m_parts = std::move(read.m_parts);
    setShapeType(GisShapeType::Polyline);
}

QByteArray GisShapePolyline::toWkb() const
{
    return GisWkbWriter::writePolyline(*this);
}

void GisShapePolyline::fromWkb(const QByteArray& bytes)
{
    m_parts
        = Detail::takePartsOf<GisShapePolyline>(GisWkbReader::read(bytes), "WKB geometry is not a polyline.");
    setShapeType(GisShapeType::Polyline);
}

QString GisShapePolyline::toGeoJson() const
{
    return GisGeoJsonWriter::writePolylineString(*this);
}

void GisShapePolyline::fromGeoJson(const QString& text)
{
    m_parts = Detail::takePartsOf<GisShapePolyline>(
        GisGeoJsonReader::read(text), "GeoJSON geometry is not a polyline.");
    setShapeType(GisShapeType::Polyline);
}

double GisShapePolyline::distancePointToSegment(
    const GisShapePoint& p, const GisShapePoint& a, const GisShapePoint& b)
{
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    // Both ends coincide, so there is no direction to project on and the distance to that one
    // point is the answer.
    if (dx == 0.0 && dy == 0.0) {
        const double ex = p.x() - a.x();
        const double ey = p.y() - a.y();
        return std::sqrt(ex * ex + ey * ey);
    }
    // Position of the projection along the segment, 0 at a and 1 at b. With a = (0,0) and b =
    // (10,0), the point (3,4) gives t = 0.3 and distance 4; the point (13,4) gives 1.3, which is
    // clamped to 1, and distance 5 to b.
    double t = ((p.x() - a.x()) * dx + (p.y() - a.y()) * dy) / (dx * dx + dy * dy);
    // std::clamp would pass a NaN through, so it is handled apart by measuring to b. It can arise
    // even from finite input, as when the squares of very small differences underflow and leave
    // 0/0.
    if (std::isnan(t))
        t = 1.0;
    else
        t = std::clamp(t, 0.0, 1.0);
    const double ex = p.x() - (a.x() + t * dx);
    const double ey = p.y() - (a.y() + t * dy);
    return std::sqrt(ex * ex + ey * ey);
}

void GisShapePolyline::simplifyDouglasPeucker(
    const GisShapePart& points, int start, int end, double tolerance, QList<bool>& keep)
{
    // An explicit stack of (start, end) spans in place of recursion: the
    // decision for one span depends only on its own vertices, so the order in
    // which spans are processed does not change which vertices are kept, and a
    // line of a million vertices cannot overflow a render worker's stack.
    const GisShapePoint* pts = points.constData();
    std::vector<std::pair<int, int>> spans;
    spans.emplace_back(start, end);
    while (!spans.empty()) {
        const auto [s, e] = spans.back();
        spans.pop_back();
        // Neighbouring vertices have nothing between them to decide on.
        if (e <= s + 1)
            continue;
        // Below any real distance, so even a vertex lying on the chord becomes a candidate. NaN
        // distances never compare greater; if all are NaN, index stays -1 and the span ends.
        double maxDistance = -1.0;
        int index = -1;
        for (int i = s + 1; i < e; ++i) {
            const double d = distancePointToSegment(pts[i], pts[s], pts[e]);
            // Strictly greater: on equal distances the first index stays.
            if (d > maxDistance) {
                maxDistance = d;
                index = i;
            }
        }
        // When even the farthest vertex is within tolerance, the whole interior of the span goes.
        // For (0,0), (5,3), (10,0) the middle vertex lies 3 away: tolerance 1 keeps it, tolerance
        // 3 does not.
        if (index >= 0 && maxDistance > tolerance) {
            keep[index] = true;
            // The kept vertex becomes an end of both halves: span (0,4) split at 2 leaves (0,2)
            // and (2,4). Each is shorter than its parent, so the loop ends.
            spans.emplace_back(index, e);
            spans.emplace_back(s, index);
        }
    }
}

GisShapePart GisShapePolyline::simplifyPart(const GisShapePart& points, double tolerance)
{
    // The negated test also catches NaN, so a zero, negative or NaN tolerance returns the part
    // unchanged.
    if (points.size() <= 2 || !(tolerance > 0.0))
        return points;
    const qsizetype n = points.size();
    QList<bool> keep(n, false);
    // The ends are flagged here because the pass below raises flags for interior vertices only.
    keep[0] = true;
    keep[n - 1] = true;
    simplifyDouglasPeucker(points, 0, static_cast<int>(n - 1), tolerance, keep);
    GisShapePart result;
    for (qsizetype i = 0; i < n; ++i) {
        if (keep[i])
            result.append(points[i]);
    }
    return result;
}

} // namespace Quillmere::Core::Shapes
