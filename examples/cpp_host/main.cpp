// quillmere_cpp_host [--screenshot FILE] [DATA_FILE]
//
// The map in a Qt program of one's own: a QApplication, a GisViewer that
// opens a data file (the North Carolina counties of the source tree when none
// is given) and shows it. With --screenshot the program waits until the map
// is drawn (at most 30 seconds), saves the viewer as a PNG and exits.

#include "viewer/GisViewer.h"
#include "viewer/loading/LayerLoadOptions.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

#ifndef QUILLMERE_CPP_HOST_DEFAULT_FILE
#define QUILLMERE_CPP_HOST_DEFAULT_FILE "tests/data/vector/nc.shp"
#endif

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    QString screenshot;
    if (arguments.value(0) == QLatin1String("--screenshot")) {
        if (arguments.size() < 2) {
            std::fprintf(stderr, "usage: quillmere_cpp_host [--screenshot FILE] [DATA_FILE]\n");
            return 2;
        }
        screenshot = arguments.at(1);
        arguments = arguments.mid(2);
    }
    const QString path = arguments.value(0, QStringLiteral(QUILLMERE_CPP_HOST_DEFAULT_FILE));

    Quillmere::Viewer::GisViewer viewer;
    viewer.resize(1024, 768);
    Quillmere::Viewer::Loading::LayerLoadOptions options;
    // The sample stays as it is: no spatial index file is written beside it.
    options.useSpatialIndex = !arguments.isEmpty();
    QString error;
    if (!viewer.addLayerFromPath(path, options, &error)) {
        std::fprintf(stderr, "quillmere_cpp_host: cannot load %s: %s\n", qPrintable(path), qPrintable(error));
        return 1;
    }
    viewer.show();
    if (screenshot.isEmpty())
        return application.exec();

    // The viewer draws in the background, and a render ends with
    // busyChanged(false) also when a newer change made it obsolete; the next
    // one then follows at once or after a short pause for more changes. The
    // map is finished when no render has started for longer than that pause.
    QTimer settled;
    settled.setSingleShot(true);
    settled.setInterval(300);
    QObject::connect(&settled, &QTimer::timeout, &application, [&] { application.exit(0); });
    QObject::connect(&viewer, &Quillmere::Viewer::GisViewer::busyChanged, &application, [&](bool busy) {
        if (busy)
            settled.stop();
        else
            settled.start();
    });
    QTimer::singleShot(30000, &application, [&] { application.exit(3); });
    if (application.exec() == 3)
        std::fprintf(stderr, "quillmere_cpp_host: the map was not drawn within 30 s\n");
    if (!viewer.grabFramebuffer().save(screenshot, "PNG")) {
        std::fprintf(stderr, "quillmere_cpp_host: cannot write %s\n", qPrintable(screenshot));
        return 1;
    }
    std::printf("screenshot: %s\n", qPrintable(screenshot));
    return 0;
}
