#include <QApplication>

#include <cstdlib>

#include <gtest/gtest.h>

// The main of test folders marked QT_GUI_MAIN: the tests run inside a
// QApplication, which widgets need. Under a display server (the test script
// runs the suite under Xvfb) the xcb platform is used, since a shown OpenGL
// widget needs a real GL context, which the offscreen platform cannot give.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const char* display = std::getenv("DISPLAY");
    if (display && *display)
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
