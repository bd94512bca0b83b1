/*
 * Implements polygon geometry over a plain list of rings: bounds, hit testing, simplification,
 * format conversion and the choice of a label position. Labelling chains several methods: the area
 * centroid is tried first, and when it falls outside, a grid search scores the inside candidates
 * by their distance to the boundary. Segment distances and simplification are forwarded to the
 * polyline class, so lines and rings share one algorithm. The reading methods parse into a
 * separate object and replace the rings only afterwards.
 */
#include "core/shapes/GisShapePolygon.h"

#include "core/serialization/geojson/GisGeoJsonReader.h"
#include "core/serialization/geojson/GisGeoJsonWriter.h"
#include "core/serialization/wkb/GisWkbReader.h"
#include "core/serialization/wkb/GisWkbWriter.h"
#include "core/serialization/wkt/GisWktReader.h"
#include "core/serialization/wkt/GisWktWriter.h"
#include "core/shapes/GisShapeParts.h"
#include "core/shapes/GisShapePolyline.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace Quillmere::Core::Shapes {

using Serialization::GeoJson::GisGeoJsonReader;
using Serialization::GeoJson::GisGeoJsonWriter;
using Serialization::Wkb::GisWkbReader;
using Serialization::Wkb::GisWkbWriter;
using Serialization::Wkt::GisWktReader;
using Serialization::Wkt::GisWktWriter;

namespace {
// Rings whose absolute area is below this are treated as degenerate when
// computing an area centroid.
constexpr double kMinCentroidArea = 1e-12;
// The interior-point search tries a (kGridSteps + 1)^2 grid over the extent,
// border included.
constexpr int kGridSteps = 10;

// The ring test of contains, without its extent test: callers that already
// hold the extent pass over the vertices once less.
bool insideAnyRing(const GisShapePoint& point, const QList<GisShapePart>& rings)
{
    for (const GisShapePart& ring : rings) {
        if (GisShapePolygon::pointInPolygon(point, ring))
            return true;
    }
    return false;
}
} // namespace

GisShapePolygon::~GisShapePolygon() = default;

GisExtent GisShapePolygon::extent() const
{
    return Detail::partsExtent(m_parts);
}

bool GisShapePolygon::isEmpty() const
{
    return Detail::partsAreEmpty(m_parts);
}

bool GisShapePolygon::contains(const GisShapePoint& point, double) const
{
    return extent().contains(point) && insideAnyRing(point, m_parts);
}

std::unique_ptr<GisShape> GisShapePolygon::clone() const
{
    auto copy = std::make_unique<GisShapePolygon>();
    // The list is implicitly shared, so the rings are duplicated only once one of the two shapes
    // changes them.
    copy->m_parts = m_parts;
    // Covers id and attributes only; the type code of the copy is the one its constructor set.
    copyAttributesTo(*copy);
    return copy;
}

std::unique_ptr<GisShape> GisShapePolygon::simplify(double tolerance) const
{
    auto result = std::make_unique<GisShapePolygon>();
    for (const GisShapePart& ring : m_parts) {
        GisShapePart prepared = ring;
        bool closed = false;
        // The size test must come first, since first() and last() need a non-empty list. Closure
        // means exactly equal coordinates, without a tolerance.
        if (ring.size() > 2 && ring.first().x() == ring.last().x() && ring.first().y() == ring.last().y()) {
            // Simplify without the repeated vertex so that the chord runs from the
            // first to the last distinct vertex; the ring is closed again below.
            prepared.removeLast();
            closed = true;
        }
        GisShapePart simplified = simplifyPart(prepared, tolerance);
        // Fewer than three distinct vertices enclose no area, so the ring is dropped. The closed
        // square (0,0), (10,0), (10,10), (0,10), (0,0) is reduced as four vertices against the
        // chord from (0,0) to (0,10). Both other corners lie 10 away: tolerance 20 leaves two
        // vertices and the ring goes, while tolerance 1 keeps all four and the closing vertex is
        // added back.
        if (simplified.size() < 3)
            continue;
        if (closed)
            simplified.append(simplified.first());
        result->m_parts.append(std::move(simplified));
    }
    copyAttributesTo(*result);
    return result;
}

