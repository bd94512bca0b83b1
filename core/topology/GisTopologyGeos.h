#pragma once

#include "core/shapes/GisShapePolygon.h"
#include "core/topology/GisTopology.h"
#include "core/topology/GisTopologyCombineType.h"

#include <QList>
#include <QtGlobal>

#include <cstddef>
#include <memory>

namespace Quillmere::Core::Topology {

// Polygon booleans of GisTopology through GEOS's reentrant C API. Internal to
// the core library: not exported, and GEOS's headers stay in the source.
//
// An engine polygon is a list of rings read by the non-zero winding rule: a
// ring inside another is a hole only when it runs the other way. Going in,
// every ring is cleaned (vertices that are not finite numbers or lie at 1e128
// or beyond, and exact repeats, are dropped; the ring is closed; fewer than
// four points drop it). A polygon whose rings GEOS finds valid as shells with
// holes running opposite to their shell goes in as it is. Any other polygon (a
// ring that crosses or touches itself, a spike, rings that overlap, a ring
// inside another running the same way) is made valid first: its rings are
// noded together, the faces between them are formed, and the faces whose
// winding number is not zero are united, which is the region the winding rule
// gives.
//
// Coming out, each polygon of GEOS's answer, in GEOS's order, gives its shell
// and then its holes, each closed, the holes running opposite to the shell.
// Shells run the way the first operand's outer ring runs (its ring of
// largest area; the next operand's when it has none, counter-clockwise when
// none has one). No ring passes through one of its points twice: a hole that
// meets its shell at a point, or two pieces that meet at a corner, are rings
// of their own.
//
// Every thread has its own GEOS context, made at its first use and released
// when the thread ends, so engines on different threads share nothing.
class GisTopologyGeos
{
public:
    using Part = Shapes::GisShapePart;
    using Polygon = Shapes::GisShapePolygon;
    using FlatRings = GisTopology::FlatRings;

    // The rings of a combined with b.
    static QList<Part> Combine(const Polygon& a, const Polygon& b, GisTopologyCombineType type);
    // The same for polygons of one ring each, given as countA and countB
    // x, y pairs, the rings answered as pairs too: no point list is built on
    // either side.
    static void Combine(const double* a, std::size_t countA, const double* b, std::size_t countB,
        GisTopologyCombineType type, FlatRings& rings);

    // The union of the polygons added, in one of two ways: all at once
    // (GEOS's unary union over every polygon, which groups them by place), or
    // in steps as they are added, each joined with the earlier ones in a
    // balanced tree over the order of adding, so that the caller can stop
    // between any two polygons with the union of those before.
    class ListUnion
    {
    public:
        explicit ListUnion(bool inSteps);
        ~ListUnion();
        ListUnion(const ListUnion&) = delete;
        ListUnion& operator=(const ListUnion&) = delete;

        // The polygon is read at once; it need not outlive the call.
        void add(const Polygon& polygon);
        // The rings of the union of everything added; shells run the way the
        // first polygon's outer ring runs.
        QList<Part> rings();

    private:
        struct State;
        std::unique_ptr<State> m_state;
    };

    // Vertices handed to GEOS's boolean operations by this process so far: a
    // count of the work done, read by tests and profiles.
    static qint64 VerticesCombined();
};

} // namespace Quillmere::Core::Topology
