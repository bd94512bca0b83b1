/*
 * Feeds lists of rings to orientPolygonRings, which works in place, and checks both the direction
 * and the order that come out. Shells must end up clockwise on screen with their holes
 * anticlockwise behind them, whatever direction and order they came in. A table of cases covers
 * nesting and touching rings, and a second test covers rings too small to have a direction.
 */
#include "viewer/rendering/PolygonRingOrientation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using Quillmere::Viewer::Rendering::orientPolygonRings;

// Twice the signed area in screen coordinates (y down): positive clockwise.
double signedArea(const QPolygonF& ring)
{
    // Shoelace sum over the edges, the modulo joining the last point to the first. A 100 by 100
    // square at the origin gives 20000. A repeated closing point adds 0, and so does an empty
    // ring.
    double sum = 0;
    for (qsizetype i = 0; i < ring.size(); ++i) {
        const QPointF& a = ring[i];
        const QPointF& b = ring[(i + 1) % ring.size()];
        sum += a.x() * b.y() - b.x() * a.y();
    }
    return sum;
}

// Taking the ring by value leaves the caller's ring alone, so the table can use one shape in both
// directions.
QPolygonF reversed(QPolygonF ring)
{
    std::reverse(ring.begin(), ring.end());
    return ring;
}

// The corners go top left, top right, bottom right, bottom left, which gives a positive
// signedArea.
QPolygonF square(double left, double top, double side)
{
    return QPolygonF(QList<QPointF> {
        { left, top }, { left + side, top }, { left + side, top + side }, { left, top + side } });
}

TEST(PolygonRingOrientation, ShellsRunOneWayAndHolesTheOther)
{
    const QPolygonF shell = square(0, 0, 100);
    const QPolygonF hole = square(20, 20, 60);
    const QPolygonF island = square(40, 40, 20);
    const QPolygonF other = square(200, 0, 50);
    QPolygonF closedShell = shell;
    closedShell.append(shell.first());
    // Touches the shell at its corner, otherwise inside it.
    const QPolygonF cornerHole(QList<QPointF> { { 0, 0 }, { 50, 20 }, { 20, 50 } });
    // Every vertex on the shell's edges, the ring itself inside.
    const QPolygonF diamondHole(QList<QPointF> { { 50, 0 }, { 100, 50 }, { 50, 100 }, { 0, 50 } });

    struct Case
    {
        const char* name;
        QList<QPolygonF> rings;
        std::vector<int> expectedSigns;
        // Input index of each output ring: every shell comes with its holes
        // right behind it.
        std::vector<int> expectedOrder;
    };
    // Lies inside the shell named other. With the rings given as shell, other, hole, otherHole,
    // the output takes inputs 0, 2, 1, 3, each hole moving up behind its own shell.
    const QPolygonF otherHole = square(210, 10, 10);
    const Case cases[] = {
        { "one clockwise ring", { shell }, { 1 }, { 0 } },
        { "one anticlockwise ring", { reversed(shell) }, { 1 }, { 0 } },
        { "shell and hole as given", { shell, hole }, { 1, -1 }, { 0, 1 } },
        { "shell and hole both clockwise", { shell, reversed(hole) }, { 1, -1 }, { 0, 1 } },
        { "shell and hole both anticlockwise", { reversed(shell), hole }, { 1, -1 }, { 0, 1 } },
        { "hole listed first", { reversed(hole), reversed(shell) }, { 1, -1 }, { 1, 0 } },
        { "closed rings", { closedShell, hole }, { 1, -1 }, { 0, 1 } },
        { "island in a hole", { shell, reversed(hole), reversed(island) }, { 1, -1, 1 }, { 0, 1, 2 } },
        { "two disjoint shells", { shell, reversed(other) }, { 1, 1 }, { 0, 1 } },
        { "holes listed after both shells", { shell, other, hole, otherHole }, { 1, -1, 1, -1 }, { 0, 2, 1, 3 } },
        { "hole touching the shell at a vertex", { shell, reversed(cornerHole) }, { 1, -1 }, { 0, 1 } },
        { "hole touching the shell at every vertex", { shell, reversed(diamondHole) }, { 1, -1 }, { 0, 1 } },
    };

    for (const Case& c : cases) {
        QList<QPolygonF> rings = c.rings;
        orientPolygonRings(rings);
        // The loop below indexes the expectations by output position, so a wrong count has to stop
        // the test here.
        ASSERT_EQ(rings.size(), c.rings.size()) << c.name;
        for (qsizetype i = 0; i < rings.size(); ++i) {
            const double area = signedArea(rings[i]);
            EXPECT_EQ(area > 0 ? 1 : -1, c.expectedSigns[static_cast<std::size_t>(i)]) << c.name << " ring " << i;
            // The expected input ring, at most reversed.
            const QPolygonF& input = c.rings[c.expectedOrder[static_cast<std::size_t>(i)]];
            EXPECT_TRUE(rings[i] == input || rings[i] == reversed(input)) << c.name << " ring " << i;
        }
    }
}

TEST(PolygonRingOrientation, DegenerateRingsAreLeftAloneAndGoLast)
{
    const QPolygonF line(QList<QPointF> { { 0, 0 }, { 10, 10 } });
    const QPolygonF flat(QList<QPointF> { { 0, 0 }, { 5, 0 }, { 10, 0 } });
    // The output takes inputs 1, 3, 0, 2: rings of three or more points keep their order in front,
    // and those with fewer follow in theirs.
    QList<QPolygonF> rings { line, flat, QPolygonF(), reversed(square(0, 0, 10)) };
    orientPolygonRings(rings);
    // A flat ring of three points has no way to run and stays as it is.
    EXPECT_EQ(rings[0], flat);
    EXPECT_GT(signedArea(rings[1]), 0);
    EXPECT_EQ(rings[2], line);
    EXPECT_TRUE(rings[3].isEmpty());

    QList<QPolygonF> none;
    orientPolygonRings(none);
    EXPECT_TRUE(none.isEmpty());
}

} // namespace