QString GisShapePolygon::toWkt() const
{
    if (isEmpty())
        return QStringLiteral("POLYGON EMPTY");
    return GisWktWriter::writePolygon(*this);
}

void GisShapePolygon::fromWkt(const QString& text)
{
    GisShapePolygon read = GisWktReader::readPolygon(text);
    m_parts = std::move(read.m_parts);
    // Set again on each read because setShapeType may have stored some other code since
    // construction.
    setShapeType(GisShapeType::Polygon);
}

QByteArray GisShapePolygon::toWkb() const
{
    return GisWkbWriter::writePolygon(*this);
}

void GisShapePolygon::fromWkb(const QByteArray& bytes)
{
    // takePartsOf throws on a null result or one of another class before the assignment happens,
    // so the present rings survive such a failure.
    m_parts
        = Detail::takePartsOf<GisShapePolygon>(GisWkbReader::read(bytes), "WKB geometry is not a polygon.");
    setShapeType(GisShapeType::Polygon);
}

QString GisShapePolygon::toGeoJson() const
{
    return GisGeoJsonWriter::writePolygonString(*this);
}

void GisShapePolygon::fromGeoJson(const QString& text)
{
    m_parts = Detail::takePartsOf<GisShapePolygon>(
        GisGeoJsonReader::read(text), "GeoJSON geometry is not a polygon.");
    setShapeType(GisShapeType::Polygon);
}

GisShapePoint GisShapePolygon::centroid() const
{
    // The first ring that yields a centroid decides alone; areas of later rings are neither added
    // nor subtracted.
    for (const GisShapePart& ring : m_parts) {
        if (ring.size() <= 2)
            continue;
        // An empty result marks a ring with negligible area. For (0,0), (4,0), (8,0) the area is
        // zero, so with no other ring the vertex mean below gives (4,0).
        GisShapePoint c = calculatePolygonCentroid(ring);
        if (!c.isEmpty())
            return c;
    }
    // The vertex mean, summed relative to the first vertex for the same
    // reason as the area centroid.
    const GisShapePoint* first = nullptr;
    double sumX = 0.0;
    double sumY = 0.0;
    int count = 0;
    for (const GisShapePart& ring : m_parts) {
        for (const GisShapePoint& p : ring) {
            if (first == nullptr)
                first = &p;
            sumX += p.x() - first->x();
            sumY += p.y() - first->y();
            ++count;
        }
    }
    if (count == 0)
        return GisShapePoint();
    return GisShapePoint(first->x() + sumX / count, first->y() + sumY / count);
}

GisShapePoint GisShapePolygon::labelPoint() const
{
    // Concave shapes are why the centroid is checked. A closed U with outer size 10 x 10 and a
    // notch from x 2 to 8 above y 2 has its centroid near (5, 4.08), inside the notch. The grid
    // then has steps of 1, and (1,1), at distance 1 from the boundary, is chosen.
    GisShapePoint c = centroid();
    if (!c.isEmpty() && contains(c, 0.0))
        return c;
    GisShapePoint p = findInteriorPoint();
    return p.isEmpty() ? c : p;
}

GisShapePoint GisShapePolygon::findInteriorPoint() const
{
    const GisExtent bounds = extent();
    if (bounds.isEmpty())
        return GisShapePoint();
    const double width = bounds.width();
    const double height = bounds.height();
    double best = -std::numeric_limits<double>::max();
    GisShapePoint bestPoint;
    for (int i = 0; i <= kGridSteps; ++i) {
        for (int j = 0; j <= kGridSteps; ++j) {
            const GisShapePoint candidate(
                bounds.xMin() + i * width / kGridSteps, bounds.yMin() + j * height / kGridSteps);
            // contains(candidate, 0) with the extent computed once for the grid.
            if (!bounds.contains(candidate) || !insideAnyRing(candidate, m_parts))
                continue;
            const double d = distanceToBoundary(candidate);
            // Strictly greater, so among equally distant candidates the first one stays: lowest x,
            // then lowest y.
            if (d > best) {
                best = d;
                bestPoint = candidate;
            }
        }
    }
    return bestPoint;
}

