#include <QCoreApplication>

#include <gtest/gtest.h>

// The main of test folders marked QT_MAIN: the tests run inside a
// QCoreApplication, which network managers and image plug-ins need, and which
// is destroyed (running its clean-up routines) before the process ends.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
