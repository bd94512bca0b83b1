// quillmere_demo_check FILE: checks a screenshot of the example host for the
// drawn map. The map's background (228 grey) and the sample's polygons in the
// default fill blended over it (about 204, 216, 213) must each cover a good
// share of the window; an empty or unreadable image, or a map that was not
// drawn, fails with status 1.

#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace {

bool near(const QColor& colour, int red, int green, int blue, int tolerance)
{
    return std::abs(colour.red() - red) <= tolerance && std::abs(colour.green() - green) <= tolerance
        && std::abs(colour.blue() - blue) <= tolerance;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillmere_demo_check FILE\n");
        return 2;
    }
    const QImage image(QString::fromLocal8Bit(argv[1]));
    if (image.isNull()) {
        std::fprintf(stderr, "quillmere_demo_check: cannot read %s\n", argv[1]);
        return 1;
    }
    long long background = 0;
    long long fill = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            if (near(colour, 228, 228, 228, 0))
                ++background;
            else if (near(colour, 204, 216, 213, 3))
                ++fill;
        }
    }
    const double total = double(image.width()) * image.height();
    std::printf("%s: %d x %d, background %.1f %%, polygon fill %.1f %%\n", argv[1], image.width(), image.height(),
        100.0 * background / total, 100.0 * fill / total);
    // The sample's counties cover about a third of the map at full extent.
    if (background < total * 0.2 || fill < total * 0.1) {
        std::fprintf(stderr, "quillmere_demo_check: the map is not drawn as expected\n");
        return 1;
    }
    return 0;
}