double GisShapePolygon::distanceToBoundary(const GisShapePoint& point) const
{
    double best = std::numeric_limits<double>::max();
    // Segments of every ring count, including those of holes, so a candidate close to a hole's
    // edge scores as low as one close to the outer edge.
    for (const GisShapePart& ring : m_parts) {
        for (qsizetype i = 0; i + 1 < ring.size(); ++i) {
            const double d = distancePointToSegment(point, ring[i], ring[i + 1]);
            if (d < best)
                best = d;
        }
    }
    return best;
}

double GisShapePolygon::distancePointToSegment(
    const GisShapePoint& p, const GisShapePoint& a, const GisShapePoint& b)
{
    return GisShapePolyline::distancePointToSegment(p, a, b);
}

void GisShapePolygon::simplifyDouglasPeucker(
    const GisShapePart& points, int start, int end, double tolerance, QList<bool>& keep)
{
    GisShapePolyline::simplifyDouglasPeucker(points, start, end, tolerance, keep);
}

GisShapePart GisShapePolygon::simplifyPart(const GisShapePart& points, double tolerance)
{
    return GisShapePolyline::simplifyPart(points, tolerance);
}

bool GisShapePolygon::pointInPolygon(const GisShapePoint& point, const GisShapePart& ring)
{
    const qsizetype n = ring.size();
    if (n < 3)
        return false;
    const double px = point.x();
    const double py = point.y();
    bool inside = false;
    // j trails i by one and starts at the last vertex, which brings in the closing edge of an open
    // ring. In a closed ring that edge joins two equal points, so it never passes the crossing
    // test.
    for (qsizetype i = 0, j = n - 1; i < n; j = i++) {
        const double xi = ring[i].x();
        const double yi = ring[i].y();
        const double xj = ring[j].x();
        const double yj = ring[j].y();
        // Counts edges crossed by a ray running from the point towards larger x. The first
        // condition holds only when the ends lie on different sides of py, so the divisor yj - yi
        // is never zero. For (5,5) in a square from 0 to 10, the side at x = 10 flips the flag and
        // the side at x = 0 does not, leaving it true. An edge with a NaN coordinate never flips
        // it.
        if ((yi > py) != (yj > py) && px < xi + (xj - xi) * (py - yi) / (yj - yi))
            inside = !inside;
    }
    return inside;
}

GisShapePoint GisShapePolygon::calculatePolygonCentroid(const GisShapePart& ring)
{
    const qsizetype n = ring.size();
    if (n == 0)
        return GisShapePoint();
    // Summed relative to the first vertex and moved back at the end: on
    // absolute coordinates near 1e7 the shoelace terms are near 1e14 and the
    // centroid of anything small came out tens of units, or kilometres, away.
    const double x0 = ring[0].x();
    const double y0 = ring[0].y();
    double twiceArea = 0.0;
    double cx = 0.0;
    double cy = 0.0;
    for (qsizetype i = 0; i < n; ++i) {
        const double ax = ring[i].x() - x0;
        const double ay = ring[i].y() - y0;
        const double bx = ring[(i + 1) % n].x() - x0;
        const double by = ring[(i + 1) % n].y() - y0;
        // Twice the signed area of the triangle formed by this edge and the first vertex. The edge
        // from a repeated closing vertex adds zero, so open and closed rings give the same
        // centroid.
        const double c = ax * by - bx * ay;
        twiceArea += c;
        cx += (ax + bx) * c;
        cy += (ay + by) * c;
    }
    const double area = 0.5 * twiceArea;
    // Written as a negated comparison so that a NaN area is also rejected here.
    if (!(std::abs(area) >= kMinCentroidArea))
        return GisShapePoint();
    // The area keeps its sign, which cancels against that of cx and cy, so ring direction does not
    // matter. For the square from (10,10) to (14,14) the area is 16 and cx and cy are 192; 192 /
    // 96 = 2, which gives (12,12).
    return GisShapePoint(x0 + cx / (6.0 * area), y0 + cy / (6.0 * area));
}

} // namespace Quillmere::Core::Shapes
